#include "platform/authorization.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/build_variant.h"
#include "platform/file_manager.h"
#include "platform/monotonic_clock.h"
#include "platform/root_owned_program.h"
#include "platform/xpc.h"

extern char** environ;

namespace Platform {

enum class Launch : u8 { NotRequested, Missing, NotExecutable, Untrusted, Ended, TimedOut, Failed, Running };

struct AuthorizationData {
    Launch launch = Launch::NotRequested;
    pid_t pid = -1;
    int failure_errno = 0;             // with Failed: the reason the helper gave
    char failure[PATH_MAX + 256] = {}; // what failed, for the user; empty when nothing did
};

namespace {

// The helper's launcher exits with these when the consent was not given.
constexpr int k_launcher_dismissed = 126;
constexpr int k_launcher_not_authorised = 127;
// A person types a password within this time; a program starts within the shorter one.
constexpr int k_launcher_wait_ms = 300 * 1000;
constexpr int k_direct_wait_ms = 20 * 1000;

struct Settings {
    char program[PATH_MAX];
    char launcher[PATH_MAX];
    char sandbox_root[PATH_MAX];
    char log_file[PATH_MAX];
};
std::mutex g_settings_mutex;
Settings g_test_settings{};

void CopyInto(char (&out)[PATH_MAX], char const* text) {
    out[0] = '\0';
    if (text && strlen(text) < PATH_MAX) strcpy(out, text);
}

// snprintf returns the length the whole text needs, so a result of PATH_MAX or more means it was
// cut. On false, out may hold a partial path and must not be used.
bool Join(char (&out)[PATH_MAX], char const* a, char const* b) {
    int const n = snprintf(out, PATH_MAX, "%s/%s", a, b);
    return n > 0 && n < PATH_MAX;
}

bool ExecutableFolder(char (&out)[PATH_MAX]) {
    ssize_t const n = readlink("/proc/self/exe", out, PATH_MAX - 1);
    if (n <= 0) return false;
    out[n] = '\0';
    char* slash = strrchr(out, '/');
    if (!slash) return false;
    *slash = '\0';
    // For a program directly under the root, such as /tool, cutting at the slash leaves nothing,
    // so the slash is put back.
    if (out[0] == '\0') strcpy(out, "/");
    return true;
}

Settings CurrentTestSettings() {
    std::lock_guard<std::mutex> guard(g_settings_mutex);
    return g_test_settings;
}

// The helper's root: the test's, else the sandbox folder in the sandbox build, else "/".
bool ResolveRoot(Settings& s) {
    if (s.sandbox_root[0]) return true;
    if (IsSandboxBuild()) return DefaultSandboxRoot(s.sandbox_root);
    strcpy(s.sandbox_root, "/");
    return true;
}

// The effective launch settings: test settings first, then the defaults of this build.
bool ResolveSettings(Settings& s, bool& sandboxed) {
    s = CurrentTestSettings();
    sandboxed = IsSandboxBuild() || s.sandbox_root[0];
    // A helper that runs as root is only ever the installed one; the sandbox's sits beside us.
    if (!s.program[0] && !sandboxed) CopyInto(s.program, NIMBRA_HELPER_INSTALL_PATH);
    if (!s.program[0]) {
        char folder[PATH_MAX];
        if (!ExecutableFolder(folder) || !Join(s.program, folder, k_bundled_helper_label)) return false;
    }
    if (!ResolveRoot(s)) return false;
    if (!s.launcher[0] && !sandboxed && geteuid() != 0) strcpy(s.launcher, "/usr/bin/pkexec");
    if (!s.log_file[0]) {
        if (sandboxed) {
            if (mkdir(s.sandbox_root, 0700) != 0 && errno == ENOENT)
                FileManager::CreateDirectoryWithParents(s.sandbox_root, nullptr);
            char name[PATH_MAX];
            snprintf(name, sizeof(name), "%s.log", k_bundled_helper_label);
            if (!Join(s.log_file, s.sandbox_root, name)) return false;
        } else {
            snprintf(s.log_file, PATH_MAX, "/var/log/%s.log", k_bundled_helper_label);
        }
    }
    return true;
}

// What the helper said before it ended or became ready: its "failed <errno> <what>" line.
struct HelperFailure {
    int error = 0;
    char what[PATH_MAX + 256] = {};
};

// Takes one line of the helper's output: true for "ready"; a failure line is kept.
bool TakeLine(char const* line, HelperFailure& failure) {
    if (strcmp(line, "ready") == 0) return true;
    if (strncmp(line, "failed ", 7) != 0) return false;
    char* end = nullptr;
    long const error = strtol(line + 7, &end, 10);
    if (end == line + 7 || *end != ' ' || error <= 0 || error > 4095) return false;
    failure.error = int(error);
    snprintf(failure.what, sizeof(failure.what), "%s", end + 1);
    return false;
}

// Waits for the helper's "ready" line on fd. True when it came; otherwise the child has ended
// (status filled, ended true, and the helper's failure line in failure when it gave one) or the
// time ran out.
bool WaitUntilReady(int fd, pid_t pid, int wait_ms, bool& ended, int& status, HelperFailure& failure) {
    char line[PATH_MAX + 512];
    usize have = 0;
    bool overlong = false; // a line longer than the buffer is passed over, however long it is
    i64 const deadline = MonotonicMilliseconds() + wait_ms;
    ended = false;
    while (true) {
        i64 const left = deadline - MonotonicMilliseconds();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int const r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buffer[512];
        ssize_t const n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Lines may come split across reads.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                line[have] = '\0';
                if (!overlong && TakeLine(line, failure)) return true;
                have = 0;
                overlong = false;
            } else if (have + 1 < sizeof(line)) {
                line[have++] = buffer[i];
            } else {
                overlong = true;
            }
        }
    }
    // The helper closed its side without becoming ready: collect how it ended, within the time
    // left, since a child that shut its output may still be running.
    while (true) {
        pid_t const r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        i64 const left = deadline - MonotonicMilliseconds();
        if (left <= 0) return false;
        poll(nullptr, 0, static_cast<int>(left < 10 ? left : 10));
    }
    ended = true;
    return false;
}

