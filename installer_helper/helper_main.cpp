// The installer's privileged helper tool. Started by the installer's blessing step, it listens
// on the service socket, answers the one client whose user it was told, confined to its roots,
// and exits when that client has gone (or never came). It runs no shell and no other program.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_string.h"
#include "platform/authorization.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"
#include "platform/xpc.h"

#include "helper_log.h"
#include "helper_service.h"

namespace {

using Text = LS::Span<char const>;

// A client connects within this time after the helper is up, or the helper ends.
constexpr i64 k_wait_for_client_seconds = 60;

Helper::LogFile g_log;
Helper::Service* g_service = nullptr;
Platform::dispatch_semaphore_t g_client_gone = nullptr;
std::atomic<bool> g_has_client{false};

void Log(Text text) {
    Helper::AppendLog(g_log, text);
}

void HandleMessage(Platform::xpc_object_t message) {
    LS::ScopedTempAllocatorUsage scope;
    char const* data = Platform::xpc_dictionary_get_string(message, "data");
    Text const request = LS::FromNullTerminated(data);
    LS::DynamicArray<char> answer =
        data ? Helper::Answer(*g_service, request)
             : LS::DynamicArray<char>("The request holds no data"_s, LS::DefaultAllocator());
    Log(Text(Helper::TRequestLogLines(request, Text(answer))));
    Platform::xpc_object_t reply = Platform::xpc_dictionary_create_reply(message);
    if (!reply) return;
    answer.Append('\0');
    Platform::xpc_dictionary_set_string(reply, "reply", answer.data());
    Platform::xpc_connection_send_message(Platform::xpc_dictionary_get_remote_connection(message), reply);
    Platform::xpc_release(reply);
}

void HandleClientEvent(Platform::xpc_object_t event) {
    if (Platform::xpc_get_type(event) == Platform::XPC_TYPE_DICTIONARY) {
        HandleMessage(event);
        return;
    }
    if (Platform::xpc_get_type(event) == Platform::XPC_TYPE_ERROR) {
        Log("client gone\n"_s);
        Platform::dispatch_semaphore_signal(g_client_gone);
    }
}

void HandleListenerEvent(Platform::xpc_object_t event) {
    if (Platform::xpc_get_type(event) != Platform::XPC_TYPE_CONNECTION) return;
    // One client per helper: the installer that started it.
    if (g_has_client.exchange(true)) {
        Platform::xpc_connection_cancel(event);
        return;
    }
    Platform::xpc_retain(event);
    Platform::xpc_connection_set_event_handler(event, [](Platform::xpc_object_t e) { HandleClientEvent(e); });
    Platform::xpc_connection_resume(event);
}

bool ParseUid(char const* text, u32& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long const v = strtoul(text, &end, 10);
    if (errno || !end || *end || end == text || v > 0xffffffffUL) return false;
    out = u32(v);
    return true;
}

// Tells the launcher why the helper cannot start, in its one line ("failed <errno> <what>"), and
// logs it.
int Fail(int error, Text what) {
    LS::ScopedTempAllocatorUsage scope;
    LS::DynamicArray<char> line = LS::TFormat("failed {} {}\n"_s, error ? error : EINVAL, what);
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
    Log(LS::TFormat("{}: {}\n"_s, what, LS::FromNullTerminated(strerror(error ? error : EINVAL))));
    return 1;
}

// Makes the socket's folder (reachable, not readable, by others when the client is another
// user) or takes the one there when it is the helper's own, and locks it. Missing folders above
// it are made too, private ones, when the helper runs as its client: never by a root helper on
// a path its client named. -1 with errno set when it cannot be used; -2 when another helper
// holds it.
int OpenSocketFolder(char const* folder, bool for_other_user, bool make_parents) {
    int made = mkdir(folder, for_other_user ? 0711 : 0700);
    if (made != 0 && errno == ENOENT && make_parents) {
        // Still one thread: the mask covers only these folders.
        mode_t const mask = umask(077);
        char parent[PATH_MAX];
        strcpy(parent, folder);
        if (char* slash = strrchr(parent, '/'); slash && slash != parent) {
            *slash = '\0';
            Platform::FileManager::CreateDirectoryWithParents(parent, nullptr);
        }
        umask(mask);
        made = mkdir(folder, 0700);
    }
    if (made != 0 && errno != EEXIST) return -1;
    int const fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !Helper::OwnedByHelper(st)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -2;
    }
    return fd;
}

