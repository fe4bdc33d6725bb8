#pragma once
// The whole road of one installation in a sandbox, for breaking it on purpose: a local
// download-link server that answers three components (a plug-in, a library archive and a presets
// archive) whose files it serves as scripted, the preparation and the installation threads, and
// our helper program (or a scripted one) confined to the sandbox. Checks that a run left nothing
// behind in Downloads and touched nothing outside the sandbox.
#include "worker_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "installer_installation.h"
#include "installer_preparer.h"

namespace Road {

using TestHttps::TestRequest;
using TestHttps::TestResponse;

inline std::string RunShell(std::string const& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    u64 x = 0x9e3779b97f4a7c15ull * (seed + 1);
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

inline std::string MakeZip(std::string const& folder, std::string const& kind, std::string const& args = "") {
    std::string const path = folder + "/" + kind + ".zip";
    std::string const command =
        "python3 " NIMBRA_SOURCE_DIR "/tests/fixtures/make_test_zip.py " + kind + " '" + path + "' " + args;
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return ReadWhole(path);
}

inline std::string Joined(std::vector<std::string> const& texts) {
    std::string out;
    for (std::string const& t : texts)
        out += "[" + t + "] ";
    return out;
}

inline bool HasText(std::vector<std::string> const& texts, std::string const& part) {
    for (std::string const& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// A private mount namespace, once; false with the reason when the system does not allow it (no
// privilege, or mounts refused in a container). It is the calling thread's: call it on the test's
// thread before the threads and the helper that must see the mounts are started.
// Where "/" is not a mount point (a chroot, some containers) its propagation cannot be changed:
// there the root is bound onto a folder of the test's own, made private and entered instead. The
// calling thread has its own root and working folder from unshare on, so only it and the threads it
// starts afterwards are moved.
inline bool PrivateMounts(std::string& why) {
    static std::string const result = []() -> std::string {
        auto failed = [](char const* step) { return std::string(step) + ": " + strerror(errno); };
        if (unshare(CLONE_NEWNS) != 0) return failed("unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
        if (errno != EINVAL) return failed("private propagation of /");
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return failed("getcwd");
        // One empty folder serves every test: each namespace mounts on it only in its own view.
        char const* bound = NIMBRA_TEST_TMP "/private-root";
        if (mkdir(bound, 0700) != 0 && errno != EEXIST) return failed("mkdir");
        if (mount("/", bound, nullptr, MS_BIND | MS_REC, nullptr) != 0) return failed("bind of /");
        if (mount(nullptr, bound, nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("private propagation of the bound root");
        if (chdir(bound) != 0 || chroot(".") != 0 || chdir(cwd) != 0)
            return failed("entering the bound root");
        return "";
    }();
    if (!result.empty()) why = "no private mount namespace: " + result;
    return result.empty();
}

// A small tmpfs mounted over folder, in the private namespace.
struct ScopedTmpfs {
    std::string folder;
    bool mounted = false;
    std::string why;

    ScopedTmpfs(std::string f, size_t bytes) : folder(std::move(f)) {
        if (!PrivateMounts(why)) return;
        mkdir(folder.c_str(), 0700);
        std::string const options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = "cannot mount a tmpfs: " + std::string(strerror(errno));
            return;
        }
        mounted = true;
    }
    u64 UsedBytes() const {
        struct statvfs s;
        if (statvfs(folder.c_str(), &s) != 0) return ~0ull;
        return u64(s.f_blocks - s.f_bfree) * s.f_frsize;
    }
    ~ScopedTmpfs() {
        if (mounted) umount2(folder.c_str(), MNT_DETACH);
    }
};

// One component the server offers.
struct Offered {
    std::string file_name;
    std::string type;
    std::string bytes;
};

// What a watcher sees of a run going on.
struct RunView {
    double progress;
    std::string status;
    std::string downloads;
};
using Moment = std::function<bool(RunView const&)>;

class InstallRoad : public WorkerSandbox {
protected:
    Preparer preparer;
    Installer installer;
    std::unique_ptr<FakeHelper> fake;
    std::vector<Offered> offered;
    std::string outside, real_downloads_before;
    bool library_root_existed = false;

    std::mutex files_mutex;
    std::map<std::string, TestResponse> files; // by request target

    // A stall ends after this long without a byte: short for the stall test, long enough for a
    // handshake in a loaded sanitizer run.
    unsigned IdleTimeoutMs() override { return 4000; }

    void SetUp() override {
        WorkerSandbox::SetUp();
        if (HasFatalFailure()) return;
        outside = dir + "/outside";
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        WriteWhole(outside + "/canary.txt", "canary");
        WriteWhole(home + "/canary.txt", "canary");
        ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(helper_root.c_str(), 0700), 0);
        real_downloads_before = RealDownloads();
        library_root_existed = PathExists("/Library");

        std::string const zips = dir + "/zips";
        ASSERT_EQ(mkdir(zips.c_str(), 0700), 0);
        offered = {
            {"nimbra.so", "vst2", RandomBytes(300 << 10, 1)},
            {"Strings Library.zip", "library", MakeZip(zips, "mixed", "40 1200000 7 'Strings Library'")},
            {"Factory Presets.zip", "presets", MakeZip(zips, "nested")},
        };
        Serve([this](TestRequest const& request) { return Respond(request); });
        for (Offered const& o : offered)
            SetFile(o.file_name, o.bytes);
    }

    void TearDown() override {
        WorkerSandbox::TearDown();
        fake.reset();
    }

    static std::string RealDownloads() {
        char const* real_home = getenv("HOME");
        return real_home ? ListFolder(std::string(real_home) + "/Downloads") : "";
    }

    // The request target of a file: its name with the spaces escaped.
    static std::string Target(std::string const& file_name) {
        std::string out = "/files/";
        for (char c : file_name)
            out += c == ' ' ? std::string("%20") : std::string(1, c);
        return out;
    }
    std::string FileUrl(std::string const& file_name) const { return server->Url(Target(file_name)); }

    // What the server sends for a file; change to break it, set again to mend it.
    void SetFile(std::string const& file_name, std::string bytes, TestResponse how = {}) {
        how.body = std::move(bytes);
        std::lock_guard<std::mutex> lock(files_mutex);
        files[Target(file_name)] = std::move(how);
    }
    void Break(std::string const& file_name, std::function<void(TestResponse&)> change) {
        std::lock_guard<std::mutex> lock(files_mutex);
        change(files[Target(file_name)]);
    }
    std::string const& BytesOf(std::string const& file_name) const {
        for (Offered const& o : offered)
            if (o.file_name == file_name) return o.bytes;
        static std::string const none;
        return none;
    }
    void Mend(std::string const& file_name) { SetFile(file_name, BytesOf(file_name)); }

    TestResponse Respond(TestRequest const& request) {
        if (request.target == "/default/ls_download_link_server") {
            TestResponse r;
            r.body = "[";
            for (Offered const& o : offered) {
                if (r.body.size() > 1) r.body += ",";
                r.body += "{\"url\":\"" + FileUrl(o.file_name) + "\",\"file_name\":\"" + o.file_name +
                          "\",\"type\":\"" + o.type +
                          "\",\"version\":\"1.0.0\",\"file_size\":" + std::to_string(o.bytes.size()) + "}";
            }
            r.body += "]";
            return r;
        }
        std::lock_guard<std::mutex> lock(files_mutex);
        auto found = files.find(request.target);
        if (found != files.end()) return found->second;
        TestResponse missing;
        missing.status = 404;
        return missing;
    }

    void StartScriptedHelper(std::function<FakeHelper::Answer(std::string const&)> script) {
        fake = std::make_unique<FakeHelper>();
        fake->SetScript(std::move(script));
        StartFakeHelper();
    }

    WorkerState Prepare() {
        preparer.ticket.Clear();
        preparer.ticket.Append("T-1"_s);
        preparer.state.store(WorkerState::Running);
        g_components.Clear();
        g_errors.Clear();
        std::string const url = server->Url("/default/ls_download_link_server");
        RunPreparation(preparer, wake_up, Sp(url));
        return preparer.state.load(std::memory_order_acquire);
    }

    std::string Status() {
        LS::ScopedTempAllocatorUsage scope;
        return Str(installer.status.TGet());
    }

    // One installation on its own thread, as the wizard starts it. cancel_when is asked every
    // millisecond while the run goes on; the first true sets the cancel flag.
    WorkerState Install(Moment const& cancel_when = {}) {
        StartInstallation(installer, wake_up);
        auto const limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        bool cancelled = false;
        while (!installer.thread_returned.HasReturned()) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the installation did not end; status: " << Status();
                std::abort(); // its thread still works on this fixture
            }
            if (cancel_when && !cancelled &&
                cancel_when(RunView{installer.progress.load(), Status(), downloads})) {
                installer.cancel.store(true);
                cancelled = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return installer.state.load(std::memory_order_acquire);
    }

    // Files (and links) below the helper's install folder, relative, sorted; its own record left out.
    std::string Installed() {
        return RunShell("cd '" + helper_root +
                        "/Library' 2>/dev/null && find . \\( -type f -o -type l \\) ! -name "
                        "installed_components.json | sort | tr '\\n' ' '");
    }
    std::string InstalledFile(std::string const& relative) {
        return ReadWhole(helper_root + "/Library/" + relative);
    }

    // What every run must leave: an empty Downloads folder and everything outside the sandbox
    // as it was.
    void ExpectNothingLeftOrTouched() {
        EXPECT_EQ(ListFolder(downloads), "");
        EXPECT_EQ(ReadWhole(outside + "/canary.txt"), "canary");
        EXPECT_EQ(ReadWhole(home + "/canary.txt"), "canary");
        EXPECT_EQ(ListFolder(outside), "./canary.txt ");
        EXPECT_EQ(RealDownloads(), real_downloads_before);
        EXPECT_EQ(PathExists("/Library"), library_root_existed);
        EXPECT_FALSE(PathExists(RunListFile(home))) << "a run that cleaned up keeps no list";
    }

    // Every offered file installed in place, byte for byte.
    void ExpectAllInstalled() {
        EXPECT_TRUE(InstalledFile("Audio/Plug-ins/VST/nimbra.so") == BytesOf("nimbra.so"));
        std::string const installed = Installed();
        EXPECT_NE(installed.find("Larkspindle/Nimbra/Libraries/Strings Library/folder_09/file_0039.ndata"),
                  std::string::npos)
            << installed;
        EXPECT_NE(installed.find("Larkspindle/Nimbra/Presets/a/b/c.txt"), std::string::npos) << installed;
    }
};

} // namespace Road