// Says what kept the helper from coming up.
__attribute__((format(printf, 2, 3))) void Describe(AuthorizationData& a, char const* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(a.failure, sizeof(a.failure), format, args);
    va_end(args);
}

// NotRequested when the program may be started. One run as our own user need only be there and
// executable; one run as root must be a file only root could have put in place.
Launch CheckOwnProgram(char const* program) {
    struct stat st;
    if (stat(program, &st) != 0 || !S_ISREG(st.st_mode)) return Launch::Missing;
    if (access(program, X_OK) != 0) return Launch::NotExecutable;
    return Launch::NotRequested;
}

Launch FromTrust(ProgramTrust trust) {
    switch (trust) {
    case ProgramTrust::Trusted:
        return Launch::NotRequested;
    case ProgramTrust::Missing:
    case ProgramTrust::NotRegular:
        return Launch::Missing;
    case ProgramTrust::NotExecutable:
        return Launch::NotExecutable;
    case ProgramTrust::NotRootOwned:
    case ProgramTrust::Writable:
    case ProgramTrust::SymbolicLink:
        break;
    }
    return Launch::Untrusted;
}

void StartHelper(AuthorizationData& a, OSStatus& status) {
    Settings s;
    bool sandboxed = false;
    if (!ResolveSettings(s, sandboxed)) {
        a.launch = Launch::Missing;
        Describe(a, IsSandboxBuild() && !DefaultSandboxRoot(s.sandbox_root)
                        ? "The helper tool's sandbox folder is unknown: neither XDG_DATA_HOME nor HOME is set"
                        : "The helper tool cannot be found");
        return;
    }
    a.launch = sandboxed ? CheckOwnProgram(s.program) : FromTrust(CheckRootOwnedProgram(s.program));
    if (a.launch != Launch::NotRequested) {
        Describe(a, "The helper tool \"%s\" cannot be started", s.program);
        return;
    }
    char socket_path[PATH_MAX];
    if (!XpcServiceSocketPath(k_bundled_helper_label, socket_path, sizeof(socket_path))) {
        bool const unknown = IsSandboxBuild() && !DefaultSandboxRoot(s.sandbox_root);
        a.launch = Launch::Failed;
        a.failure_errno = unknown ? ENOENT : ENAMETOOLONG;
        Describe(
            a, unknown ? "The helper tool's socket folder is unknown: neither XDG_RUNTIME_DIR nor HOME is set"
                       : "The helper tool's socket cannot be named: its folder's path is too long");
        return;
    }
    char uid_text[24];
    snprintf(uid_text, sizeof(uid_text), "%u", static_cast<unsigned>(getuid()));

    char const* argv[16];
    int argc = 0;
    if (s.launcher[0]) argv[argc++] = s.launcher;
    argv[argc++] = s.program;
    argv[argc++] = "--socket";
    argv[argc++] = socket_path;
    argv[argc++] = "--client-uid";
    argv[argc++] = uid_text;
    argv[argc++] = "--root";
    argv[argc++] = s.sandbox_root;
    argv[argc++] = "--log";
    argv[argc++] = s.log_file;
    argv[argc] = nullptr;

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        status = errAuthorizationInternal;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // Whatever else this process holds open (sockets, files, other pipes) stays with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int const spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        if (s.launcher[0]) {
            status = errAuthorizationInternal;
        } else {
            a.launch = Launch::Ended;
            Describe(a, "The helper tool \"%s\" cannot be started", s.program);
        }
        return;
    }
    bool ended = false;
    int exit_status = 0;
    HelperFailure failure;
    bool const ready = WaitUntilReady(pipe_fds[0], pid, s.launcher[0] ? k_launcher_wait_ms : k_direct_wait_ms,
                                      ended, exit_status, failure);
    close(pipe_fds[0]);
    if (ready) {
        a.launch = Launch::Running;
        a.pid = pid;
        return;
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        a.launch = Launch::TimedOut;
        Describe(a, "The helper tool \"%s\" did not get ready in time", s.program);
        return;
    }
    if (s.launcher[0] && WIFEXITED(exit_status)) {
        if (WEXITSTATUS(exit_status) == k_launcher_dismissed) {
            status = errAuthorizationCanceled;
            return;
        }
        if (WEXITSTATUS(exit_status) == k_launcher_not_authorised) {
            status = errAuthorizationDenied;
            return;
        }
    }
    if (failure.error) {
        a.launch = Launch::Failed;
        a.failure_errno = failure.error;
        Describe(a, "%s", failure.what);
        return;
    }
    a.launch = Launch::Ended;
    Describe(a, "The helper tool \"%s\" ended before it was ready", s.program);
}

} // namespace

