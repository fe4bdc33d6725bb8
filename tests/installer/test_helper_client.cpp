// The privileged-helper client against a scripted service in this process, and against our own
// helper tool in a sandbox folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/ls_allocators.h"
#include "core/ls_errors_mac.h"
#include "core/ls_format.h"
#include "core/ls_logger.h"
#include "fake_helper.h"
#include "installer_elevated_permissions_mac.h"
#include "nimbra_errors.h"
#include "platform/authorization.h"
#include "platform/build_variant.h"
#include "platform/dispatch.h"
#include "platform/xpc.h"

// Drives the ElevatedPermissions calls end to end and checks both the request text they send and
// the result they hand back. The fixture gives each test its own temporary directory, points HOME
// and the service directory at it, and registers a logger whose lines can be counted; TearDown
// undoes this. Tests either create a FakeHelper and then call InitialiseFake, or call
// StartOurHelper to run the real program below a root folder; one talks to that program through
// the XPC layer directly. Client state outlives a single call, so the tests call Testing::Reset
// before initialising again.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace EP = ElevatedPermissions;

// Copies by length, so the span needs no terminating zero and the result no longer depends on the
// span's memory.
std::string S(LS::Span<char const> s) {
    return std::string(s.data(), s.size());
}
// Only borrows: the string must outlive the span. A temporary is fine as an argument, since it
// lives until the end of the full expression.
LS::Span<char const> Sp(std::string const& s) {
    return {s.data(), s.size()};
}
// Callers here use the result within the same full expression, so the string behind it is still
// alive whether or not the path refers to it.
LS::AbsolutePath Path(std::string const& s) {
    return LS::AbsolutePath::FromKnownAbsolute(Sp(s));
}
std::string Or(LS::Optional<LS::DynamicArray<char>> const& o, char const* none) {
    return o.has_value ? S(o.value) : none;
}

// Both methods take the lock, so a line logged on another thread cannot change the vector while a
// test is counting.
struct CapturingLogger final : LS::Logger {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Category and flag are dropped; only the message text can be checked afterwards.
    void Log(LS::Span<char const> message, LS::LogCategory, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(S(message));
    }
    // Compares whole lines, not parts: a message with anything added to it is not counted.
    int Count(std::string const& line) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto const& l : lines)
            n += l == line;
        return n;
    }
};

class HelperClient : public ::testing::Test {
protected:
    std::string dir, home;
    std::string old_home;
    // Tells an unset HOME from an empty one, so that TearDown can unset it again instead of
    // leaving an empty variable.
    bool had_home = false;
    LS::SharedPointer<CapturingLogger> logger;

