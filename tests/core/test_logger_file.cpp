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

// AT_SYMLINK_NOFOLLOW stamps the link itself, so even a dangling link can be given an age. Access
// and modification time get the same value.
void SetAge(std::string const& path, time_t seconds_since_epoch) {
    timespec times[2] = {{seconds_since_epoch, 0}, {seconds_since_epoch, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
AbsolutePath AP(std::string const& s) {
    return AbsolutePath::FromKnownAbsolute({s.data(), s.size()});
}
// Returns the path the rotating logger would pick, without opening it, or an empty string when no
// name is usable. The characters are copied into a std::string while the temporary allocator scope
// is still open, so callers keep nothing that depends on that scope.
std::string Chosen(std::string const& requested) {
    ScopedTempAllocatorUsage scope;
    DynamicAbsolutePath p = TGetOldestRotatedFilepath(AP(requested));
    return std::string(p.data(), p.size());
}

// The folders do not exist, so every numbered name counts as missing and -1 is taken, which leaves
// only the base name to check. Everything from the first dot of the last path component is
// dropped: a.b.c gives a-1.txt, while the dot in /nonexistent.d stays. A trailing slash or a
// relative path leaves an empty base, hence -1.txt.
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

// A missing file wins over any age: {100, 0, 50} picks 2 although the third file is older than the
// first. With all three present the smallest time wins, and a tie goes to the lower number, so
// {500, 300, 300} picks 2.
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
        TempFolder dir;
        for (int n = 0; n < 3; ++n) {
            // Age 0 must leave the file out altogether; a file stamped with time 0 would be the
            // oldest, not a missing one.
            if (!c.ages[n]) continue;
            std::string file = dir / ("app-" + std::to_string(n + 1) + ".txt");
            WriteText(file, "old");
            SetAge(file, c.ages[n]);
        }
        EXPECT_EQ(Chosen(dir / "app.txt"), dir / ("app-" + std::to_string(c.chosen) + ".txt"))
            << c.ages[0] << " " << c.ages[1] << " " << c.ages[2];
    }
}

TEST(RotatingFileLogger, WritesTheSystemLineThenStampedLines) {
    TempFolder dir;
    for (int n = 1; n <= 3; ++n) {
        WriteText(dir / ("app-" + std::to_string(n) + ".txt"), "earlier contents\n");
        // The second file is the oldest of the three, so it is the one that gets overwritten and
        // the other two must be left alone.
        SetAge(dir / ("app-" + std::to_string(n) + ".txt"), n == 2 ? 10 : 20);
    }
    {
        auto made = RotatingFileLogger::CreateUsingFilepath(AP(dir / "app.txt"));
        ASSERT_TRUE(made.HasValue());
        SharedPointer<RotatingFileLogger> logger = made.ReleaseValue();
        logger->Log("hello"_s, LogCategory::Info, true);
        logger->Log("low disk"_s, LogCategory::Warning, true);
        // Logged without a line end, so the next message continues on the same line, yet still
        // brings its own stamp and thread column with it.
        logger->Log("part "_s, LogCategory::Error, false);
        logger->Log("rest"_s, LogCategory::Info, true);
        Thread named;
        named.Start(
            [&] {
                SetThreadName("worker"_s);
                logger->Log("from worker"_s, LogCategory::Info, true);
            },
            "named"_s);
        // Joining here fixes the order, making the worker's line the last one, and ends the
        // thread's use of logger before the block lets go of it.
        named.Join();
    } // the last reference: everything queued is written before this returns

    std::string text = ReadText(dir / "app-2.txt");
    DynamicArray<char> os = OperatingSystemName();
    std::string first = "Operating System: " + std::string(os.data(), os.size()) + "\n";
    // The operating system line carries no stamp and must be the very first thing in the file; the
    // regular expression below sees only what follows it.
    ASSERT_EQ(text.substr(0, first.size()), first);
    EXPECT_EQ(text.find("earlier contents"), std::string::npos);
    // Seconds with six decimals. The thread column after it is 16 wide and right-aligned: 12
    // spaces and 4 hex digits for the unnamed main thread, 10 spaces and "worker" for the named
    // one. The \1 requires the same digits on all lines of the main thread. Info adds no category
    // word, while Warning and Error do.
    std::string const stamp = R"(\d+\.\d{6} \| )";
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
    // A file that was not chosen keeps its contents.
    EXPECT_EQ(ReadText(dir / "app-1.txt"), "earlier contents\n");
}

// Several threads fill the queue faster than a test could watch it, and the file is read straight
// after the block, with no waiting. A destructor that left lines in the queue would show up as a
// short count.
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
        // All threads must be done before the block ends, since they use logger by reference.
        for (auto& t : threads)
            t.Join();
    }
    std::string text = ReadText(dir / "many-1.txt");
    // The extra one is the operating system line: 1 + 4 * 500 = 2001 line ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + k_threads * k_lines);
    struct stat st;
    ASSERT_EQ(stat((dir / "many-1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link at a log name, dangling or not, is never followed; the name is passed over and the
// log goes to the next one, so no line is lost.
TEST(RotatingFileLogger, ANameThatCannotBeOpenedSafelyIsPassedOver) {
    // What stands at -1, -2, -3: 'L' a link to a file, 'D' a dangling link, 'F' an old regular
    // file (ages 10, 20, 30 by position), 'P' a FIFO, '-' nothing.
    struct Case {
        // In "FFD" the link at -3 has the oldest time but is passed over, and -1 (time 10) then
        // beats -2 (time 20). In "D--" the link does not count as a missing file, so the choice
        // falls on -2.
        char const* names;
        int chosen;
    } const cases[] = {
        {"D--", 2}, {"L--", 2}, {"FD-", 3}, {"FFD", 1}, {"DFF", 2}, {"FDF", 1},
        {"LFF", 2}, {"DDF", 3}, {"FPD", 1}, {"DD-", 3}, {"P--", 2},
    };
    for (auto const& c : cases) {
        TempFolder dir;
        std::string const victim = dir / "victim";
        for (int n = 0; n < 3; ++n) {
            std::string const name = dir / ("app-" + std::to_string(n + 1) + ".txt");
            switch (c.names[n]) {
            case 'L':
                WriteText(victim, "keep");
                // The target is made as old as the link, so this name looks oldest whether the
                // link or its target is examined.
                SetAge(victim, 1);
                [[fallthrough]];
            case 'D':
                ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
                SetAge(name, 1); // older than every file, so it would be the one chosen
                break;
            case 'F':
                WriteText(name, "old");
                SetAge(name, 10 * (n + 1));
                break;
            case 'P':
                // Opening a FIFO for writing waits for a reader unless the open is non-blocking,
                // so a logger that took this name could hang the test.
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
                SetAge(name, 1);
                break;
            }
        }
        std::string const expected = dir / ("app-" + std::to_string(c.chosen) + ".txt");
        EXPECT_EQ(Chosen(dir / "app.txt"), expected) << c.names;
        {
            // The logger lives only in this block; its destruction writes the queued line before
            // the file is read below.
            auto made = RotatingFileLogger::CreateUsingFilepath(AP(dir / "app.txt"));
            ASSERT_TRUE(made.HasValue());
            made.Value()->Log("kept line"_s, LogCategory::Info, true);
        }
        EXPECT_NE(ReadText(expected).find("| kept line\n"), std::string::npos) << c.names;
        // Two different traces of a followed link: a file that existed would have changed
        // contents, and a dangling link's target would now exist.
        if (std::string(c.names).find('L') != std::string::npos)
            EXPECT_EQ(ReadText(victim), "keep") << c.names;
        else
            EXPECT_NE(access(victim.c_str(), F_OK), 0) << c.names << ": the link's target was created";
    }
}

// With no name usable the lines go to the console logger, and its first line says why; when the
// console logger is active itself, each line shows once.
TEST(RotatingFileLogger, WithoutAnyUsableNameLogsToTheConsole) {
    TempFolder dir;
    // All three links point at the same missing target, so the single access check at the end of
    // the test covers each of them.
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / ("app-" + std::to_string(n) + ".txt")).c_str()), 0);
    std::string const notice = "No log file could be opened at " + dir.path +
                               "/app-1.txt, -2.txt or -3.txt; logging to the console instead.\n";
    struct Case {
        std::string requested;
        std::string notice;
        bool console_active;
    } const cases[] = {
        {dir / "app.txt", notice, false},
        {dir / "app.txt", notice, true},
        {dir / "no-folder/app.txt",
         "No log file could be opened at " + dir.path +
             "/no-folder/app-1.txt, -2.txt or -3.txt; logging to the console instead.\n",
         false},
    };
    for (auto const& c : cases) {
        // The two ways to fail differ here. With links at all three names the choice itself comes
        // back empty; with a missing folder a name is still chosen and only opening it fails. Both
        // must end at the console.
        EXPECT_EQ(Chosen(c.requested).empty(), c.requested == dir / "app.txt") << c.requested;
        // Capturing starts before the logger is created, because the notice has to be part of the
        // captured text.
        testing::internal::CaptureStdout();
        {
            auto made = RotatingFileLogger::CreateUsingFilepath(AP(c.requested));
            ASSERT_TRUE(made.HasValue());
            SharedPointer<Logger> logger = made.ReleaseValue();
            // With the console logger active too, the message could reach the console by two
            // routes; the expected text is the same as without it, one copy.
            if (c.console_active) AddLogger(DebugOutputLogger::Instance());
            AddLogger(logger);
            Log("to the console"_s, LogCategory::Info);
            RemoveLogger(logger);
            if (c.console_active) RemoveLogger(DebugOutputLogger::Instance());
        }
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.notice + "to the console\n") << c.requested;
    }
    EXPECT_NE(access((dir / "gone").c_str(), F_OK), 0) << "a link's target was created";
}

