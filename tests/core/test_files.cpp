/*
 * Runs the file and directory calls against real files made in a TempFolder, so results come from
 * the operating system rather than from mocks. Most tests walk a table whose rows give a path,
 * whether the call fails, and the expected error or value. Errors are compared by type and code,
 * and their debug text is checked separately for the name of the failing call or source file.
 * Opened files and directory iterators are stateful: a read depends on the seek or size query
 * before it, and an iterator's entry may be read only while it has not reached its end. The last
 * test repeats the path calls from four threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/ls_errors.h"
#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "temp_folder.h"

using namespace LS;

namespace {

// Copies the debug text into a std::string, so the tests can search it with find and rfind.
std::string Debug(Error const& e) {
    return e.extra_debug_info;
}

TEST(ReadEntireFile, RegularFilesOnly) {
    TempFolder dir;
    WriteText(dir / "empty", "");
    WriteText(dir / "three", "abc");
    mkdir((dir / "folder").c_str(), 0755);
    // Asserted because without the FIFO the last case would fail as a missing path and prove
    // nothing about FIFOs.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);

    struct Case {
        std::string name;
        bool fails;
        Error expected; // type and code when it fails
        // Three bytes are read into a capacity of 4, one more than the size. An empty file
        // allocates nothing: size 0, capacity 0 and a null data pointer.
        usize size, capacity;
    } const cases[] = {
        {"empty", false, {}, 0, 0},
        {"three", false, {}, 3, 4},
        {"missing", true, CreateLSError(DoesNotExist, ""), 0, 0},
        {"folder", true, CreateLSError(AlreadyAFolder, ""), 0, 0},
        // Not waiting for a writer: a FIFO is refused at once.
        {"fifo", true, CreateLSError(UnknownFileType, ""), 0, 0},
    };
    for (auto const& c : cases) {
        auto const path = dir / c.name;
        auto read = ReadEntireFile(std::string_view(path), "rb", DefaultAllocator());
        // This has to stop the test on a mismatch, since the lines below take either the error or
        // the value and only one of them exists.
        ASSERT_EQ(read.HasError(), c.fails) << c.name;
        if (c.fails) {
            EXPECT_TRUE(read.GetError() == c.expected) << c.name << " " << read.GetError().code;
            EXPECT_NE(Debug(read.GetError()).find("ls_file"), std::string::npos);
        } else {
            EXPECT_EQ(read.Value().size(), c.size) << c.name;
            EXPECT_EQ(read.Value().m_capacity, c.capacity) << c.name;
            if (c.size == 0) {
                EXPECT_EQ(read.Value().data(), nullptr);
            }
        }
    }
    auto three = ReadEntireFile(AP(dir / "three"), "rb", DefaultAllocator());
    ASSERT_FALSE(three.HasError());
    // The length is given explicitly because the result is bytes with a size, not text that must
    // end in a null.
    EXPECT_EQ(std::string((char const*)three.Value().data(), 3), "abc");
}

TEST(OpenFileTest, ModesSeeksSectionsAndErrors) {
    TempFolder dir;
    auto const path = dir / "data.txt";
    {
        auto file = CreateOpenFile(std::string_view(path), "wb");
        ASSERT_FALSE(file.HasError());
        auto written = file.Value().Write("hello world", 11);
        ASSERT_FALSE(written.HasError());
        EXPECT_EQ(written.Value(), 11u);
        EXPECT_FALSE(file.Value().Close().HasError());
    }
    {
        auto file = CreateOpenFile(std::string_view(path), "at");
        ASSERT_FALSE(file.HasError());
        // This block ends without a Close, so the "!" has to reach the disk by the time the file
        // object leaves its scope; ReadText below depends on it.
        ASSERT_FALSE(file.Value().Write("!", 1).HasError());
    }
    EXPECT_EQ(ReadText(path), "hello world!");

    auto file = CreateOpenFile(std::string_view(path), "rb");
    ASSERT_FALSE(file.HasError());
    auto& f = file.Value();
    // Moves off the start on purpose. If GetFileSize kept the position, the read below would give
    // "world"; getting "hello" shows that it leaves the position at 0.
    ASSERT_FALSE(f.FileSeek(6, SEEK_SET).HasError());
    auto size = f.GetFileSize();
    ASSERT_FALSE(size.HasError());
    // 11 bytes from the first write and 1 from the append.
    EXPECT_EQ(size.Value(), 12u);
    char first[5];
    auto got = f.Read(first, sizeof first); // back at the start after the size
    ASSERT_FALSE(got.HasError());
    EXPECT_EQ(std::string(first, got.Value()), "hello");

    // Asks for 100 bytes from offset 6 of a 12-byte file, so the 6 bytes "world!" come back.
    auto section = f.ReadSectionOfFile(6, 100, DefaultAllocator()); // a short read is a success
    ASSERT_FALSE(section.HasError());
    EXPECT_EQ(std::string((char const*)section.Value().data(), section.Value().size()), "world!");
    auto past_end = f.ReadSectionOfFile(50, 8, DefaultAllocator());
    ASSERT_FALSE(past_end.HasError());
    EXPECT_EQ(past_end.Value().size(), 0u);
    // The buffer is sized from the request, not from what the file holds: reading 8 bytes at
    // offset 50 gives size 0 but capacity 8.
    EXPECT_EQ(past_end.Value().m_capacity, 8u);
    auto whole_section = ReadSectionOfFile(std::string_view(path), "rb", 0, 5, DefaultAllocator());
    ASSERT_FALSE(whole_section.HasError());
    EXPECT_EQ(whole_section.Value().size(), 5u);

    // An absolute position below zero is refused by the C library with EINVAL, which must come
    // through unchanged as the error's code.
    auto seek = f.FileSeek(-100, SEEK_SET);
    ASSERT_TRUE(seek.HasError());
    EXPECT_STREQ(seek.GetError().type->CodeTypeId(), "PX");
    EXPECT_EQ(seek.GetError().code, EINVAL);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same idiom is used for the other debug texts.
    EXPECT_EQ(Debug(seek.GetError()).rfind("fseek. File: ", 0), 0u) << Debug(seek.GetError());

    struct Case {
        std::string path;
        char const* mode;
        // With "wb" a missing file would simply be created, so that row uses a missing parent
        // folder to get DoesNotExist. The "q" row uses a file that exists, so only the mode can be
        // at fault.
        Error expected;
    } const failures[] = {
        {dir / "missing", "rb", CreateLSError(DoesNotExist, "")},
        {dir / "no-folder/new", "wb", CreateLSError(DoesNotExist, "")},
        // A folder is a folder whatever the mode (writing would otherwise give EISDIR).
        {dir.path, "rb", CreateLSError(AlreadyAFolder, "")},
        {dir.path, "wb", CreateLSError(AlreadyAFolder, "")},
        {dir.path, "at", CreateLSError(AlreadyAFolder, "")},
        {path, "q", CreateErrnoError(EINVAL, "")},
    };
    for (auto const& c : failures) {
        auto opened = CreateOpenFile(std::string_view(c.path), c.mode);
        ASSERT_TRUE(opened.HasError()) << c.path << " " << c.mode;
        EXPECT_TRUE(opened.GetError() == c.expected) << c.path << " " << opened.GetError().code;
        EXPECT_EQ(Debug(opened.GetError()).rfind("fopen. File: ", 0), 0u);
    }
}

// A write error that the C library only meets when it flushes is reported by Close.
TEST(OpenFileTest, WriteErrorShowsAtClose) {
    TempFolder dir;
    auto file = CreateOpenFile(std::string_view(dir / "limited"), "wb");
    ASSERT_FALSE(file.HasError());
    ASSERT_FALSE(file.Value().Write("0123456789012345678901234567890123456789", 40).HasError()); // buffered
    // Kept so that the process-wide limit can be put back after the one call that needs it.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with EFBIG instead.
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lowered hard limit. With 8 bytes allowed, flushing the 40
    // buffered ones must fail.
    limited.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto closed = file.Value().Close();
    // Limit and signal handler are restored before the first assertion on the result, because a
    // failed ASSERT returns at once and would leave later tests running under the 8-byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(closed.HasError());
    EXPECT_TRUE(closed.GetError() == CreateErrnoError(EFBIG, "")) << closed.GetError().code;
    // Even a failed Close gives up the handle. A C stream must not be used again after fclose,
    // whatever fclose returned.
    EXPECT_EQ(file.Value().file, nullptr);
}

TEST(PathOperations, TypesExistenceDeletionAndTimes) {
    TempFolder dir;
    WriteText(dir / "file", "x");
    mkdir((dir / "folder").c_str(), 0755);
    mkdir((dir / "full").c_str(), 0755);
    WriteText(dir / "full/inner", "x");
    symlink((dir / "folder").c_str(), (dir / "link-to-folder").c_str());

    struct TypeCase {
        std::string path;
        bool fails;
        Error error;
        // The type is that of a link's target, so the link to a folder is a Directory. A device
        // such as /dev/null counts as File.
        FileType type;
        bool exists;
    } const types[] = {
        {dir / "file", false, {}, FileType::File, true},
        {dir / "folder", false, {}, FileType::Directory, true},
        {dir / "link-to-folder", false, {}, FileType::Directory, true},
        {"/dev/null", false, {}, FileType::File, true},
        {dir / "missing", true, CreateLSError(DoesNotExist, ""), {}, false},
        {dir / "file/below", true, CreateErrnoError(ENOTDIR, ""), {}, false},
    };
    for (auto const& c : types) {
        auto type = GetFileType(AP(c.path));
        ASSERT_EQ(type.HasError(), c.fails) << c.path;
        if (c.fails) {
            EXPECT_TRUE(type.GetError() == c.error) << c.path;
        } else {
            EXPECT_EQ(type.Value(), c.type) << c.path;
        }
        auto exists = FileExists(AP(c.path));
        // A missing path is an ordinary answer for FileExists: GetFileType fails with
        // DoesNotExist, while FileExists succeeds with false. Other failures stay errors, as for
        // "file/below", where a plain file stands in the place of a folder and gives ENOTDIR.
        bool const exists_fails = c.fails && !(c.error == DoesNotExist);
        ASSERT_EQ(exists.HasError(), exists_fails) << c.path;
        if (!exists_fails) {
            EXPECT_EQ(exists.Value(), c.exists) << c.path;
        }
    }

    // "full" still holds "inner", and deletion does not recurse, so the folder is refused with
    // ENOTEMPTY.
    auto not_empty = DeleteFile(AP(dir / "full"));
    ASSERT_TRUE(not_empty.HasError());
    EXPECT_TRUE(not_empty.GetError() == CreateErrnoError(ENOTEMPTY, ""));
    EXPECT_EQ(Debug(not_empty.GetError()).rfind("remove. File: ", 0), 0u);
    EXPECT_FALSE(DeleteFile(AP(dir / "folder")).HasError()); // an empty folder goes too
    EXPECT_FALSE(DeleteFile(AP(dir / "file")).HasError());
    EXPECT_TRUE(DeleteFile(AP(dir / "file")).GetError() == DoesNotExist);

    WriteText(dir / "older", "1");
    WriteText(dir / "newer", "2");
    // Each pair is access time, then modification time. Both files share second 1000 and differ
    // only in nanoseconds, so a LastWriteTime that dropped fractions of a second would fail the
    // comparison below.
    timespec const old_times[2] = {{1000, 0}, {1000, 0}};
    timespec const new_times[2] = {{1000, 2000000}, {1000, 2000000}}; // 2 ms later
    utimensat(AT_FDCWD, (dir / "older").c_str(), old_times, 0);
    utimensat(AT_FDCWD, (dir / "newer").c_str(), new_times, 0);
    auto older = LastWriteTime(AP(dir / "older"));
    auto newer = LastWriteTime(AP(dir / "newer"));
    ASSERT_FALSE(older.HasError() || newer.HasError());
    EXPECT_LT(older.Value(), newer.Value());
    EXPECT_TRUE(LastWriteTime(AP(dir / "missing")).GetError() == DoesNotExist);
}

// Runs the iterator to its end and returns the names relative to base, marking folders with a
// trailing "/" and adding ":size" when asked. The operating system promises no order for entries,
// so the names are sorted to be comparable.
std::vector<std::string> Listed(DirectoryIterator& it, std::string const& base, bool sizes = false) {
    std::vector<std::string> names;
    while (!it.reached_end) {
        std::string entry(it.entry.path.data(), it.entry.path.size());
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
        // prefix checked here is what substr cuts off below: base and one "/".
        EXPECT_EQ(entry.rfind(base + "/", 0), 0u) << entry;
        std::string name = entry.substr(base.size() + 1);
        if (it.entry.type == FileType::Directory) name += "/";
        if (sizes) name += ":" + std::to_string(it.entry.file_size);
        names.push_back(name);
        EXPECT_FALSE(it.Increment().HasError());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryListing, FlatPatterns) {
    TempFolder dir;
    WriteText(dir / "a.txt", "12");
    WriteText(dir / "b.dat", "1");
    WriteText(dir / "c", "");
    mkdir((dir / "sub.txt").c_str(), 0755);
    // A relative target is resolved from the link's own folder. Listed adds no "/" to the link, as
    // its type is not Directory.
    symlink("a.txt", (dir / "link.txt").c_str());

    struct Case {
        char const* pattern;
        // Patterns match the whole name and apply to folders too, so "sub.txt/" is found by
        // "*.txt". The empty pattern matches nothing.
        std::vector<std::string> names;
    } const cases[] = {
        {"*", {"a.txt", "b.dat", "c", "link.txt", "sub.txt/"}},
        {"*.txt", {"a.txt", "link.txt", "sub.txt/"}},
        {"?", {"c"}},
        {"", {}},
    };
    for (auto const& c : cases) {
        auto it = DirectoryIterator::Create(AP(dir.path), FromNullTerminated(c.pattern), false);
        ASSERT_FALSE(it.HasError()) << c.pattern;
        EXPECT_EQ(Listed(it.Value(), dir.path), c.names) << c.pattern;
    }
    // Sizes survive the move of the iterator into the result.
    auto sized = DirectoryIterator::Create(AP(dir.path), "?.*"_s, true);
    ASSERT_FALSE(sized.HasError());
    // "?.*" wants exactly one character before the dot, which leaves out "c", "link.txt" and
    // "sub.txt".
    EXPECT_EQ(Listed(sized.Value(), dir.path, true), (std::vector<std::string>{"a.txt:2", "b.dat:1"}));

    TempFolder empty;
    auto none = DirectoryIterator::Create(AP(empty.path), "*"_s, false);
    ASSERT_FALSE(none.HasError());
    // With nothing to list, Create itself succeeds already at the end, so callers must check
    // reached_end before the first use of entry.
    EXPECT_TRUE(none.Value().reached_end);

    auto missing = DirectoryIterator::Create(AP(dir / "missing"), "*"_s, false);
    ASSERT_TRUE(missing.HasError());
    EXPECT_TRUE(missing.GetError() == DoesNotExist);
    EXPECT_EQ(Debug(missing.GetError()).rfind("opendir. File: ", 0), 0u);

    // The root folder's entries are "/" and the name, with no doubled separator.
    auto root = DirectoryIterator::Create("/"_ap, "tmp"_s, false);
    ASSERT_FALSE(root.HasError());
    ASSERT_FALSE(root.Value().reached_end);
    EXPECT_EQ(std::string(root.Value().entry.path.data(), root.Value().entry.path.size()), "/tmp");
}

TEST(DirectoryListing, RecursiveDepthFirst) {
    TempFolder dir;
    mkdir((dir / "a").c_str(), 0755);
    WriteText(dir / "a/x.txt", "xx");
    WriteText(dir / "a/y.dat", "y");
    mkdir((dir / "a/deeper").c_str(), 0755);
    WriteText(dir / "a/deeper/z.txt", "zzz");
    mkdir((dir / "empty").c_str(), 0755);
    WriteText(dir / "b.txt", "b");
    symlink((dir / "a").c_str(), (dir / "loop").c_str()); // a link is listed, never entered

    auto it = RecursiveDirectoryIterator::Create(AP(dir.path), "*.txt"_s, true);
    ASSERT_FALSE(it.HasError());
    std::vector<std::string> order;
    auto& r = it.Value();
    while (!r.AtEnd()) {
        auto const& e = r.Entry();
        std::string name = std::string(e.path.data(), e.path.size()).substr(dir.path.size() + 1);
        // Only files get a size in their name; folders are recorded by path alone.
        if (e.type == FileType::File) name += ":" + std::to_string(e.file_size);
        order.push_back(name);
        ASSERT_FALSE(r.Increment().HasError());
    }
    // Every folder comes before what it holds, and what it holds before its next sibling.
    auto const pos = [&](std::string const& name) {
        // A name that is not found gives order.size(), a position after all the real ones.
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Folders appear whatever the pattern, because the walk goes through them, while other entries
    // must match "*.txt". So "a" and "empty" are here, but "a/y.dat" and the link "loop" are not.
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "a/deeper", "a/deeper/z.txt:3", "a/x.txt:2", "b.txt:1",
                                                "empty"}));
    EXPECT_LT(pos("a"), pos("a/x.txt:2"));
    EXPECT_LT(pos("a"), pos("a/deeper"));
    EXPECT_LT(pos("a/deeper"), pos("a/deeper/z.txt:3"));
    for (auto const& inside : {"a/x.txt:2", "a/deeper", "a/deeper/z.txt:3"}) {
        auto const p = pos(inside);
        // The order of siblings is open, so this checks only that the contents of "a" lie on the
        // same side of a sibling as "a" itself. The order a, b.txt, a/x.txt fails: "a" is before
        // b.txt but a/x.txt is not.
        EXPECT_TRUE((p < pos("b.txt:1")) == (pos("a") < pos("b.txt:1"))) << inside;
        EXPECT_TRUE((p < pos("empty")) == (pos("a") < pos("empty"))) << inside;
    }

    TempFolder empty;
    auto none = RecursiveDirectoryIterator::Create(AP(empty.path), "*"_s, false);
    ASSERT_FALSE(none.HasError());
    EXPECT_TRUE(none.Value().AtEnd());
}

// The path calls use only the calling thread's temporary allocator; any thread may run them.
TEST(PathOperations, FromManyThreads) {
    TempFolder dir;
    std::vector<std::thread> threads;
    // Sized before the threads start, one slot for each, so they count without a lock and no
    // element moves under them. The paths are separate too, t0 to t3.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::string const path = dir / ("t" + std::to_string(t));
            for (int i = 0; i < 50; ++i) {
                auto f = CreateOpenFile(std::string_view(path), "wb");
                // The chain stops at its first failure, so a round adds at most one here and Write
                // is not tried on a file that did not open.
                if (f.HasError() || f.Value().Write("x", 1).HasError() || f.Value().Close().HasError())
                    ++failures[t];
                auto type = GetFileType(AP(path));
                if (type.HasError() || type.Value() != FileType::File) ++failures[t];
                if (DeleteFile(AP(path)).HasError()) ++failures[t];
            }
        });
    // The counts may be read only after the joins.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