    void SetUp() override {
        char path[] = "/tmp/nbhc-XXXXXX"; // short: socket paths stay far below 108 bytes
        ASSERT_NE(mkdtemp(path), nullptr);
        dir = path;
        home = dir + "/home \"q\\";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        if (char const* h = getenv("HOME")) {
            had_home = true;
            old_home = h;
        }
        setenv("HOME", home.c_str(), 1);
        Platform::SetXpcServiceDirectory(dir.c_str());
        Platform::Testing::SetXpcRequiredServiceUid(geteuid());
        WriteScript("ready", "echo ready\n");
        logger = LS::SharedPointer<CapturingLogger>::Create(LS::GeneralPurposeAllocator::GlobalInstance());
        LS::AddLogger(LS::SharedPointer<LS::Logger>(logger));
    }
    void TearDown() override {
        EP::Testing::Reset();
        LS::RemoveLogger(LS::SharedPointer<LS::Logger>(logger));
        Platform::Testing::SetHelperLaunch(nullptr);
        Platform::SetXpcServiceDirectory(nullptr);
        Platform::Testing::SetXpcRequiredServiceUid(-1);
        if (had_home)
            setenv("HOME", old_home.c_str(), 1);
        else
            unsetenv("HOME");
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    std::string WriteScript(std::string const& name, std::string const& body) {
        std::string const path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    void Launch(std::string const& program, std::string const& launcher = "", std::string const& root = "",
                std::string const& log = "") {
        Platform::Testing::HelperLaunch launch{program.c_str(), launcher.empty() ? nullptr : launcher.c_str(),
                                               root.empty() ? nullptr : root.c_str(),
                                               log.empty() ? nullptr : log.c_str()};
        Platform::Testing::SetHelperLaunch(&launch);
    }
    // Our own helper tool in a sandbox folder, through a stand-in for pkexec that lets it start,
    // as a granted prompt would.
    void StartOurHelper(std::string const& root, std::string const& log = "") {
        Launch(NIMBRA_HELPER_PROGRAM, WriteScript("granted", "exec \"$@\"\n"), root, log);
        LS::Outcome<void> const started = EP::Initialise();
        ASSERT_FALSE(started.has_error) << S(LS::Format("{}"_s, started.error));
    }
    // Lets our helper go; it ends once its client has gone, taking its socket with it.
    bool StopOurHelper() {
        EP::Testing::Reset();
        struct stat st;
        std::string const socket = dir + "/" + Platform::k_xpc_socket_name;
        for (int i = 0; i < 200 && lstat(socket.c_str(), &st) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        return lstat(socket.c_str(), &st) != 0;
    }
    // Initialise against the fake service, with a stand-in program that only says it is up.
    void InitialiseFake() {
        // The sandbox build would otherwise look for a data folder under HOME, which may be unset.
        Launch(dir + "/ready", "", dir + "/root");
        LS::Outcome<void> outcome = EP::Initialise();
        ASSERT_FALSE(outcome.has_error) << S(LS::Format("{}"_s, outcome.error));
    }
};

// The formatted error includes the debug text, which is how tests look for the name of the source
// that raised it.
std::string Rendered(LS::Error const& e) {
    return S(LS::Format("{}"_s, e));
}

TEST_F(HelperClient, EveryMessageHasItsExactText) {
    FakeHelper fake;
    ASSERT_NE(fake.listener, nullptr);
    InitialiseFake();
    LS::DynamicArray<Nimbra::InstalledLibraryInfo> none;
    LS::DynamicArray<Nimbra::InstalledLibraryInfo> two;
    // Each entry is a name followed by a path, in the order in which the request writes them.
    two.Append({LS::DynamicArray<char>("a"_s, LS::DefaultAllocator()),
                LS::DynamicArray<char>("/b"_s, LS::DefaultAllocator())});
    two.Append({LS::DynamicArray<char>("Strings"_s, LS::DefaultAllocator()),
                LS::DynamicArray<char>("/L/Strings Library"_s, LS::DefaultAllocator())});
    // The two versions differ only in the beta number: the first is written as "1.2.0", the second
    // as "1.2.0-Beta3".
    LS::SemanticVersion<u8> const release{1, 2, 0, {}};
    LS::SemanticVersion<u8> beta{1, 2, 0, {}};
    beta.beta = u8(3);

    struct Case {
        std::function<void()> send;
        std::string text;
    };
    // The home folder as it must look inside JSON: the quote becomes \" and the backslash becomes
    // \\. The literal doubles these again for C++.
    std::string const escaped_home = dir + "/home \\\"q\\\\";
    // The first entry sends nothing itself, because start-up has already sent "set home"; it keeps
    // the table in step with the recorded requests. The type numbers are part of the expected text
    // (Au 2, Library 3, Presets 4), a missing version leaves its key out, and an empty list is
    // written as [] on one line.
    Case const cases[] = {
        {[] {}, "{\n\t\"set home\": \"" + escaped_home + "\"\n}"},
        {[] { EP::LibraryInstallLocation(); }, "{\n\t\"library location\": true\n}"},
        {[] { EP::PresetsInstallLocation(); }, "{\n\t\"presets location\": true\n}"},
        {[] { EP::CreateDirectory(Path("/Library/x \"y\\z")); },
         "{\n\t\"create directory\": \"/Library/x \\\"y\\\\z\"\n}"},
        {[&] { EP::ShouldInstallComponent("Strings"_s, release, ComponentType::Library); },
         "{\n\t\"should install\": {\n\t\t\"name\": \"Strings\",\n\t\t\"version\": \"1.2.0\",\n\t\t\"type\": "
         "3\n\t}\n}"},
        {[&] { EP::ShouldInstallComponent("N"_s, beta, ComponentType::Au); },
         "{\n\t\"should install\": {\n\t\t\"name\": \"N\",\n\t\t\"version\": \"1.2.0-Beta3\",\n\t\t\"type\": "
         "2\n\t}\n}"},
        {[] { EP::ShouldInstallComponent("P"_s, {}, ComponentType::Presets); },
         "{\n\t\"should install\": {\n\t\t\"name\": \"P\",\n\t\t\"type\": 4\n\t}\n}"},
        {[] { EP::MoveFileOrDirectoryContents(Path("/d/a.zip"), Path("/Library/V")); },
         "{\n\t\"move\": {\n\t\t\"from\": \"/d/a.zip\",\n\t\t\"to\": \"/Library/V\"\n\t}\n}"},
        {[&] { EP::Install(false, none); },
         "{\n\t\"install plugin\": false,\n\t\"install libraries\": []\n}"},
        {[&] { EP::Install(true, two); },
         "{\n\t\"install plugin\": true,\n\t\"install libraries\": [\n\t\t{\n\t\t\t\"name\": "
         "\"a\",\n\t\t\t\"path\": "
         "\"/b\"\n\t\t},\n\t\t{\n\t\t\t\"name\": \"Strings\",\n\t\t\t\"path\": \"/L/Strings "
         "Library\"\n\t\t}\n\t]\n}"},
    };
    for (Case const& c : cases)
        c.send();
    std::vector<std::string> const requests = fake.Requests();
    // The loop below uses the request's index for the table as well, so a missing or extra request
    // has to stop the test here.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], cases[i].text) << i;

    // Without HOME the start-up message carries the empty text, and start-up goes on.
    EP::Testing::Reset();
    unsetenv("HOME");
    InitialiseFake();
    // The fake was not recreated and still holds the earlier requests, so the new start-up message
    // is the last one.
    EXPECT_EQ(fake.Requests().back(), "{\n\t\"set home\": \"\"\n}");
}

TEST_F(HelperClient, AnswersBecomeResults) {
    FakeHelper fake;
    ASSERT_NE(fake.listener, nullptr);
    std::string answer;
    // The script reads answer by reference, so assigning to it changes the next reply. It is still
    // empty during start-up, so "set home" gets an empty reply, and start-up has to accept that.
    fake.SetScript([&answer](std::string const&) { return FakeHelper::Answer{answer}; });
    InitialiseFake();

    struct StatusCase {
        char const* answer;
        InstallStatus status;
    };
    // Only the exact texts "YesUpgrade", "Yes" and "No" have a meaning. Anything else means
    // Install, so "no" or "No " does not make the installer skip a component.
    for (StatusCase c : {StatusCase{"YesUpgrade", InstallStatus::Upgrade},
                         {"Yes", InstallStatus::Install},
                         {"No", InstallStatus::AlreadyInstalled},
                         {"yes", InstallStatus::Install},
                         {"no", InstallStatus::Install},
                         {"Yes ", InstallStatus::Install},
                         {"", InstallStatus::Install},
                         {"No ", InstallStatus::Install}}) {
        answer = c.answer;
        EXPECT_EQ(EP::ShouldInstallComponent("S"_s, {}, ComponentType::Library), c.status) << c.answer;
    }
    struct TextCase {
        char const* answer;
        char const* result; // "<none>" for done
    };
    // Exactly "success" gives no value. Any other text comes back unchanged as the failure,
    // including "Success" and the empty text, which is a present but empty value.
    for (TextCase c : {TextCase{"success", "<none>"},
                       {"Success", "Success"},
                       {"", ""},
                       {"success ", "success "},
                       {"Disk full", "Disk full"}}) {
        answer = c.answer;
        LS::ScopedTempAllocatorUsage scope;
        EXPECT_EQ(Or(EP::CreateDirectory(Path("/f")), "<none>"), c.result) << c.answer;
        EXPECT_EQ(Or(EP::MoveFileOrDirectoryContents(Path("/f"), Path("/g")), "<none>"), c.result)
            << c.answer;
        EXPECT_EQ(Or(EP::Install(true, {}), "<none>"), c.result) << c.answer;
    }
    struct FolderCase {
        char const* answer;
        char const* path; // "<none>" when no path
        char const* error;
    };
    // A reply starting with a slash is the path, and other text is the error. "success" and the
    // empty reply give neither, so a caller can receive a result with no path and no error.
    for (FolderCase c : {FolderCase{"/Library/Application Support/L", "/Library/Application Support/L", ""},
                         {"Libraries", "<none>", "Libraries"},
                         {"success", "<none>", ""},
                         {"", "<none>", ""}}) {
        answer = c.answer;
        // Both questions have the same signature and must read a reply in the same way, so each
        // answer is tried on both.
        for (auto* question : {&EP::LibraryInstallLocation, &EP::PresetsInstallLocation}) {
            EP::InstallLocationResult const r = question();
            EXPECT_EQ(Or(r.path, "<none>"), c.path) << c.answer;
            EXPECT_EQ(S(r.error), c.error) << c.answer;
        }
    }
    // A question that times out returns the same empty result as one answered with "". The log is
    // what tells them apart, and here each reply came in time.
    EXPECT_EQ(logger->Count("Timed out waiting for XPC response"), 0);
}

// Questions give up after two seconds; moves and the final configuration wait for their answer.
TEST_F(HelperClient, QuestionsTimeOutMovesWait) {
    FakeHelper fake;
    ASSERT_NE(fake.listener, nullptr);
    // 2500 ms lies past the two-second limit for questions, so that reply comes about half a
    // second too late. 3000 ms is past it as well, but a move has to wait for it.
    fake.SetScript([](std::string const& request) {
        if (request.find("library location") != std::string::npos) return FakeHelper::Answer{"/late", 2500ms};
        if (request.find("move") != std::string::npos) return FakeHelper::Answer{"success", 3000ms};
        return FakeHelper::Answer{"success"};
    });
    InitialiseFake();
    EP::InstallLocationResult const late = EP::LibraryInstallLocation();
    // Neither a path nor an error is returned for a timeout; the log line checked below is its
    // only trace.
    EXPECT_FALSE(late.path.has_value);
    EXPECT_EQ(S(late.error), "");
    EXPECT_EQ(logger->Count("Timed out waiting for XPC response"), 1);
    // The late answer arrives while the move waits, and changes nothing.
    EXPECT_FALSE(EP::MoveFileOrDirectoryContents(Path("/big"), Path("/Library/L")).has_value);
    // Still one: the three-second move was not counted as a timeout.
    EXPECT_EQ(logger->Count("Timed out waiting for XPC response"), 1);
    // A request answered at once must get its own reply, so the timeout and the late answer have
    // not disturbed the connection.
    EXPECT_EQ(Or(EP::CreateDirectory(Path("/x")), "<none>"), "<none>");
}

TEST_F(HelperClient, AfterTheHelperWentAwayItsErrorIsReturned) {
    FakeHelper fake;
    ASSERT_NE(fake.listener, nullptr);
    fake.SetScript([](std::string const& request) {
        FakeHelper::Answer a{request.find("should install") != std::string::npos ? "No" : "success"};
        // The quotes are part of the search, so only a path that is exactly /drop ends the
        // connection, not one that merely contains it.
        a.drop = request.find("\"/drop\"") != std::string::npos;
        return a;
    });
    InitialiseFake();
    // Shows that the script's "No" arrives while the connection is whole; the same question is
    // asked again at the end.
    EXPECT_EQ(EP::ShouldInstallComponent("S"_s, {}, ComponentType::Library), InstallStatus::AlreadyInstalled);
    // The helper ends during a move: the move fails with the connection's error at once.
    LS::Optional<LS::DynamicArray<char>> const moved =
        EP::MoveFileOrDirectoryContents(Path("/drop"), Path("/L"));
    ASSERT_TRUE(moved.has_value);
    std::string const text = S(moved.value);
    EXPECT_TRUE(text.starts_with("XpcConnectionInterrupted.\nError code: NB-19. ")) << text;
    EXPECT_NE(text.find("installer_elevated_permissions_mac"), std::string::npos) << text;
    // Later requests are answered again (by a new connection) and still return that error.
    LS::Optional<LS::DynamicArray<char>> const created = EP::CreateDirectory(Path("/L"));
    ASSERT_TRUE(created.has_value);
    // The text must be identical to the move's, so the first error is kept and not replaced by the
    // "success" this request was answered with.
    EXPECT_EQ(S(created.value), text);
    // The fake still says "No", which gave AlreadyInstalled above. With the stored error the
    // answer is not used and the result falls back to Install.
    EXPECT_EQ(EP::ShouldInstallComponent("S"_s, {}, ComponentType::Library), InstallStatus::Install);
    EXPECT_GE(logger->Count("XPC error"), 1);
}

// However the stand-in's "ready" line arrives, it is found.
TEST_F(HelperClient, ReadyLineAfterOtherOutput) {
    FakeHelper fake;
    ASSERT_NE(fake.listener, nullptr);
    // The first script prints 300 zeros and a newline before "ready", so looking only at the first
    // line is not enough. The second sends "rea", pauses for 0.2 s and sends "dy", so the pieces
    // have to be joined before comparing.
    struct Case {
        char const* name;
        char const* script;
    } const cases[] = {
        {"after a long line of other output", "printf '%0300d\\n' 0\necho ready\n"},
        {"split across writes", "printf rea\nsleep 0.2\nprintf 'dy\\n'\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Launch(WriteScript("chatty", c.script), "", dir + "/root");
        LS::Outcome<void> const outcome = EP::Initialise();
        EXPECT_FALSE(outcome.has_error) << Rendered(outcome.error);
        // Without this the second round would not be a start from nothing, and its script might
        // not be what is tested.
        EP::Testing::Reset();
    }
}

TEST_F(HelperClient, InitialiseFailures) {
    FakeHelper fake;
    ASSERT_NE(fake.listener, nullptr);
    struct Case {
        char const* name;
        std::function<void()> prepare;
        LS::Error expected;
    };
    Platform::NSError const cancelled{Platform::k_osstatus_domain, Platform::errAuthorizationCanceled};
    Platform::NSError const denied{Platform::k_osstatus_domain, Platform::errAuthorizationDenied};
    // Stand-ins run as our own user in a sandbox root: only an installed, root-owned program may
    // run as root (test_helper_launch.cpp).
    std::string const root = dir + "/root";
    Case const cases[] = {
        {"no helper program", [&] { Launch(dir + "/missing", "", root); },
         LS::ErrorFromNSError(Platform::PosixError(ENOENT), "")},
        {"prompt dismissed", [&] { Launch(dir + "/ready", WriteScript("dismissed", "exit 126\n"), root); },
         LS::ErrorFromNSError(cancelled, "")},
        {"wrong password", [&] { Launch(dir + "/ready", WriteScript("denied", "exit 127\n"), root); },
         LS::ErrorFromNSError(denied, "")},
        {"helper never comes up", [&] { Launch(WriteScript("silent", "exit 0\n"), "", root); },
         LS::ErrorFromNSError(Platform::PosixError(ESRCH), "")},
        {"helper of another user",
         [&] {
             Launch(dir + "/ready", "", root);
             Platform::Testing::SetXpcRequiredServiceUid(geteuid() + 1);
         },
         CreateNimbraError(NimbraErrorCode::XpcFailedToCreateConnection, "")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        LS::Outcome<void> const outcome = EP::Initialise();
        ASSERT_TRUE(outcome.has_error);
        EXPECT_TRUE(outcome.error == c.expected) << Rendered(outcome.error);
        // POSIX-domain errors carry the debug text of the error-domain mapping itself.
        if (c.expected.type == &NimbraErrorCodeType() || c.expected.code < 0) {
            EXPECT_NE(Rendered(outcome.error).find("installer_elevated_permissions_mac"), std::string::npos);
        }
        EP::Testing::Reset();
        Platform::Testing::SetXpcRequiredServiceUid(geteuid());
    }
    EXPECT_TRUE(fake.Requests().empty());
}

// lstat looks at the name itself, so a link whose target is missing still counts as existing.
bool Exists(std::string const& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Replaces the whole content of an existing file. The folder must already be there, as the stream
// does not create it.
void WriteFile(std::string const& path, std::string const& content) {
    std::ofstream(path) << content;
}

// A missing file reads as the empty string, the same as an empty file; use Exists where the
// difference matters.
std::string ReadFile(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Our own helper tool in a sandbox folder: it performs what it is asked within its roots.
TEST_F(HelperClient, OurHelperInstallsWithinItsRoots) {
    std::string const root = dir + "/root", log = dir + "/helper.log";
    ASSERT_NO_FATAL_FAILURE(StartOurHelper(root, log));

    std::string const libraries = root + "/Library/Application Support/Larkspindle/Nimbra/Libraries";
    EP::InstallLocationResult const location = EP::LibraryInstallLocation();
    EXPECT_EQ(Or(location.path, "<none>"), libraries);
    EXPECT_EQ(Or(EP::PresetsInstallLocation().path, "<none>"),
              root + "/Library/Application Support/Larkspindle/Nimbra/Presets");
    EXPECT_EQ(Or(EP::CreateDirectory(Path(libraries)), "<none>"), "<none>");
    EXPECT_EQ(Or(EP::CreateDirectory(Path("/Library/Audio/Plug-ins/VST")), "<none>"), "<none>");

    LS::SemanticVersion<u8> const v120{1, 2, 0, {}}, v130{1, 3, 0, {}}, v110{1, 1, 0, {}};
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v120, ComponentType::Library), InstallStatus::Install);

    std::string const downloads = home + "/Downloads";
    std::string const unpacked = downloads + "/Strings Library";
    ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(unpacked.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((unpacked + "/Strings Library").c_str(), 0700), 0);
    WriteFile(unpacked + "/Strings Library/a.ndata", "a");
    WriteFile(downloads + "/nimbra.so", "plug-in");
    EXPECT_EQ(Or(EP::MoveFileOrDirectoryContents(Path(unpacked), Path(libraries)), "<none>"), "<none>");
    EXPECT_EQ(ReadFile(libraries + "/Strings Library/a.ndata"), "a");
    EXPECT_EQ(Or(EP::MoveFileOrDirectoryContents(Path(downloads + "/nimbra.so"),
                                                 Path("/Library/Audio/Plug-ins/VST")),
                 "<none>"),
              "<none>");
    EXPECT_EQ(ReadFile(root + "/Library/Audio/Plug-ins/VST/nimbra.so"), "plug-in");

    // A second copy would replace a file of the user's: refused before anything moves.
    WriteFile(libraries + "/Strings Library/mine.ndata", "mine");
    ASSERT_EQ(mkdir((unpacked + "/Strings Library").c_str(), 0700), 0);
    WriteFile(unpacked + "/Strings Library/b.ndata", "b");
    WriteFile(unpacked + "/Strings Library/a.ndata", "new");
    WriteFile(unpacked + "/Strings Library/mine.ndata", "new");
    LS::Optional<LS::DynamicArray<char>> const again =
        EP::MoveFileOrDirectoryContents(Path(unpacked), Path(libraries));
    ASSERT_TRUE(again.has_value);
    EXPECT_NE(S(again.value).find("already exists"), std::string::npos) << S(again.value);
    EXPECT_EQ(ReadFile(libraries + "/Strings Library/a.ndata"), "a");
    EXPECT_EQ(ReadFile(libraries + "/Strings Library/mine.ndata"), "mine");
    EXPECT_FALSE(Exists(libraries + "/Strings Library/b.ndata"));

    LS::DynamicArray<Nimbra::InstalledLibraryInfo> installed;
    installed.Append({LS::DynamicArray<char>("Strings"_s, LS::DefaultAllocator()),
                      LS::DynamicArray<char>(Sp(libraries + "/Strings Library"), LS::DefaultAllocator())});
    EXPECT_EQ(Or(EP::Install(false, installed), "<none>"), "<none>");
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v120, ComponentType::Library),
              InstallStatus::AlreadyInstalled);
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v130, ComponentType::Library), InstallStatus::Upgrade);
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v110, ComponentType::Library), InstallStatus::Install);
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v120, ComponentType::Presets), InstallStatus::Install);

    ASSERT_EQ(symlink(libraries.c_str(), (downloads + "/link").c_str()), 0);
    WriteFile(downloads + "/c.zip", "c");
    struct Refusal {
        std::string from, to, says;
    };
    Refusal const refusals[] = {
        {downloads + "/missing", libraries, "does not exist"},
        {downloads + "/link", libraries, "symbolic link"},
        {downloads + "/c.zip", "/etc", "outside"},
        {downloads + "/c.zip", dir, "outside"},
        {"/etc/hostname", libraries, "outside"},
        {downloads + "/../home \"q\\/c.zip", libraries, "segment"},
        {downloads + "/c.zip", libraries + "/../../x", "segment"},
        {downloads + "/c.zip", "/Library/Audio/none", "does not exist"},
    };
    for (Refusal const& r : refusals) {
        LS::Optional<LS::DynamicArray<char>> const answer =
            EP::MoveFileOrDirectoryContents(Path(r.from), Path(r.to));
        ASSERT_TRUE(answer.has_value) << r.from << " -> " << r.to;
        EXPECT_NE(S(answer.value).find(r.says), std::string::npos) << S(answer.value);
    }
    EXPECT_TRUE(Exists(downloads + "/c.zip"));
    EXPECT_FALSE(Exists("/etc/c.zip"));
    LS::Optional<LS::DynamicArray<char>> const outside = EP::CreateDirectory(Path(dir + "/elsewhere"));
    ASSERT_TRUE(outside.has_value);
    EXPECT_FALSE(Exists(dir + "/elsewhere"));

    // Each request's text is in the helper's log; the helper ends once its client has gone.
    EXPECT_NE(
        ReadFile(log).find("request: {\\n\\t\"library location\": true\\n}\nanswer: " + libraries + "\n"),
        std::string::npos);
    EXPECT_TRUE(StopOurHelper());
}