TEST(RotatingFileLogger, DefaultDirectoryFileIsNamedAfterTheProgram) {
    TempFolder library;
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting(library.path.c_str());
    {
        auto made = RotatingFileLogger::CreateUsingDefaultDirectory("Larkspindle/Logs"_s);
        ASSERT_TRUE(made.HasValue());
        made.Value()->Log("into the default folder"_s, LogCategory::Info, true);
    }
    // The override is cleared while library is still in scope, so it does not outlast the folder
    // it names.
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting(nullptr);
    // The path is built from the overridden root, the folder passed in and the program's name. The
    // test creates none of the folders below the root itself.
    std::string text =
        ReadText(library / "Application Support/Larkspindle/Logs/core_test_logger_file-log-1.txt");
    // rfind with position 0 can match only at the start of the text, so this is a prefix check.
    EXPECT_EQ(text.rfind("Operating System: ", 0), 0u) << text;
    EXPECT_NE(text.find("| into the default folder\n"), std::string::npos) << text;
}

// DebugOutputLogger writes the bare message even for an error. StdoutLogger puts a red tag before
// errors and warnings but leaves Info plain. Both add a line end only when asked.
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
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // Each call must give the same object, since code that adds the console logger with one
    // Instance() call removes it with another.
    EXPECT_EQ(DebugOutputLogger::Instance(), DebugOutputLogger::Instance());
}

} // namespace