// Blocks while the helper starts, which includes the time a person spends at the consent prompt.
// On success the caller owns the result and gives it back to AuthorizationFree.
OSStatus AuthorizationCreate(AuthorizationRights const* rights, AuthorizationEnvironment const*, u32 flags,
                             AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInternal;
    *authorization = nullptr;
    auto* a = new (std::nothrow) AuthorizationData;
    if (!a) return errAuthorizationInternal;
    bool bless = false;
    for (u32 i = 0; rights && i < rights->count; ++i)
        if (rights->items[i].name && strcmp(rights->items[i].name, kSMRightBlessPrivilegedHelper) == 0)
            bless = true;
    OSStatus status = errAuthorizationSuccess;
    u32 const needed = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagPreAuthorize;
    // Both bits are required: together they make 17, and flags of 1 alone skip the start and give
    // an authorisation that stays NotRequested.
    if (bless && (flags & needed) == needed) StartHelper(*a, status);
    if (status != errAuthorizationSuccess) {
        delete a;
        return status;
    }
    *authorization = a;
    return errAuthorizationSuccess;
}

// Frees the record only; a running helper is neither signalled nor waited for.
void AuthorizationFree(AuthorizationRef authorization, u32) {
    delete authorization;
}

bool SMJobBless(char const* domain, char const* label, AuthorizationRef a, NSError* error) {
    int code = 0;
    if (!a || !domain || strcmp(domain, kSMDomainSystemLaunchd) != 0 || !label ||
        strcmp(label, k_bundled_helper_label) != 0) {
        code = EINVAL;
    } else {
        switch (a->launch) {
        case Launch::Running:
            return true;
        case Launch::NotRequested:
            code = EINVAL;
            break;
        case Launch::Missing:
            code = ENOENT;
            break;
        case Launch::NotExecutable:
            code = EACCES;
            break;
        case Launch::Untrusted:
            code = EPERM;
            break;
        case Launch::Ended:
            code = ESRCH;
            break;
        case Launch::TimedOut:
            code = ETIMEDOUT;
            break;
        case Launch::Failed:
            code = a->failure_errno;
            break;
        }
    }
    if (error) *error = PosixError(code);
    return false;
}

char const* HelperStartFailure(AuthorizationRef authorization) {
    return authorization ? authorization->failure : "";
}

bool HelperRootFolder(char* out, usize size) {
    Settings s = CurrentTestSettings();
    if (!ResolveRoot(s) || strlen(s.sandbox_root) >= size) return false;
    strcpy(out, s.sandbox_root);
    return true;
}

namespace Testing {

void SetHelperLaunch(HelperLaunch const* launch) {
    std::lock_guard<std::mutex> guard(g_settings_mutex);
    g_test_settings = {};
    if (launch) {
        CopyInto(g_test_settings.program, launch->program);
        CopyInto(g_test_settings.launcher, launch->launcher);
        CopyInto(g_test_settings.sandbox_root, launch->sandbox_root);
        CopyInto(g_test_settings.log_file, launch->log_file);
    }
}

} // namespace Testing

} // namespace Platform