// Everything below a folder, sorted: "name/" for a folder, "name@" for a link, "name=text".
std::string Snapshot(std::string const& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> items;
    std::error_code ec;
    // Errors end the walk instead of throwing, so a missing folder gives an empty snapshot. The
    // iterator does not descend into linked folders.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string const name = fs::relative(it->path(), folder).string();
        // Must come before the folder test, because is_directory follows links and would report a
        // link to a folder as a folder.
        if (it->is_symlink())
            items.push_back(name + "@");
        else if (it->is_directory())
            items.push_back(name + "/");
        else
            items.push_back(name + "=" + ReadFile(it->path().string()));
    }
    // The order of a directory walk is not specified; sorting lets the result be compared with
    // fixed text.
    std::sort(items.begin(), items.end());
    std::string out;
    for (auto const& item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

// Our helper replaces what it placed itself, in this run or one before, and nothing else.
TEST_F(HelperClient, OurHelperReplacesOnlyWhatItPlaced) {
    // What lies at X before the second run. The "Placed" states are made by the helper's own move
    // in the first run, the "User" ones by the test writing directly. PlacedFolder also gets a
    // file of the user's, PlacedFolderOnly does not.
    enum class There {
        Nothing,
        PlacedFile,
        ChangedPlacedFile,
        UserFile,
        UserLink,
        PlacedFolder,
        PlacedFolderOnly,
        UserFolder
    };
    // What the second run moves in: the file X, a folder with p1 and p3, or a folder with p1 and
    // the user's name, mine.
    enum class Source { File, Folder, FolderWithMine };
    struct Row {
        char const* name;
        There there;
        Source source;
        char const* says; // empty when the move succeeds, else part of the refusal
        char const* after;
    };
    // A merge: p1 goes from old1 to new1, p3 is added, p2 stays because the source has no such
    // file, and the user's file is untouched.
    char const* const replaced_folder = "X/ X/mine=user X/p1=new1 X/p2=old2 X/p3=new3";
    // The state before the second run, expected again after a refusal.
    char const* const placed_folder = "X/ X/mine=user X/p1=old1 X/p2=old2";
    // A row's index also names its target folder. Index 3 is used by number further down and must
    // remain a row where the helper placed a file and a folder then replaces it.
    Row const rows[] = {
        {"nothing, file", There::Nothing, Source::File, "", "X=new"},
        {"nothing, folder", There::Nothing, Source::Folder, "", "X/ X/p1=new1 X/p3=new3"},
        {"placed file, file", There::PlacedFile, Source::File, "", "X=new"},
        {"placed file, folder", There::PlacedFile, Source::Folder, "", "X/ X/p1=new1 X/p3=new3"},
        {"placed file changed since, file", There::ChangedPlacedFile, Source::File, "already exists",
         "X=changed"},
        {"user's file, file", There::UserFile, Source::File, "already exists", "X=user"},
        {"user's file, folder", There::UserFile, Source::Folder, "already exists", "X=user"},
        {"user's link, file", There::UserLink, Source::File, "already exists", "X@"},
        {"placed folder holding the user's file, file", There::PlacedFolder, Source::File, "already exists",
         placed_folder},
        {"placed folder holding the user's file, folder", There::PlacedFolder, Source::Folder, "",
         replaced_folder},
        {"placed folder, folder with the user's name in it", There::PlacedFolder, Source::FolderWithMine,
         "already exists", placed_folder},
        {"placed folder with only placed files, file", There::PlacedFolderOnly, Source::File, "", "X=new"},
        {"user's folder, file", There::UserFolder, Source::File, "already exists", "X/ X/mine=user"},
        {"user's folder, folder", There::UserFolder, Source::Folder, "",
         "X/ X/mine=user X/p1=new1 X/p3=new3"},
    };
    std::string const root = dir + "/root", downloads = home + "/Downloads";
    ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
    // The path as sent to the helper; on_disk gives the same place as the test sees it, below the
    // root.
    auto target = [&](size_t i) { return "/Library/T/" + std::to_string(i); };
    auto on_disk = [&](size_t i) { return root + target(i); };
    // The source of a row: the file X, or a folder whose contents (the folder X) are moved.
    auto make_source = [&](std::string const& at, Source source,
                           std::map<std::string, std::string> const& files) {
        // A file source needs the key "X" in files, since at() throws without it.
        if (source == Source::File) {
            WriteFile(at + "/X", files.at("X"));
            return at + "/X";
        }
        std::filesystem::create_directories(at + "/src/X");
        for (auto const& [name, text] : files)
            WriteFile(at + "/src/X/" + name, text);
        // Returns src and not src/X, so that X itself arrives in the destination as part of the
        // contents.
        return at + "/src";
    };
    // An empty string means success here, which lets a table row say so with "".
    auto move = [&](std::string const& from, std::string const& to) {
        return Or(EP::MoveFileOrDirectoryContents(Path(from), Path(to)), "");
    };

    // First run: what the helper places, then what the user does.
    ASSERT_NO_FATAL_FAILURE(StartOurHelper(root));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        // A move needs an existing destination, so each row first has the helper create its own
        // folder, and rows cannot affect each other.
        ASSERT_EQ(Or(EP::CreateDirectory(Path(target(i))), ""), "");
        std::string const old = downloads + "/old" + std::to_string(i);
        ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
        There const there = rows[i].there;
        bool const placed_file = there == There::PlacedFile || there == There::ChangedPlacedFile;
        if (placed_file || there == There::PlacedFolder || there == There::PlacedFolderOnly) {
            std::string const from = placed_file
                                         ? make_source(old, Source::File, {{"X", "old"}})
                                         : make_source(old, Source::Folder, {{"p1", "old1"}, {"p2", "old2"}});
            EXPECT_EQ(move(from, target(i)), "");
        }
        std::string const x = on_disk(i) + "/X";
        // Overwritten after the helper's move, so the content no longer matches what was placed;
        // the second run has to treat the file as the user's.
        if (there == There::ChangedPlacedFile) WriteFile(x, "changed");
        if (there == There::UserFile) WriteFile(x, "user");
        // The link's target does not exist. The helper must notice the link itself, or it would
        // take the place for empty.
        if (there == There::UserLink) {
            ASSERT_EQ(symlink("X-target", x.c_str()), 0);
        }
        if (there == There::UserFolder) {
            ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
        }
        if (there == There::PlacedFolder || there == There::UserFolder) WriteFile(x + "/mine", "user");
    }
    LS::SemanticVersion<u8> const v120{1, 2, 0, {}}, v130{1, 3, 0, {}};
    // Asked before the configuration is sent, so the helper knows which version the recorded
    // library has.
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v120, ComponentType::Library), InstallStatus::Install);
    LS::DynamicArray<Nimbra::InstalledLibraryInfo> installed;
    installed.Append({LS::DynamicArray<char>("Strings"_s, LS::DefaultAllocator()),
                      LS::DynamicArray<char>(Sp(on_disk(3) + "/X"), LS::DefaultAllocator())});
    EXPECT_EQ(Or(EP::Install(false, installed), ""), "");
    // The second helper uses the same socket path, so the first has to be gone before it starts.
    ASSERT_TRUE(StopOurHelper());

    // Second run, a new helper process: it knows what the first placed from its record.
    ASSERT_NO_FATAL_FAILURE(StartOurHelper(root));
    // Only the record on disk can give this answer: the new process was never told about 1.2.0.
    EXPECT_EQ(EP::ShouldInstallComponent("Strings"_s, v130, ComponentType::Library), InstallStatus::Upgrade);
    for (size_t i = 0; i < std::size(rows); ++i) {
        Row const& r = rows[i];
        SCOPED_TRACE(r.name);
        std::string const at = downloads + "/new" + std::to_string(i);
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        std::map<std::string, std::string> files = {{"X", "new"}};
        if (r.source == Source::Folder) files = {{"p1", "new1"}, {"p3", "new3"}};
        if (r.source == Source::FolderWithMine) files = {{"p1", "new1"}, {"mine", "new"}};
        std::string const from = make_source(at, r.source, files);
        // Taken before the move, so that a refusal can be shown to leave the source exactly as it
        // was.
        std::string const source_before = Snapshot(at);
        std::string const answer = move(from, target(i));
        if (*r.says) {
            EXPECT_NE(answer.find(r.says), std::string::npos) << answer;
            EXPECT_EQ(Snapshot(at), source_before);
        } else {
            EXPECT_EQ(answer, "");
            // Merging leaves the emptied folders behind, and nothing else.
            EXPECT_EQ(Snapshot(at).find('='), std::string::npos) << Snapshot(at);
        }
        // Covers the whole destination folder, so a leftover working file next to X would fail the
        // row too.
        EXPECT_EQ(Snapshot(on_disk(i)), r.after);
    }
    // What this run placed is replaced in the same run as well.
    std::string const again = downloads + "/again";
    ASSERT_EQ(mkdir(again.c_str(), 0700), 0);
    // Row 3 now holds a folder placed moments ago with only the helper's files in it, so a single
    // file may take its place.
    EXPECT_EQ(move(make_source(again, Source::File, {{"X", "newer"}}), target(3)), "");
    EXPECT_EQ(Snapshot(on_disk(3)), "X=newer");
    EXPECT_TRUE(StopOurHelper());
}

