// Running other programs, and the services built on them: opening URLs and folders, the
// clipboard and the file dialogs. Stand-in programs on PATH record what they were given.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/ls_legacy_platform.h"
#include "core/ls_logger.h"
#include "core/ls_mutex.h"
#include "core/ls_operating_system.h"
#include "core/ls_time.h"
#include "platform/launch.h"
#include "temp_folder.h"

namespace {

using namespace LS;

constexpr double k_must_end = 30.0; // generous bound for things that must happen

// The condition is tested before the clock, so one that already holds returns true without
// sleeping. A false result means the bound ran out.
template <typename F> bool Eventually(F cond) {
    auto start = TimePoint::Now();
    while (!cond()) {
        if (TimePoint::Now() - start > k_must_end) return false;
        Sleep(2);
    }
    return true;
}

bool Exists(std::string const& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A folder of stand-in programs, first on PATH for the test's duration.
struct FakePrograms {
    TempFolder dir;
    // Saved before the constructor body changes PATH, because member initialisers run first. The
    // check is needed since a std::string must not be built from a null pointer.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    explicit FakePrograms(bool keep_system_path = true) {
        std::string path = dir.path + (keep_system_path ? ":/usr/bin:/bin" : "");
        setenv("PATH", path.c_str(), 1);
        // Gives the tests the same environment inside and outside a Wayland session.
        unsetenv("WAYLAND_DISPLAY");
    }
    ~FakePrograms() { setenv("PATH", old_path.c_str(), 1); }
    // body: a shell script; $REC names this program's record file.
    void Add(std::string const& name, std::string const& body) {
        std::string file = dir / name;
        WriteText(file, "#!/bin/sh\nREC='" + dir / name + ".args'\n" + body + "\n");
        // Without the execute bit the script could not be started from PATH.
        chmod(file.c_str(), 0755);
    }
    // Records each argument on a line of its own, appearing whole.
    void AddRecorder(std::string const& name, std::string const& after = "") {
        Add(name, "printf '%s\\n' \"$@\" > \"$REC.tmp\"; mv \"$REC.tmp\" \"$REC\"\n" + after);
    }
    std::string Record(std::string const& name) { return ReadText(dir / (name + ".args")); }
    bool Recorded(std::string const& name) { return Exists(dir / (name + ".args")); }
};

struct Output {
    std::string text;
    // A plain function pointer cannot carry state, so self brings the Output along. It appends
    // because the output may arrive in several pieces.
    static void Sink(void* self, char const* data, usize size) {
        static_cast<Output*>(self)->text.append(data, size);
    }
};

// A normal exit reports the program's own code, such as 7, and the named constants tell apart a
// killed, timed out or unstarted program. The inputs of 1 << 20 bytes make feeding and draining
// overlap: writing all input before reading any output would block forever with cat. A child that
// closes its input early must still give status 0.
TEST(RunProgram, StatusOutputAndLimits) {
    struct Case {
        // The list ends with a null pointer, as for the exec functions.
        std::vector<char const*> argv;
        std::string input;
        u32 timeout_ms;
        int status;
        std::string output;
    } const cases[] = {
        {{"cat", nullptr}, "hello\nworld", 0, 0, "hello\nworld"},
        {{"sh", "-c", "exit 7", nullptr}, "", 0, 7, ""},
        {{"sh", "-c", "kill -9 $$", nullptr}, "", 0, Platform::k_run_killed, ""},
        {{"sleep", "30", nullptr}, "", 100, Platform::k_run_timed_out, ""},
        {{"nimbra-no-such-program", nullptr}, "", 0, Platform::k_run_not_started, ""},
        {{"sh", "-c", "exec 0<&-; exit 0", nullptr}, std::string(1 << 20, 'x'), 0, 0, ""}, // input refused
        // More than a pipe holds, echoed while it is still coming in.
        {{"cat", nullptr}, std::string(1 << 20, 'y'), 0, 0, std::string(1 << 20, 'y')},
        // The time limit holds while the child has not read its input.
        {{"sleep", "30", nullptr}, std::string(1 << 20, 'z'), 100, Platform::k_run_timed_out, ""},
    };
    for (auto const& c : cases) {
        Output out;
        int status = Platform::RunProgram(c.argv.data(), c.input.data(), c.input.size(), Output::Sink, &out,
                                          c.timeout_ms);
        // The second argument may be the closing null, which must not be streamed.
        EXPECT_EQ(status, c.status) << c.argv[0] << " " << (c.argv[1] ? c.argv[1] : "");
        EXPECT_EQ(out.text, c.output);
    }
}

// The URL holds a space, quotes, a semicolon and $(id), and has to arrive as one untouched
// argument. If a shell read it, touch would create the file pwned, which is checked at the end.
// For folders the last component is dropped: /a/b/ opens /a, the root stays the root, and a bare
// name opens the current folder.
TEST(OpenInDesktop, ArgumentsReachTheOpenerUnchanged) {
    FakePrograms fake;
    fake.AddRecorder("xdg-open");
    struct Case {
        bool folder;
        std::string given;
        std::string opened;
    } const cases[] = {
        {false, "https://example.invalid/a b?x=1;touch '" + fake.dir / "pwned" + "'&y=$(id)",
         "https://example.invalid/a b?x=1;touch '" + fake.dir / "pwned" + "'&y=$(id)"},
        {true, "/a/b/c.txt", "/a/b"},
        {true, "/a/b/", "/a"},
        {true, "/a", "/"},
        {true, "/", "/"},
        {true, "name", "."},
    };
    for (auto const& c : cases) {
        // A record left by the previous case would satisfy the wait below at once, before the
        // opener has run for this one.
        unlink((fake.dir / "xdg-open.args").c_str());
        Span<char const> text{c.given.data(), c.given.size()};
        if (c.folder)
            OpenFolderInFileBrowser(text);
        else
            EXPECT_TRUE(OpenUrlInBrowser(text));
        ASSERT_TRUE(Eventually([&] { return fake.Recorded("xdg-open"); })) << c.given;
        EXPECT_EQ(fake.Record("xdg-open"), c.opened + "\n");
    }
    EXPECT_FALSE(Exists(fake.dir / "pwned"));
}

TEST(OpenInDesktop, NoOpenerIsReportedForAUrl) {
    FakePrograms fake(false); // a PATH holding no xdg-open
    EXPECT_FALSE(OpenUrlInBrowser("https://example.invalid/"_s));
}

TEST(Clipboard, ThroughTheClipboardTool) {
    FakePrograms fake;
    fake.Add("xclip", "case \"$3\" in -in) cat > \"$REC.clip\";; -out) cat \"$REC.clip\";; esac");
    // A line break and a two-byte UTF-8 character show that the bytes come back unchanged.
    std::string const text = "abc\nline two \xc3\xa9";
    ASSERT_FALSE(SetClipboardText({text.data(), text.size()}).HasError());
    auto got = GetClipboardText();
    ASSERT_TRUE(got.HasValue());
    EXPECT_EQ(std::string(got.Value().data(), got.Value().size()), text);
}

TEST(Clipboard, UnavailableWithoutATool) {
    FakePrograms fake(false);
    auto got = GetClipboardText();
    ASSERT_TRUE(got.HasError());
    EXPECT_TRUE(got.GetError() == ClipboardUnavailable);
    auto set = SetClipboardText("abc"_s);
    ASSERT_TRUE(set.HasError());
    EXPECT_TRUE(set.GetError() == ClipboardUnavailable);
}

struct CapturingLogger final : Logger {
    Mutex mutex;
    std::string text;
    void Log(Span<char const> message, LogCategory, bool) override {
        // A message may arrive from another thread while the test looks at text, so both sides
        // take this mutex.
        ScopedMutexLock lock(mutex);
        text.append(message.data(), message.size());
    }
};

// A callback whose end is seen: the dialog code destroys it after its one answer.
struct Answer {
    std::mutex mutex;
    std::string chosen;
    std::atomic<bool> called{false}, released{false};
    // Its destructor runs when the last copy of the callback is gone, which is how a test learns
    // that no answer can come any more.
    struct Token {
        Answer* answer;
        ~Token() { answer->released = true; }
    };
    Legacy::FileDialogCallback Callback() {
        // A shared pointer, because std::function needs a callable that can be copied and all
        // copies must share one token. The local pointer goes away on return, leaving only the
        // callback's copies to keep the token alive. The callback also holds this, so the Answer
        // must outlive it.
        auto token = std::shared_ptr<Token>(new Token{this});
        return [this, token](std::string path) {
            std::lock_guard<std::mutex> lock(mutex);
            chosen = path;
            called = true;
        };
    }
};

// For files the dialog starts in the folder of the given path, so /a/b/c.txt becomes /a/b/. For
// folders the whole path is taken as a folder and gets a closing slash. Saving also asks for
// confirmation before overwriting.
TEST(LegacyDialogs, ShowTheDialogProgramAndReportTheChoice) {
    FakePrograms fake;
    fake.AddRecorder("zenity", "[ -e \"$REC.cancel\" ] && exit 1; echo /chosen/file; exit 0");
    struct Case {
        int kind; // 0 save, 1 open file, 2 open folder
        bool cancel;
        char const* expected_args;
    } const cases[] = {
        {1, false, "--file-selection\n--title=Pick one\n--filename=/a/b/\n"},
        {0, false, "--file-selection\n--title=Pick one\n--filename=/a/b/\n--save\n--confirm-overwrite\n"},
        {2, false, "--file-selection\n--title=Pick one\n--filename=/a/b/c.txt/\n--directory\n"},
        {1, true, "--file-selection\n--title=Pick one\n--filename=/a/b/\n"},
    };
    for (auto const& c : cases) {
        unlink((fake.dir / "zenity.args").c_str());
        if (c.cancel) WriteText(fake.dir / "zenity.args.cancel", "");
        Answer answer;
        if (c.kind == 0) Legacy::SaveFileDialogAsync("Pick one", "/a/b/c.txt", {}, answer.Callback());
        if (c.kind == 1)
            Legacy::OpenFileDialogAsync("Pick one", "/a/b/c.txt", {{"Text", "*.txt"}}, answer.Callback());
        if (c.kind == 2) Legacy::OpenFolderDialogAsync("Pick one", "/a/b/c.txt", answer.Callback());
        // Waits for the release and not for the call, since a cancelled dialog never calls back.
        ASSERT_TRUE(Eventually([&] { return answer.released.load(); }));
        EXPECT_EQ(fake.Record("zenity"), c.expected_args);
        EXPECT_EQ(answer.called.load(), !c.cancel);
        if (!c.cancel) {
            EXPECT_EQ(answer.chosen, "/chosen/file");
        }
    }
}

TEST(LegacyDialogs, MissingDialogProgramIsLoggedAndCallsNothing) {
    auto logger = SharedPointer<CapturingLogger>::Create(DefaultAllocator());
    AddLogger(logger);
    FakePrograms fake(false);
    Answer answer;
    Legacy::OpenFileDialogAsync("t", "/a/b", {}, answer.Callback());
    // The log text is examined once right after this wait, so the message has to be logged before
    // the callback is destroyed.
    ASSERT_TRUE(Eventually([&] { return answer.released.load(); }));
    EXPECT_FALSE(answer.called.load());
    ScopedMutexLock lock(logger->mutex);
    EXPECT_NE(logger->text.find("zenity"), std::string::npos) << logger->text;
}

} // namespace