int Usage() {
    fprintf(stderr, "usage: %s --socket PATH --client-uid UID --root FOLDER [--log FILE]\n",
            Platform::k_bundled_helper_label);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    char const* socket_path = nullptr;
    char const* root = nullptr;
    char const* log_file = nullptr;
    u32 client_uid = 0;
    bool has_uid = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--socket") == 0)
            socket_path = argv[i + 1];
        else if (strcmp(argv[i], "--root") == 0)
            root = argv[i + 1];
        else if (strcmp(argv[i], "--log") == 0)
            log_file = argv[i + 1];
        else if (strcmp(argv[i], "--client-uid") == 0)
            has_uid = ParseUid(argv[i + 1], client_uid);
        else
            return Usage();
    }
    if (argc % 2 != 1 || !socket_path || !root || !has_uid || root[0] != '/') return Usage();
    signal(SIGPIPE, SIG_IGN);
    umask(022);

    // The socket must be the service's, in the folder the client looks in.
    char folder[PATH_MAX];
    char const* slash = strrchr(socket_path, '/');
    if (!slash || usize(slash - socket_path) >= sizeof(folder) ||
        strcmp(slash + 1, Platform::k_xpc_socket_name) != 0)
        return Usage();
    memcpy(folder, socket_path, usize(slash - socket_path));
    folder[slash - socket_path] = '\0';
    Platform::SetXpcServiceDirectory(folder[0] ? folder : "/");
    // Quoted as the other texts quote paths, so none can break the launcher's one line.
    LS::DynamicArray<char> const folder_text = LS::TEscapedText(LS::FromNullTerminated(folder));

    // A sandbox folder (and the data folder above it) is made on first use.
    if (strcmp(root, "/") != 0 && mkdir(root, 0700) != 0 && errno == ENOENT)
        Platform::FileManager::CreateDirectoryWithParents(root, nullptr);
    if (log_file) Helper::OpenLog(g_log, log_file);
    // The socket's folder is the helper's own, and locked while it runs: a second helper is
    // refused, and a socket found in it is a stale one.
    int const folder_fd =
        OpenSocketFolder(folder, geteuid() == 0 && client_uid != 0, geteuid() == client_uid);
    if (folder_fd == -2)
        return Fail(
            EADDRINUSE,
            LS::TFormat("The helper tool cannot make its socket in \"{}\": another helper tool is using it"_s,
                        folder_text));
    if (folder_fd < 0) {
        int const error = errno;
        return Fail(error, error == EPERM ? LS::TFormat("The helper tool cannot make its socket in \"{}\", a "
                                                        "folder that is not the helper tool's own"_s,
                                                        folder_text)
                                          : LS::TFormat("The helper tool cannot make its socket in \"{}\""_s,
                                                        folder_text));
    }
    // One left by a helper that did not end cleanly is its client's, which the listener keeps.
    struct stat stale;
    if (fstatat(folder_fd, Platform::k_xpc_socket_name, &stale, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(stale.st_mode))
        unlinkat(folder_fd, Platform::k_xpc_socket_name, 0);

    static Helper::Service service;
    // A root helper serving another user moves only that user's files.
    errno = 0;
    if (!Helper::InitService(service, LS::FromNullTerminated(root), client_uid,
                             geteuid() == 0 && client_uid != 0)) {
        int const error = errno;
        return Fail(error, LS::TFormat("The helper tool cannot use its root folder \"{}\""_s,
                                       LS::TEscapedText(LS::FromNullTerminated(root))));
    }
    g_service = &service;
    g_client_gone = Platform::dispatch_semaphore_create(0);

    Platform::xpc_connection_t listener = Platform::xpc_connection_create_mach_service(
        Platform::k_bundled_helper_label, nullptr, Platform::XPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) {
        int const error = errno;
        return Fail(error, LS::TFormat("The helper tool cannot make its socket in \"{}\""_s, folder_text));
    }
    Platform::xpc_listener_set_allowed_client_uid(listener, client_uid);
    Platform::xpc_connection_set_event_handler(listener,
                                               [](Platform::xpc_object_t e) { HandleListenerEvent(e); });
    Platform::xpc_connection_resume(listener);
    Log(LS::TFormat("listening for user {}\n"_s, client_uid));

    // The launcher waits for this line; nothing else is written to standard output.
    fputs("ready\n", stdout);
    fflush(stdout);
    int const null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 1);

    auto const deadline = Platform::dispatch_time(Platform::DISPATCH_TIME_NOW,
                                                  k_wait_for_client_seconds * Platform::NSEC_PER_SEC);
    if (Platform::dispatch_semaphore_wait(g_client_gone, deadline) != 0) {
        if (!g_has_client.load())
            Log("no client came\n"_s);
        else
            Platform::dispatch_semaphore_wait(g_client_gone, Platform::DISPATCH_TIME_FOREVER);
    }
    Platform::xpc_connection_cancel(listener);
    // Threads may still be winding down: end without running static destructors under them.
    _exit(0);
}