// Our helper where a session puts it, or puts nothing: without a runtime folder its socket is below
// the sandbox root, however long the home; a long runtime folder, and one that does not exist
// yet, work too. The folders it makes are its own and private.
TEST_F(HelperClient, OurHelperIsReachedFromAnyRuntimeFolder) {
    auto const padded = [](std::string path, size_t length, char fill) {
        path += "/";
        path.resize(std::max(path.size(), length), fill);
        return path;
    };
    struct Row {
        char const* name;
        std::string home;
        std::string runtime; // XDG_RUNTIME_DIR, unset when empty
        bool runtime_exists;
        std::string made; // the uppermost folder the helper makes
    } const rows[] = {
        {"no runtime folder, a short home", dir + "/h", "", false, ""},
        {"no runtime folder, a 60-byte home", padded(dir, 60, 'h'), "", false, ""},
        {"a runtime folder of 80 bytes", dir + "/h", padded(dir, 80, 'r'), true, ""},
        {"a runtime folder that does not exist yet", dir + "/h", dir + "/gone/run/user", false,
         dir + "/gone"},
    };
    std::string const label = Platform::k_bundled_helper_label;
    char const* saved_runtime = getenv("XDG_RUNTIME_DIR");
    std::string const kept_runtime = saved_runtime ? saved_runtime : "";
    char const* saved_data = getenv("XDG_DATA_HOME");
    std::string const kept_data = saved_data ? saved_data : "";
    unsetenv("XDG_DATA_HOME");
    for (Row const& r : rows) {
        SCOPED_TRACE(r.name);
        mkdir(r.home.c_str(), 0700);
        setenv("HOME", r.home.c_str(), 1);
        if (r.runtime.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", r.runtime.c_str(), 1);
            if (r.runtime_exists) {
                ASSERT_EQ(mkdir(r.runtime.c_str(), 0700), 0);
            }
        }
        std::string const sandbox = r.home + "/.local/share/larkspindle-sandbox";
        std::string const folder = (r.runtime.empty() ? sandbox + "/run" : r.runtime) + "/" + label;
        // The sandbox build finds both folders itself; the system build's are below /run, so
        // they are named for it here.
        Platform::SetXpcServiceDirectory(Platform::IsSandboxBuild() ? nullptr : folder.c_str());
        Launch(NIMBRA_HELPER_PROGRAM, "", Platform::IsSandboxBuild() ? "" : sandbox);
        LS::Outcome<void> const started = EP::Initialise();
        ASSERT_FALSE(started.has_error) << S(LS::Format("{}"_s, started.error));

        char socket[4096];
        ASSERT_TRUE(Platform::XpcServiceSocketPath(Platform::k_bundled_helper_label, socket, sizeof socket));
        EXPECT_EQ(std::string(socket), folder + "/" + Platform::k_xpc_socket_name);
        struct stat st;
        EXPECT_TRUE(lstat(socket, &st) == 0 && S_ISSOCK(st.st_mode));
        std::string const made = !r.made.empty() ? r.made : r.runtime.empty() ? sandbox + "/run" : folder;
        for (std::string f = folder; f.size() >= made.size(); f = f.substr(0, f.rfind('/'))) {
            SCOPED_TRACE(f);
            ASSERT_EQ(lstat(f.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        EXPECT_EQ(Or(EP::LibraryInstallLocation().path, "<none>"),
                  sandbox + "/Library/Application Support/Larkspindle/Nimbra/Libraries");
        EP::Testing::Reset();
        for (int i = 0; i < 200 && lstat(socket, &st) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(lstat(socket, &st), 0) << "the helper did not end with its client";
    }
    if (saved_runtime)
        setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (saved_data) setenv("XDG_DATA_HOME", kept_data.c_str(), 1);
}

// When our helper cannot make its socket, the text shown says so, with the folder and the reason,
// not that an authorisation failed; and a folder that is not the helper's own is never used.
TEST_F(HelperClient, OurHelperSaysWhyItCannotStart) {
    std::string const file = dir + "/file", open_folder = dir + "/open", locked = dir + "/locked";
    // A name with a line break and a line separator, as a folder of the user's may have.
    std::string const odd_file = dir + "/odd\n\u2028file";
    WriteFile(file, "not a folder");
    WriteFile(odd_file, "not a folder");
    ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    int const lock = open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0); // as a running helper holds its folder
    struct Row {
        char const* name;
        std::string folder;
        LS::Error expected;
        std::string text;
    } const rows[] = {
        {"a file on the way", file + "/run", LS::CreateErrnoError(ENOTDIR, ""),
         "The helper tool cannot make its socket in \"" + file + "/run\"."},
        {"a file on the way, its name quoted escaped", odd_file + "/run", LS::CreateErrnoError(ENOTDIR, ""),
         "The helper tool cannot make its socket in \"" + dir + "/odd\\n\\u2028file/run\"."},
        {"a folder others may write to", open_folder, LS::CreateErrnoError(EPERM, ""),
         "The helper tool cannot make its socket in \"" + open_folder +
             "\", a folder that is not the helper tool's own."},
        {"another helper's folder", locked, LS::CreateErrnoError(EADDRINUSE, ""),
         "The helper tool cannot make its socket in \"" + locked + "\": another helper tool is using it."},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.name);
        Platform::SetXpcServiceDirectory(r.folder.c_str());
        Launch(NIMBRA_HELPER_PROGRAM, "", dir + "/root");
        LS::Outcome<void> const outcome = EP::Initialise();
        ASSERT_TRUE(outcome.has_error);
        EXPECT_TRUE(outcome.error == r.expected) << Rendered(outcome.error);
        std::string const text = Rendered(outcome.error);
        EXPECT_NE(text.find(r.text + " File: "), std::string::npos) << text;
        EXPECT_EQ(text.find("authoriz"), std::string::npos) << text;
        struct stat st;
        EXPECT_NE(lstat((r.folder + "/" + Platform::k_xpc_socket_name).c_str(), &st), 0)
            << "a socket was made";
        EP::Testing::Reset();
    }
    close(lock);
}

} // namespace

namespace {

// Our helper started for the client uid, its output read through output; -1 when it cannot be.
pid_t SpawnOurHelperFor(std::string const& socket, std::string const& uid, std::string const& root,
                        int& output) {
    char const* argv[] = {NIMBRA_HELPER_PROGRAM, "--socket", socket.c_str(), "--client-uid",
                          uid.c_str(),           "--root",   root.c_str(),   nullptr};
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid < 0) close(out[0]);
    output = pid < 0 ? -1 : out[0];
    return pid;
}

} // namespace

