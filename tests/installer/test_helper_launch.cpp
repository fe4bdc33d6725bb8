// Starting the helper: only a program root alone could have placed runs as root, and the helper
// inherits none of our descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/authorization.h"
#include "platform/build_variant.h"
#include "platform/root_owned_program.h"

namespace {

using Platform::ProgramTrust;

std::string ReadText(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteScript(std::string const& path, std::string const& body, mode_t mode = 0755) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), mode);
}

bool Exists(std::string const& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Why a folder could not hold a program that passes the check, or "" when it could: the test's
// own folders must be root's all the way up for the check to be meaningful.
std::string WhyNotRootOnly(std::string path) {
    while (true) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != 0 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)))
            return path + " is not a root-only folder";
        if (path == "/") return "";
        std::string::size_type const slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

class HelperLaunch : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        std::string pattern = std::string(NIMBRA_TEST_TMP) + "/launch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        Platform::Testing::SetHelperLaunch(nullptr);
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    // Needs root (to chown) and a test folder that only root can change all the way up.
    std::string WhyNoRootTree() const {
        if (geteuid() != 0) return "needs root to give files away and to own the whole tree";
        return WhyNotRootOnly(dir);
    }
    // Starts program as the helper and returns SMJobBless's errno (0 when it came up).
    int Bless(Platform::Testing::HelperLaunch const& launch) {
        Platform::Testing::SetHelperLaunch(&launch);
        Platform::AuthorizationItem right{Platform::kSMRightBlessPrivilegedHelper, 0, nullptr, 0};
        Platform::AuthorizationRights rights{1, &right};
        Platform::AuthorizationRef a = nullptr;
        Platform::OSStatus const status = Platform::AuthorizationCreate(
            &rights, nullptr,
            Platform::kAuthorizationFlagInteractionAllowed | Platform::kAuthorizationFlagPreAuthorize, &a);
        EXPECT_EQ(status, Platform::errAuthorizationSuccess);
        Platform::NSError error{};
        bool const blessed = Platform::SMJobBless(Platform::kSMDomainSystemLaunchd,
                                                  Platform::k_bundled_helper_label, a, &error);
        Platform::AuthorizationFree(a, 0);
        return blessed ? 0 : int(error.code);
    }
};

TEST_F(HelperLaunch, OnlyRootOnlyProgramsPass) {
    std::string const why = WhyNoRootTree();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string const ok = dir + "/ok";
    ASSERT_EQ(mkdir(ok.c_str(), 0755), 0);
    WriteScript(ok + "/helper", "echo ready\n");
    struct Tree {
        char const* folder;
        mode_t mode;
        uid_t owner;
    } const folders[] = {{"/users", 0755, 65534}, {"/group", 0775, 0}, {"/others", 01777, 0}};
    for (Tree const& t : folders) {
        std::string const folder = dir + t.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        WriteScript(folder + "/helper", "echo ready\n");
        ASSERT_EQ(chmod(folder.c_str(), t.mode), 0);
        ASSERT_EQ(chown(folder.c_str(), t.owner, 0), 0);
    }
    WriteScript(ok + "/theirs", "echo ready\n");
    ASSERT_EQ(chown((ok + "/theirs").c_str(), 65534, 65534), 0);
    WriteScript(ok + "/group_writable", "echo ready\n", 0775);
    WriteScript(ok + "/other_writable", "echo ready\n", 0757);
    WriteScript(ok + "/plain", "echo ready\n", 0644);
    ASSERT_EQ(symlink("helper", (ok + "/link").c_str()), 0);
    ASSERT_EQ(symlink("ok", (dir + "/linked").c_str()), 0);
    ASSERT_EQ(mkdir((ok + "/folder").c_str(), 0755), 0);

    struct Case {
        char const* name;
        std::string path;
        ProgramTrust expected;
    } const cases[] = {
        {"root's, below root-only folders", ok + "/helper", ProgramTrust::Trusted},
        {"the program is another user's", ok + "/theirs", ProgramTrust::NotRootOwned},
        {"a folder above is another user's", dir + "/users/helper", ProgramTrust::NotRootOwned},
        {"the program is group-writable", ok + "/group_writable", ProgramTrust::Writable},
        {"the program is writable by others", ok + "/other_writable", ProgramTrust::Writable},
        {"a folder above is group-writable", dir + "/group/helper", ProgramTrust::Writable},
        {"a folder above is writable by others, sticky", dir + "/others/helper", ProgramTrust::Writable},
        {"the program is a symbolic link", ok + "/link", ProgramTrust::SymbolicLink},
        {"a folder on the way is a symbolic link", dir + "/linked/helper", ProgramTrust::SymbolicLink},
        {"missing", ok + "/missing", ProgramTrust::Missing},
        {"a missing folder on the way", dir + "/none/helper", ProgramTrust::Missing},
        {"a file where a folder should be", ok + "/helper/x", ProgramTrust::Missing},
        {"a folder", ok + "/folder", ProgramTrust::NotRegular},
        {"not executable", ok + "/plain", ProgramTrust::NotExecutable},
        {"a relative path", "ok/helper", ProgramTrust::NotRegular},
        {"a parent segment", ok + "/../ok/helper", ProgramTrust::NotRegular},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(Platform::CheckRootOwnedProgram(c.path.c_str())), int(c.expected)) << c.path;
    }
}

// The check guards the start: a helper to run as root that fails it is never started.
TEST_F(HelperLaunch, UntrustedHelperIsNotStarted) {
    if (Platform::IsSandboxBuild()) GTEST_SKIP() << "the sandbox build runs its helper as us, never as root";
    std::string const why = WhyNoRootTree();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string const started = dir + "/started";
    struct Case {
        char const* name;
        uid_t owner;
        int expected;
    } const cases[] = {
        {"root's", 0, 0},
        {"another user's", 65534, EPERM},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(started.c_str());
        std::string const program = dir + "/helper";
        WriteScript(program, "touch '" + started + "'\necho ready\n");
        ASSERT_EQ(chown(program.c_str(), c.owner, 0), 0);
        // Stands in for pkexec, granted; no sandbox root, so the helper would run as root.
        std::string const launcher = dir + "/granted";
        WriteScript(launcher, "exec \"$@\"\n");
        std::string const log = dir + "/helper.log";
        Platform::Testing::HelperLaunch launch{program.c_str(), launcher.c_str(), nullptr, log.c_str()};
        EXPECT_EQ(Bless(launch), c.expected);
        EXPECT_EQ(Exists(started), c.expected == 0);
    }
}

TEST_F(HelperLaunch, HelperInheritsNoDescriptorAboveTwo) {
    // Descriptors without close-on-exec, as a library might leave them: a file and a socket.
    int const file = open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 57), 57);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string const launcher = dir + "/granted";
    WriteScript(launcher, "exec \"$@\"\n");
    struct Case {
        char const* name;
        char const* launcher;
    } const cases[] = {{"started directly", nullptr}, {"started through the launcher", launcher.c_str()}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const fds = dir + "/fds", root = dir + "/root";
        unlink(fds.c_str());
        Platform::Testing::HelperLaunch launch{NIMBRA_FD_PROBE, c.launcher, root.c_str(), fds.c_str()};
        EXPECT_EQ(Bless(launch), 0);
        EXPECT_EQ(ReadText(fds), "0 1 2 ");
    }
    close(57);
    close(file);
    close(pair[0]);
    close(pair[1]);
}

} // namespace
