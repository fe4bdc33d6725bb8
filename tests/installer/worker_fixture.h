#pragma once
// A sandbox for running the workers without a window: a home folder (with its Downloads), the
// helper's service socket folder, a local HTTPS server trusted through the URL session's test
// hook, and either a scripted helper in this process or our helper program in a sandbox root.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "fake_helper.h"
#include "fixtures/https_test_server.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_shared_state.h"
#include "platform/authorization.h"
#include "platform/known_folders.h"
#include "platform/xpc.h"

inline std::string Str(LS::Span<char const> s) {
    return std::string(s.data(), s.size());
}
inline LS::Span<char const> Sp(std::string const& s) {
    return {s.data(), s.size()};
}

inline bool PathExists(std::string const& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
inline std::string ReadWhole(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void WriteWhole(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// The entries of a folder, sorted, or "<none>" when it does not exist.
inline std::string ListFolder(std::string const& path) {
    std::string command = "cd '" + path + "' 2>/dev/null && find . -mindepth 1 | sort | tr '\\n' ' '";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return PathExists(path) ? out : "<none>";
}

// Where a run lists what it makes, for the next start to find if the run is cut short.
inline std::string RunListFile(std::string const& home) {
    return home + "/.local/share/Larkspindle/Nimbra Installer/downloads_in_progress";
}

inline std::vector<std::string> ErrorTexts() {
    LS::ScopedTempAllocatorUsage scope;
    std::vector<std::string> out;
    auto copy = g_errors.TGet();
    for (auto const& e : copy)
        out.push_back(Str(e));
    return out;
}

class WorkerSandbox : public ::testing::Test {
protected:
    std::string dir, home, downloads, helper_root, old_home;
    std::unique_ptr<TestHttps::TestCertificateAuthority> ca;
    std::unique_ptr<TestHttps::HttpsTestServer> server;
    std::unique_ptr<TestHttps::ScopedTestTrust> trust;
    std::atomic<int> wakes{0};
    ProgressWakeUp wake_up{[this] { wakes.fetch_add(1); }};

    void SetUp() override {
        char path[] = "/tmp/nbw-XXXXXX"; // short: socket paths stay far below 108 bytes
        ASSERT_NE(mkdtemp(path), nullptr);
        dir = path;
        home = dir + "/home";
        downloads = home + "/Downloads";
        helper_root = dir + "/root";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/tmp").c_str(), 0700), 0);
        Platform::KnownFolders::SetUserHomeForTesting(home.c_str());
        // The helper is told HOME at start-up and accepts files from there.
        if (char const* h = getenv("HOME")) old_home = h;
        setenv("HOME", home.c_str(), 1);
        Platform::SetXpcServiceDirectory(dir.c_str());
        Platform::Testing::SetXpcRequiredServiceUid(geteuid());
        ca = std::make_unique<TestHttps::TestCertificateAuthority>(dir, "ca");
        trust = std::make_unique<TestHttps::ScopedTestTrust>(*ca, dir + "/tmp", IdleTimeoutMs(),
                                                             AnswerTimeLimitMs());
        ResetSharedState();
    }
    void TearDown() override {
        server.reset();
        ElevatedPermissions::Testing::Reset();
        Platform::Testing::SetHelperLaunch(nullptr);
        Platform::SetXpcServiceDirectory(nullptr);
        Platform::Testing::SetXpcRequiredServiceUid(-1);
        Platform::KnownFolders::SetUserHomeForTesting(nullptr);
        if (old_home.empty())
            unsetenv("HOME");
        else
            setenv("HOME", old_home.c_str(), 1);
        trust.reset();
        ResetSharedState();
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    virtual unsigned IdleTimeoutMs() { return 0; }
    virtual unsigned AnswerTimeLimitMs() { return 0; }

    static void ResetSharedState() {
        g_components.Clear();
        g_errors.Clear();
        for (auto& path : g_install_paths)
            path.Reset();
    }

    void Serve(TestHttps::HttpsTestServer::Handler handler) {
        server = std::make_unique<TestHttps::HttpsTestServer>(*ca, std::move(handler));
    }

    void Launch(std::string const& program, std::string const& root = "") {
        std::string const log = dir + "/helper.log";
        // Stands in for the administrator prompt, granted.
        std::string const granted = dir + "/granted";
        WriteWhole(granted, "#!/bin/sh\nexec \"$@\"\n");
        chmod(granted.c_str(), 0755);
        Platform::Testing::HelperLaunch launch{program.c_str(), root.empty() ? nullptr : granted.c_str(),
                                               root.empty() ? nullptr : root.c_str(), log.c_str()};
        Platform::Testing::SetHelperLaunch(&launch);
        LS::Outcome<void> const started = ElevatedPermissions::Initialise();
        ASSERT_FALSE(started.has_error) << Str(LS::TFormat("{}"_s, started.error));
    }
    // The scripted helper must exist before this: it listens where the client connects. Its
    // stand-in program runs as our own user, as the sandbox's helper does.
    void StartFakeHelper() {
        std::string const ready = dir + "/ready";
        WriteWhole(ready, "#!/bin/sh\necho ready\n");
        chmod(ready.c_str(), 0755);
        Launch(ready, helper_root);
    }
#ifdef NIMBRA_HELPER_PROGRAM
    void StartOurHelper() {
        Launch(NIMBRA_HELPER_PROGRAM, helper_root);
    }
#endif
};
