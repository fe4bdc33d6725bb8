// The console loggers and the rotating file logger: which file it chooses, what a line looks
// like, that everything queued is written, and that a link planted at the path is not followed.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/ls_loggers.h"
#include "core/ls_operating_system.h"
#include "platform/known_folders.h"
#include "temp_folder.h"

namespace {

using namespace LS;

// AT_SYMLINK_NOFOLLOW puts the age on a link itself instead of on what it points to, so the link
// test can age the two separately. Access and modification time get the same value. A failed
// ASSERT here returns from this helper only; the test that called it runs on.
void SetAge(std::string const& path, time_t seconds_since_epoch) {
    timespec times[2] = {{seconds_since_epoch, 0}, {seconds_since_epoch, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
AbsolutePath AP(std::string const& s) {
    return AbsolutePath::FromKnownAbsolute({s.data(), s.size()});
}
// The path is copied into a std::string while the temporary-allocator scope is still open, because
// the return value is built before the locals are destroyed. Callers can keep it freely.
std::string Chosen(std::string const& requested) {
    ScopedTempAllocatorUsage scope;
    DynamicAbsolutePath p = TGetOldestRotatedFilepath(AP(requested));
    return std::string(p.data(), p.size());
}

// The folders are meant not to exist, so number 1 is missing and gets picked, which leaves only
// the naming to check. The name ends at its first dot after the last slash: "a.b.c" becomes
// "a-1.txt", while the dot in "/nonexistent.d/" cuts nothing. Without a slash nothing of the
// request survives, so "relative.txt" gives "-1.txt".
TEST(RotatingFileLogger, BaseOfTheRequestedPath) {
    struct Case {
        char const* requested;
        char const* first_file;
    } const cases[] = {
        {"/nonexistent-d/installer_app.txt", "/nonexistent-d/installer_app-1.txt"},
        {"/nonexistent-d/a.b.c", "/nonexistent-d/a-1.txt"},
        {"/nonexistent-d/plain", "/nonexistent-d/plain-1.txt"},
        {"/nonexistent.d/plain", "/nonexistent.d/plain-1.txt"},
        {"/nonexistent-d/", "/nonexistent-d/-1.txt"},
        {"relative.txt", "-1.txt"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Chosen(c.requested), c.first_file) << c.requested;
}

// The lowest missing number wins even over an older file: ages {100, 0, 50} give 2, not 3. With
// all three present the smallest time wins, and a tie goes to the lower number: {500, 300, 300}
// gives 2 and {100, 100, 200} gives 1.
TEST(RotatingFileLogger, ChoosesTheFirstMissingElseTheOldestFile) {
    // Ages: 0 = missing, otherwise the modification time in seconds.
    struct Case {
        int ages[3];
        int chosen;
    } const cases[] = {
        {{0, 0, 0}, 1},       {{100, 0, 0}, 2},     {{100, 200, 0}, 3},
        {{0, 200, 300}, 1},   {{100, 0, 50}, 2},    {{300, 100, 200}, 2},
        {{100, 100, 200}, 1}, {{200, 200, 100}, 3}, {{500, 300, 300}, 2},
    };
    for (auto const& c : cases) {
        // A new folder for each row, so files left by the row before cannot count as present.
        TempFolder dir;
        for (int n = 0; n < 3; ++n) {
            if (!c.ages[n]) continue;
            std::string file = dir / ("app-" + std::to_string(n + 1) + ".txt");
            WriteText(file, "old");
            // Must follow the write, which would set the modification time back to the present.
            SetAge(file, c.ages[n]);
        }
        EXPECT_EQ(Chosen(dir / "app.txt"), dir / ("app-" + std::to_string(c.chosen) + ".txt"))
            << c.ages[0] << " " << c.ages[1] << " " << c.ages[2];
    }
}

// File 2 is given age 10 against 20 for its neighbours, so it is the one to be overwritten.
TEST(RotatingFileLogger, WritesTheSystemLineThenStampedLines) {
    TempFolder dir;
    for (int n = 1; n <= 3; ++n) {
        WriteText(dir / ("app-" + std::to_string(n) + ".txt"), "earlier contents\n");
        SetAge(dir / ("app-" + std::to_string(n) + ".txt"), n == 2 ? 10 : 20);
    }
    {
        auto made = RotatingFileLogger::CreateUsingFilepath(AP(dir / "app.txt"));
        ASSERT_TRUE(made.HasValue());
        SharedPointer<RotatingFileLogger> logger = made.ReleaseValue();
        logger->Log("hello"_s, LogCategory::Info, true);
        logger->Log("low disk"_s, LogCategory::Warning, true);
        // With false no line end is written, yet the next message still gets its own stamp and
        // thread column on the same line.
        logger->Log("part "_s, LogCategory::Error, false);
        logger->Log("rest"_s, LogCategory::Info, true);
        Thread named;
        named.Start(
            [&] {
                // Set from inside the thread, this name is the one expected in the output, not the
                // "named" handed to Start.
                SetThreadName("worker"_s);
                logger->Log("from worker"_s, LogCategory::Info, true);
            },
            "named"_s);
        // Joined inside the block, so the thread has finished with the captured logger before the
        // reference goes.
        named.Join();
    } // the last reference: everything queued is written before this returns

    std::string text = ReadText(dir / "app-2.txt");
    // The system name is compared as plain text and cut off before the regex is applied, since it
    // may hold characters that mean something in a pattern.
    DynamicArray<char> os = OperatingSystemName();
    std::string first = "Operating System: " + std::string(os.data(), os.size()) + "\n";
    ASSERT_EQ(text.substr(0, first.size()), first);
    EXPECT_EQ(text.find("earlier contents"), std::string::npos);
    std::string const stamp = R"(\d+\.\d{6} \| )";
    // The thread column is 16 wide and right-aligned: 12 spaces and 4 hex digits for the unnamed
    // main thread, 10 spaces and the 6 letters of "worker" for the other. The back-reference \1
    // demands the same digits on the later main-thread lines. It counts on the stamp pattern
    // having no group of its own.
    std::regex const expected("^" + stamp + R"( {12}([0-9a-f]{4}) \| hello\n)" + //
                              stamp + R"( {12}\1 \| Warning low disk\n)" +       //
                              stamp + R"( {12}\1 \| Error part )" +              // no line end
                              stamp + R"( {12}\1 \| rest\n)" +                   //
                              stamp + R"( {10}worker \| from worker\n$)");
    EXPECT_TRUE(std::regex_match(text.substr(first.size()), expected)) << text;

    struct stat st;
    ASSERT_EQ(stat((dir / "app-2.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // made readable by us only, though it was there before
    ASSERT_EQ(stat((dir / "app-1.txt").c_str(), &st), 0);
    // A neighbouring file keeps its contents: rotation replaces just the chosen one.
    EXPECT_EQ(ReadText(dir / "app-1.txt"), "earlier contents\n");
}

TEST(RotatingFileLogger, DestructionWritesEveryQueuedLine) {
    TempFolder dir;
    constexpr int k_threads = 4, k_lines = 500;
    {
        SharedPointer<RotatingFileLogger> logger =
            RotatingFileLogger::CreateUsingFilepath(AP(dir / "many.txt")).ReleaseValue();
        Thread threads[k_threads];
        for (auto& t : threads)
            t.Start(
                [&] {
                    for (int i = 0; i < k_lines; ++i)
                        logger->Log("line"_s, LogCategory::Info, true);
                },
                "logging"_s);
        // The threads use the logger by reference, so they must end before the block releases it.
        // That release is what has to drain the queue.
        for (auto& t : threads)
            t.Join();
    }
    std::string text = ReadText(dir / "many-1.txt");
    // One line for the operating system plus 4 * 500 messages makes 2001 line ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + k_threads * k_lines);
    struct stat st;
    ASSERT_EQ(stat((dir / "many-1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RotatingFileLogger, ALinkAtTheChosenPathIsNotFollowed) {
    // The link is tried with an existing target, which must keep its text, and with a missing one,
    // which must not come into being.
    for (bool dangling : {false, true}) {
        TempFolder dir;
        std::string victim = dir / "victim";
        if (!dangling) WriteText(victim, "keep");
        ASSERT_EQ(symlink(victim.c_str(), (dir / "app-1.txt").c_str()), 0);
        WriteText(dir / "app-2.txt", "");
        WriteText(dir / "app-3.txt", "");
        SetAge(dir / "app-1.txt", 5);
        // The target gets the link's age, so the choice is the same whether the time is read from
        // the link or through it: 5 is older than 50 and 60.
        if (!dangling) SetAge(victim, 5);
        SetAge(dir / "app-2.txt", 50);
        SetAge(dir / "app-3.txt", 60);
        // Makes sure the logger really meets the link; had another file been chosen, the checks
        // below would pass without testing anything.
        ASSERT_EQ(Chosen(dir / "app.txt"), dir / "app-1.txt");
        {
            auto made = RotatingFileLogger::CreateUsingFilepath(AP(dir / "app.txt"));
            ASSERT_TRUE(made.HasValue()); // made all the same; it just cannot write
            made.Value()->Log("secret"_s, LogCategory::Info, true);
        }
        struct stat st;
        // lstat describes the link itself, where stat would follow it. The link must still be
        // there, not replaced by a regular file.
        ASSERT_EQ(lstat((dir / "app-1.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (dangling)
            EXPECT_NE(access(victim.c_str(), F_OK), 0) << "the link's target was created";
        else
            EXPECT_EQ(ReadText(victim), "keep");
    }
}

TEST(RotatingFileLogger, DefaultDirectoryFileIsNamedAfterTheProgram) {
    TempFolder library;
    // The test creates no folder below this root, so the logger's side has to make the whole chain
    // down to Logs.
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting(library.path.c_str());
    {
        auto made = RotatingFileLogger::CreateUsingDefaultDirectory("Larkspindle/Logs"_s);
        ASSERT_TRUE(made.HasValue());
        made.Value()->Log("into the default folder"_s, LogCategory::Info, true);
    }
    // Undone before the temporary folder goes, because the setting would outlast this test.
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting(nullptr);
    std::string text =
        ReadText(library / "Application Support/Larkspindle/Logs/core_test_logger_file-log-1.txt");
    // Searching backwards from position 0 can only match at the start, so this is a "begins with"
    // test.
    EXPECT_EQ(text.rfind("Operating System: ", 0), 0u) << text;
    EXPECT_NE(text.find("| into the default folder\n"), std::string::npos) << text;
}

// Only the coloured logger adds a prefix, and only for errors and warnings; both use the same red
// code and reset it before the message. The newline flag works the same way in both loggers.
TEST(ConsoleLoggers, WriteTheMessageWithTheirPrefixes) {
    struct Case {
        bool coloured;
        LogCategory category;
        bool newline;
        char const* expected;
    } const cases[] = {
        {false, LogCategory::Error, true, "m\n"},
        {false, LogCategory::Info, false, "m"},
        {true, LogCategory::Info, true, "m\n"},
        {true, LogCategory::Error, true, "\033[31m[ERROR]\033[0m m\n"},
        {true, LogCategory::Warning, false, "\033[31m[WARNING]\033[0m m"},
    };
    for (auto const& c : cases) {
        testing::internal::CaptureStdout();
        if (c.coloured)
            StdoutLogger::Instance()->Log("m"_s, c.category, c.newline);
        else
            DebugOutputLogger::Instance()->Log("m"_s, c.category, c.newline);
        // Text may still sit in the stdio buffer and has to be pushed out before the capture is
        // read.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // Two calls give the same object, so the instance is shared, not made per call.
    EXPECT_EQ(DebugOutputLogger::Instance(), DebugOutputLogger::Instance());
}

} // namespace