// Our helper answers only the user it was started for.
TEST_F(HelperClient, OurHelperRefusesAnotherUser) {
    std::string const socket = dir + "/" + Platform::k_xpc_socket_name;
    std::string const uid = std::to_string(geteuid() + 1), root = dir + "/root";
    int output = -1;
    pid_t const pid = SpawnOurHelperFor(socket, uid, root, output);
    ASSERT_GT(pid, 0);
    char ready[6] = {};
    EXPECT_EQ(read(output, ready, 6), 6);
    close(output);

    Platform::xpc_object_t c = Platform::xpc_connection_create_mach_service(
        Platform::k_bundled_helper_label, nullptr, Platform::XPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    ASSERT_NE(c, nullptr);
    Platform::dispatch_semaphore_t done = Platform::dispatch_semaphore_create(0);
    std::atomic<Platform::xpc_object_t> seen{nullptr};
    Platform::xpc_connection_set_event_handler(c, [](Platform::xpc_object_t) {});
    Platform::xpc_connection_resume(c);
    Platform::xpc_object_t m = Platform::xpc_dictionary_create_empty();
    Platform::xpc_dictionary_set_string(m, "data", "{\n\t\"library location\": true\n}");
    Platform::xpc_connection_send_message_with_reply(c, m, nullptr, [&](Platform::xpc_object_t o) {
        seen.store(o);
        Platform::dispatch_semaphore_signal(done);
    });
    Platform::xpc_release(m);
    ASSERT_EQ(Platform::dispatch_semaphore_wait(
                  done, Platform::dispatch_time(Platform::DISPATCH_TIME_NOW, 10 * Platform::NSEC_PER_SEC)),
              0);
    EXPECT_EQ(seen.load(), Platform::XPC_ERROR_CONNECTION_INTERRUPTED);
    Platform::xpc_connection_cancel(c);
    Platform::xpc_release(c);
    Platform::dispatch_release(done);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A helper that serves another user makes no folder above its socket's on the path it was given:
// that path is the client's to name.
TEST(HelperForAnotherUser, MakesNoFoldersOnTheWayToItsSocket) {
    char base[] = "/tmp/nbhf-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    std::string const dir = base, missing = dir + "/missing";
    std::string const socket = missing + "/run/" + Platform::k_xpc_socket_name, root = dir + "/root";
    std::string const uid = std::to_string(geteuid() + 1);
    int output = -1;
    pid_t const pid = SpawnOurHelperFor(socket, uid, root, output);
    ASSERT_GT(pid, 0);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(said, "failed " + std::to_string(ENOENT) + " The helper tool cannot make its socket in \"" +
                        missing + "/run\"\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    struct stat st;
    EXPECT_NE(lstat(missing.c_str(), &st), 0) << "a folder was made on the client's path";
    (void)!system(("rm -rf '" + dir + "'").c_str());
}
