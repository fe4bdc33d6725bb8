/*
 * Runs the file services on real folders and checks both the returned outcome and what is left on
 * disk. The move, copy and folder deletion tests compare text snapshots from Describe, so a
 * changed name, content or link target shows up as a differing string. Moves are driven by one
 * table that is run on one file system, across two, and with atomic renames reported as
 * unsupported. Injected faults, folder roots, registered loggers and TMPDIR outlive a single call,
 * so the tests that alter them put them back before they end, through guard objects or by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/ls_errors.h"
#include "core/ls_filesystem.h"
#include "core/ls_logger.h"
#include "core/ls_loggers.h"
#include "platform/file_manager.h"
#include "platform/known_folders.h"
#include "temp_folder.h"

using namespace LS;
namespace fs = std::filesystem;

namespace {

// What stands at a path, as one comparable text: files with their content, links with their
// target, folders with what they hold.
std::string Describe(std::string const& path) {
    // lstat looks at the link itself, where stat would describe its target and report a dangling
    // link as absent. Any failure of lstat counts as "absent", not just a missing item.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "absent";
    // Links must be handled before folders: they are never entered, so a link that points back up
    // the tree cannot make the recursion endless.
    if (S_ISLNK(st.st_mode)) return "link->" + fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) return "file:" + ReadText(path);
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so without the sort two equal folders
    // could yield different texts.
    std::sort(names.begin(), names.end());
    std::string text = "folder{";
    // The folder from MakeSource becomes
    // "folder{deep=folder{leaf=file:leaf;};inner.txt=file:source;link=link->inner.txt;}". The path
    // of the described item itself is not part of the text, which is why a source can be compared
    // with its destination.
    for (auto const& name : names)
        text += name + "=" + Describe(path + "/" + name) + ";";
    return text + "}";
}

// Lists one level only, hidden names included, so a leftover staging item beside the destination
// is seen whatever it is called.
std::vector<std::string> Names(std::string const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The folder form has a nested folder, files at two levels and a link, so a move or copy that
// drops or follows one of them changes the snapshot. The link's target is relative and so reads
// the same wherever the tree ends up.
void MakeSource(std::string const& path, bool folder) {
    if (!folder) return WriteText(path, "source");
    fs::create_directories(path + "/deep");
    WriteText(path + "/inner.txt", "source");
    WriteText(path + "/deep/leaf", "leaf");
    fs::create_symlink("inner.txt", path + "/link");
}

enum class Dest { Absent, File, EmptyFolder, FullFolder };

// The parent folder must exist already, since create_directory makes a single level. The "old"
// content differs from the "source" that MakeSource writes, so a replaced file can be told from a
// kept one.
void MakeDestination(std::string const& path, Dest kind) {
    switch (kind) {
    case Dest::Absent:
        break;
    case Dest::File:
        WriteText(path, "old");
        break;
    case Dest::EmptyFolder:
        fs::create_directory(path);
        break;
    case Dest::FullFolder:
        fs::create_directory(path);
        WriteText(path + "/keep.txt", "old");
        break;
    }
}

// Indexed by the number of a Dest value, so the order must follow that enum; a new kind needs a
// name here as well.
char const* k_dest_names[] = {"absent", "file", "empty folder", "full folder"};
// Indexed by the number of the mode in the same way. The names are used in failure messages only,
// so a wrong order would mislead the reader but change no result.
char const* k_mode_names[] = {"Skip", "Overwrite", "Fail"};

// Moved means the source is gone and the destination equals it. Left is a success that changes
// nothing, as Skip gives for an occupied destination. Failed returns an error and also changes
// nothing.
enum class Result { Moved, Left, Failed };

struct MoveCase {
    Dest dest;
    ExistingDestinationHandling mode;
    Result outcome;
    // A raw errno number; the check passes it through CreateErrnoError, so it is compared in the
    // same form in which errno failures are reported. It is 0 and unread in rows that succeed.
    int errno_value; // when it fails
};

// Four destinations times three modes give twelve rows. A free destination takes the item in all
// three modes. Overwrite replaces a file or an empty folder but refuses a full one with ENOTEMPTY,
// so it never discards a folder's content; Fail gives EEXIST for anything that is there.
MoveCase const k_move_cases[] = {
    {Dest::Absent, ExistingDestinationHandling::Skip, Result::Moved, 0},
    {Dest::Absent, ExistingDestinationHandling::Overwrite, Result::Moved, 0},
    {Dest::Absent, ExistingDestinationHandling::Fail, Result::Moved, 0},
    {Dest::File, ExistingDestinationHandling::Skip, Result::Left, 0},
    {Dest::File, ExistingDestinationHandling::Overwrite, Result::Moved, 0},
    {Dest::File, ExistingDestinationHandling::Fail, Result::Failed, EEXIST},
    {Dest::EmptyFolder, ExistingDestinationHandling::Skip, Result::Left, 0},
    {Dest::EmptyFolder, ExistingDestinationHandling::Overwrite, Result::Moved, 0},
    {Dest::EmptyFolder, ExistingDestinationHandling::Fail, Result::Failed, EEXIST},
    {Dest::FullFolder, ExistingDestinationHandling::Skip, Result::Left, 0},
    {Dest::FullFolder, ExistingDestinationHandling::Overwrite, Result::Failed, ENOTEMPTY},
    {Dest::FullFolder, ExistingDestinationHandling::Fail, Result::Failed, EEXIST},
};

// Runs the whole table with the sources under source_parent and the destinations in the build
// folder, and checks the outcome and everything left on disk.
void RunMoveTable(std::string const& source_parent) {
    // File and folder sources share the same rows, so a folder may replace a file and a file may
    // replace an empty folder under Overwrite.
    for (bool folder_source : {false, true}) {
        for (auto const& c : k_move_cases) {
            std::string const label = std::string(folder_source ? "folder" : "file") + " onto " +
                                      k_dest_names[(int)c.dest] + " with " + k_mode_names[(int)c.mode] +
                                      " from " + source_parent;
            // Each row gets fresh folders, so what one case leaves behind cannot affect the next.
            // Source and destination have separate parents, which lets them lie on different file
            // systems.
            TempFolder source_dir(source_parent), dest_dir;
            std::string const from = source_dir / "src", to = dest_dir / "dst";
            MakeSource(from, folder_source);
            MakeDestination(to, c.dest);
            // Both snapshots must be taken before the move, as afterwards there is nothing left to
            // compare with.
            std::string const source_before = Describe(from), dest_before = Describe(to);

            auto moved = MoveFile(AP(from), AP(to), c.mode);
            // ASSERT returns from this helper, which must therefore return void, and ends the rest
            // of the table. It also keeps GetError below from being called on a move that
            // succeeded.
            ASSERT_EQ(moved.HasError(), c.outcome == Result::Failed) << label;
            if (c.outcome == Result::Failed) {
                EXPECT_TRUE(moved.GetError() == CreateErrnoError(c.errno_value, ""))
                    << label << ": " << moved.GetError().code;
            }
            if (c.outcome == Result::Moved) {
                EXPECT_EQ(Describe(from), "absent") << label;
                EXPECT_EQ(Describe(to), source_before) << label;
            } else {
                // Skipped or refused: nothing moved, nothing lost.
                EXPECT_EQ(Describe(from), source_before) << label;
                EXPECT_EQ(Describe(to), dest_before) << label;
            }
            // No staging copies stay behind on either side.
            EXPECT_EQ(Names(dest_dir.path), c.dest == Dest::Absent && c.outcome != Result::Moved
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{"dst"})
                << label;
        }
    }
}

// Equal device numbers mean one file system. If either path cannot be examined the answer is
// false, so the callers run their test and do not skip it.
bool SameFileSystem(std::string const& a, std::string const& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The injected fault is not tied to a scope, so without this a test that returns early from an
// ASSERT would leave it active for the tests that follow.
struct FaultGuard {
    ~FaultGuard() { Platform::FileManager::InjectFaultForTesting(Platform::FileManager::Fault::None, 0); }
};

TEST(MoveFileTable, SameFileSystem) {
    // Source and destination parents are both under the build folder here, so a plain rename can
    // do the move.
    RunMoveTable(NIMBRA_TEST_TMP);
}

TEST(MoveFileTable, AcrossFileSystems) {
    if (SameFileSystem("/dev/shm", NIMBRA_TEST_TMP))
        GTEST_SKIP()
            << "/dev/shm and the build folder are one file system here; the copy path is not reached";
    // rename cannot cross file systems and fails with EXDEV, so each row that ends in Moved has to
    // copy the item and then remove the source.
    RunMoveTable("/dev/shm");
}

// Where the file system has no atomic no-replace or exchange renames, the same rules hold.
TEST(MoveFileTable, WithoutAtomicRenames) {
    // Declared before the fault is injected, so the fault is cleared however the test ends.
    // RunMoveTable sets no fault of its own, and the expected results are the same twelve rows.
    FaultGuard guard;
    Platform::FileManager::InjectFaultForTesting(Platform::FileManager::Fault::AtomicRenameUnsupported,
                                                 EINVAL);
    RunMoveTable(NIMBRA_TEST_TMP);
}

// Failures in the middle of a move across file systems: the source survives every one of them.
TEST(MoveFileTable, FailedCopyAcrossFileSystemsLosesNothing) {
    if (SameFileSystem("/dev/shm", NIMBRA_TEST_TMP))
        GTEST_SKIP()
            << "/dev/shm and the build folder are one file system here; the copy path is not reached";
    using Platform::FileManager::Fault;
    // The two faults sit on either side of the point where the copy takes its final place. A
    // failed CopyData leaves the destination as it was; a failed RemoveSource comes after that
    // point, so the item then exists twice and the move still reports an error.
    struct Case {
        Fault fault;
        Dest dest;
        ExistingDestinationHandling mode;
        bool copy_in_place; // the destination holds the complete copy afterwards
    } const cases[] = {
        {Fault::CopyData, Dest::Absent, ExistingDestinationHandling::Fail, false},
        {Fault::CopyData, Dest::File, ExistingDestinationHandling::Overwrite, false},
        {Fault::RemoveSource, Dest::Absent, ExistingDestinationHandling::Fail, true},
        {Fault::RemoveSource, Dest::File, ExistingDestinationHandling::Overwrite, true},
    };
    FaultGuard guard;
    for (bool folder_source : {false, true}) {
        for (auto const& c : cases) {
            TempFolder source_dir("/dev/shm"), dest_dir;
            std::string const from = source_dir / "src", to = dest_dir / "dst";
            MakeSource(from, folder_source);
            MakeDestination(to, c.dest);
            std::string const source_before = Describe(from), dest_before = Describe(to);
            // Set again in each pass because the fault differs by row, and only after the source
            // and destination have been built.
            Platform::FileManager::InjectFaultForTesting(c.fault, EIO);
            auto moved = MoveFile(AP(from), AP(to), c.mode);
            ASSERT_TRUE(moved.HasError()) << (int)c.fault;
            EXPECT_TRUE(moved.GetError() == CreateErrnoError(EIO, ""));
            EXPECT_EQ(Describe(from), source_before);
            // For a file under Overwrite, a CopyData failure must leave "old" in place, which
            // means the old file may not be removed until the copy is complete. After a
            // RemoveSource failure the new content is there instead.
            EXPECT_EQ(Describe(to), c.copy_in_place ? source_before : dest_before);
            // Only a failed copy to a free destination leaves the folder empty. In the other rows
            // there is exactly one entry, so a partial copy under another name would be counted.
            EXPECT_EQ(Names(dest_dir.path).size(), c.dest == Dest::Absent && !c.copy_in_place ? 0u : 1u);
        }
    }
}

// Overwrite may not clear the destination before the source is known to exist, or a mistyped
// source would cost the user the old file.
TEST(MoveFileTable, OverwriteWithMissingSourceKeepsTheDestination) {
    TempFolder dir;
    WriteText(dir / "dst", "old");
    auto moved = MoveFile(AP(dir / "missing"), AP(dir / "dst"), ExistingDestinationHandling::Overwrite);
    ASSERT_TRUE(moved.HasError());
    EXPECT_TRUE(moved.GetError() == DoesNotExist);
    EXPECT_EQ(ReadText(dir / "dst"), "old");
}

TEST(CopyFileTest, ExistingDestinationsAndTrees) {
    // Unlike MoveFile, CopyFile does not replace an existing file even with Overwrite: it fails
    // with EEXIST and "old" stays. Fail reports the library's own AlreadyExists instead, so the
    // two refusals carry different expected errors, and Skip succeeds without copying.
    struct Case {
        bool existing;
        ExistingDestinationHandling mode;
        bool fails;
        Error error;
        bool copied;
    } const cases[] = {
        {false, ExistingDestinationHandling::Skip, false, {}, true},
        {false, ExistingDestinationHandling::Overwrite, false, {}, true},
        {false, ExistingDestinationHandling::Fail, false, {}, true},
        {true, ExistingDestinationHandling::Skip, false, {}, false},
        {true, ExistingDestinationHandling::Fail, true, CreateLSError(AlreadyExists, ""), false},
        {true, ExistingDestinationHandling::Overwrite, true, CreateErrnoError(EEXIST, ""), false},
    };
    for (bool folder_source : {false, true}) {
        for (auto const& c : cases) {
            TempFolder dir;
            MakeSource(dir / "src", folder_source);
            // The existing destination is a file for both kinds of source, which is why a refused
            // or skipped copy must read "file:old" below.
            if (c.existing) WriteText(dir / "dst", "old");
            std::string const source_before = Describe(dir / "src");
            auto copied = CopyFile(AP(dir / "src"), AP(dir / "dst"), c.mode);
            ASSERT_EQ(copied.HasError(), c.fails) << k_mode_names[(int)c.mode];
            if (c.fails) {
                EXPECT_TRUE(copied.GetError() == c.error) << copied.GetError().code;
            }
            EXPECT_EQ(Describe(dir / "src"), source_before);
            EXPECT_EQ(Describe(dir / "dst"), c.copied ? source_before : "file:old");
        }
    }
}

// A tree as deep as paths allow is copied whole (each level must cost the stack little).
TEST(CopyFileTest, TreeAsDeepAsPathsAllow) {
    TempFolder dir;
    std::string deepest = dir / "src";
    ASSERT_EQ(mkdir(deepest.c_str(), 0755), 0);
    // Each pass adds two characters and the loop ends at a length of 3992 or 3993. With "/leaf"
    // that makes at most 3998, below Linux's PATH_MAX of 4096. "src" and "dst" are equally long,
    // so the copied paths fit too.
    while (deepest.size() + 8 < 4000) {
        deepest += "/d";
        ASSERT_EQ(mkdir(deepest.c_str(), 0755), 0);
    }
    WriteText(deepest + "/leaf", "deep");
    ASSERT_FALSE(CopyFile(AP(dir / "src"), AP(dir / "dst"), ExistingDestinationHandling::Fail).HasError());
    // The division binds before the plus, so this is the path of "dst" followed by the part of
    // deepest that comes after "src".
    std::string const copied = dir / "dst" + deepest.substr((dir / "src").size());
    EXPECT_EQ(ReadText(copied + "/leaf"), "deep");
}

// The canary items stand outside the doomed folder and are reached from it only through links. If
// deletion followed one, the canary snapshot or the egg file would change.
TEST(DeleteDirectoryTest, NeverFollowsLinksOut) {
    TempFolder dir;
    fs::create_directories(dir / "canary/inside");
    WriteText(dir / "canary/inside/egg", "alive");
    WriteText(dir / "canary-file", "alive");
    std::string const canary_before = Describe(dir / "canary");

    fs::create_directories(dir / "doomed/sub");
    WriteText(dir / "doomed/a", "x");
    fs::create_directory_symlink(dir / "canary", dir / "doomed/to-canary");
    fs::create_symlink(dir / "canary-file", dir / "doomed/sub/to-file");
    // A dangling link has no target to examine, so deletion has to work on the link itself;
    // otherwise it would fail here and leave the parent folder non-empty.
    fs::create_symlink(dir / "nowhere", dir / "doomed/sub/dangling");
    ASSERT_FALSE(DeleteDirectory(AP(dir / "doomed")).HasError());
    EXPECT_EQ(Describe(dir / "doomed"), "absent");
    EXPECT_EQ(Describe(dir / "canary"), canary_before);
    EXPECT_EQ(ReadText(dir / "canary-file"), "alive");

    // A link given as the folder itself is removed, not what it points to.
    fs::create_directory_symlink(dir / "canary", dir / "link-itself");
    ASSERT_FALSE(DeleteDirectory(AP(dir / "link-itself")).HasError());
    EXPECT_EQ(Describe(dir / "link-itself"), "absent");
    EXPECT_EQ(Describe(dir / "canary"), canary_before);

    auto missing = DeleteDirectory(AP(dir / "missing"));
    ASSERT_TRUE(missing.HasError());
    EXPECT_TRUE(missing.GetError() == DoesNotExist);

    WriteText(dir / "plain", "x");
    fs::create_directories(dir / "tree/x");
    EXPECT_FALSE(DeleteAny(AP(dir / "plain")).HasError());
    EXPECT_FALSE(DeleteAny(AP(dir / "tree")).HasError());
    EXPECT_EQ(Describe(dir / "plain") + Describe(dir / "tree"), "absentabsent");
    // The file was deleted a few lines above, so a second deletion of the same path has to report
    // that it is gone and not succeed silently.
    EXPECT_TRUE(DeleteAny(AP(dir / "plain")).GetError() == DoesNotExist);
}

// FileExistsAsType tells three failures apart: the item is missing, it is of the other type, or it
// is neither. A link to a folder falls in the last group, as the link is not followed.
TEST(FileTypesAndFolders, ExistsAsTypeAndCreateDirectory) {
    TempFolder dir;
    WriteText(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    struct Case {
        std::string path;
        FileType asked;
        bool fails;
        Error error;
    } const cases[] = {
        {dir / "file", FileType::File, false, {}},
        {dir / "file", FileType::Directory, true, CreateLSError(AlreadyAFile, "")},
        {dir / "folder", FileType::Directory, false, {}},
        {dir / "folder", FileType::File, true, CreateLSError(AlreadyAFolder, "")},
        {dir / "link", FileType::Directory, true, CreateLSError(UnknownFileType, "")},
        {dir / "missing", FileType::Directory, true, CreateLSError(DoesNotExist, "")},
    };
    for (auto const& c : cases) {
        auto checked = FileExistsAsType(c.asked, AP(c.path));
        ASSERT_EQ(checked.HasError(), c.fails) << c.path;
        if (c.fails) {
            EXPECT_TRUE(checked.GetError() == c.error) << c.path << " " << checked.GetError().code;
        }
    }

    auto existing = CreateDirectory(AP(dir / "folder"));
    ASSERT_FALSE(existing.HasError());
    // The value tells whether something was made: false for a folder that was already there, true
    // for "b/c", whose missing parent is created as well.
    EXPECT_FALSE(existing.Value());
    auto nested = CreateDirectory(AP(dir / "folder/b/c"));
    ASSERT_FALSE(nested.HasError());
    EXPECT_TRUE(nested.Value());
    EXPECT_TRUE(fs::is_directory(dir / "folder/b/c"));
    // An existing file at the path itself gives EEXIST, while a file in the place of a parent
    // gives ENOTDIR.
    auto on_file = CreateDirectory(AP(dir / "file"));
    ASSERT_TRUE(on_file.HasError());
    EXPECT_TRUE(on_file.GetError() == CreateErrnoError(EEXIST, ""));
    auto below_file = CreateDirectory(AP(dir / "file/sub"));
    ASSERT_TRUE(below_file.HasError());
    EXPECT_TRUE(below_file.GetError() == CreateErrnoError(ENOTDIR, ""));
}

// Keeps each message with its category in order of arrival. The text is copied into a string
// because a Span does not own its characters. The final flag is ignored.
struct CapturingLogger : Logger {
    std::vector<std::pair<LogCategory, std::string>> lines;
    void Log(Span<char const> message, LogCategory category, bool) override {
        lines.emplace_back(category, std::string(message.data(), message.size()));
    }
};

// Drops both overrides at the end of the scope, so later tests do not look into a sandbox that has
// been deleted.
struct RootsGuard {
    ~RootsGuard() {
        Platform::KnownFolders::SetUserHomeForTesting(nullptr);
        Platform::KnownFolders::SetAllUsersLibraryRootForTesting(nullptr);
    }
};

// An error becomes the word "error", so a failed call shows as an ordinary mismatch and Value is
// never read from an outcome that holds none.
std::string Text(Outcome<DynamicAbsolutePath> const& path) {
    return path.HasError() ? "error" : std::string(path.Value().data(), path.Value().size());
}

TEST(KnownDirectoryTest, UserFoldersWithAndWithoutUserDirsFile) {
    RootsGuard guard;
    TempFolder sandbox;
    std::string const home = sandbox / "home";
    fs::create_directories(home);
    Platform::KnownFolders::SetUserHomeForTesting(home.c_str());

    // Without a user-dirs file the folders are named ones in the home folder, made when missing.
    struct Case {
        KnownDirectories kind;
        char const* sub_path;
        std::string expected;
    } const plain[] = {
        {KnownDirectories::Downloads, "", home + "/Downloads"},
        {KnownDirectories::Documents, "notes", home + "/Documents/notes"},
        {KnownDirectories::LegacyPluginSettings, "X", home + "/Music/Audio Music Apps/Plug-In Settings/X"},
        {KnownDirectories::UserApplicationSupport, "app/data", home + "/.local/share/app/data"},
    };
    for (auto const& c : plain) {
        // The call also creates the folder, parents included: only the home folder exists before
        // this loop, yet the nested paths must be folders afterwards.
        auto path = KnownDirectory(c.kind, FromNullTerminated(c.sub_path));
        EXPECT_EQ(Text(path), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }

    // Written only now because the loop above relies on the file being absent. The second round
    // also shows that the file is read again and not remembered from the first.
    fs::create_directories(home + "/.config");
    // The lines cover a comment, $HOME, leading spaces, an absolute path, an unquoted relative
    // path and an escaped quote. The music line gives "elsewhere/Tunes", to which
    // LegacyPluginSettings adds "Audio Music Apps/Plug-In Settings". The relative documents line
    // is not used, so Documents stays in the home folder.
    WriteText(home + "/.config/user-dirs.dirs", "# written by a test\n"
                                                "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n"
                                                "  XDG_MUSIC_DIR=\"" +
                                                    sandbox.path +
                                                    "/elsewhere/Tunes\"\n"
                                                    "XDG_DOCUMENTS_DIR=relative/ignored\n"
                                                    "XDG_DESKTOP_DIR=\"$HOME/Desk\\\"top\"\n");
    Case const configured[] = {
        {KnownDirectories::Downloads, "", home + "/Fetched Files"},
        {KnownDirectories::LegacyPluginSettings, "",
         sandbox.path + "/elsewhere/Tunes/Audio Music Apps/Plug-In Settings"},
        {KnownDirectories::Documents, "", home + "/Documents"}, // an unusable line falls back
    };
    for (auto const& c : configured) {
        auto path = KnownDirectory(c.kind, FromNullTerminated(c.sub_path));
        EXPECT_EQ(Text(path), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }

    // A home folder path that cannot be a folder makes a clear error, not a crash.
    WriteText(sandbox / "not-a-folder", "x");
    Platform::KnownFolders::SetUserHomeForTesting((sandbox / "not-a-folder").c_str());
    // Downloads would have to be made below a regular file, which the system refuses with ENOTDIR.
    auto failed = KnownDirectory(KnownDirectories::Downloads, {});
    ASSERT_TRUE(failed.HasError());
    EXPECT_TRUE(failed.GetError() == CreateErrnoError(ENOTDIR, ""));
}

TEST(KnownDirectoryTest, AllUsersFoldersAreStickyAndLeaveTheBase) {
    RootsGuard guard;
    TempFolder sandbox;
    std::string const library = sandbox / "Library";
    std::string const base = library + "/Application Support";
    fs::create_directories(base);
    // A mode unlike 01777, so that opening up the base folder by mistake shows in the checks
    // below.
    chmod(base.c_str(), 0750);
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting(library.c_str());

    for (auto kind : {KnownDirectories::AllUsersSettings, KnownDirectories::AllUsersApplicationSupport}) {
        auto path = KnownDirectory(kind, "Larkspindle/Nimbra/Settings"_s);
        EXPECT_EQ(Text(path), base + "/Larkspindle/Nimbra/Settings");
        struct stat st;
        ASSERT_EQ(stat((base + "/Larkspindle/Nimbra/Settings").c_str(), &st), 0);
        // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits.
        // 01777 lets all users add files, while the sticky bit stops them from deleting or
        // renaming those of others.
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        ASSERT_EQ(stat((base + "/Larkspindle").c_str(), &st), 0);
        EXPECT_NE(st.st_mode & 07777, 01777u); // only the last folder is opened up

        // An empty sub path and a lone slash both name the base itself. The last folder of the
        // path is normally the one opened up, so without a special case the base would be.
        for (char const* empty : {"", "/"}) {
            auto base_only = KnownDirectory(kind, FromNullTerminated(empty));
            EXPECT_EQ(Text(base_only), base);
            ASSERT_EQ(stat(base.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0750u) << "the base folder's mode must stay";
        }
    }
    // The folder's parts have 8, 6, 9 and 4 characters, 27 together. With a file name given only
    // those 27 are compared; without one the size must be exactly 27.
    EXPECT_EQ(std::string(BestDirectoryForVST(32, "nimbra32.dll"_s).Text().data(), 27),
              "/Library/Audio/Plug-ins/VST");
    EXPECT_EQ(BestDirectoryForVST(64, {}).size(), 27u);
}

// Root may change any mode, so the refused chmod is injected.
TEST(KnownDirectoryTest, RefusedModeChangeIsLoggedAndSucceeds) {
    RootsGuard guard;
    TempFolder sandbox;
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting((sandbox / "Library").c_str());
    auto logger = MakeShared<CapturingLogger>(DefaultAllocator());
    AddLogger(logger);
    FaultGuard faults;
    // Injected just before the call, with the logger already registered, so the refused chmod is
    // both provoked and recorded.
    Platform::FileManager::InjectFaultForTesting(Platform::FileManager::Fault::SetPermissions, EPERM);
    auto path = KnownDirectory(KnownDirectories::AllUsersApplicationSupport, "Larkspindle/Nimbra/Presets"_s);
    // Removed before the checks, since an ASSERT that returns early would otherwise leave the
    // logger registered for later tests.
    RemoveLogger(logger);
    std::string const expected = sandbox / "Library/Application Support/Larkspindle/Nimbra/Presets";
    EXPECT_EQ(Text(path), expected);
    // Exactly one line is expected: the failure is reported once, and the folder's path is still
    // returned as a success.
    ASSERT_EQ(logger->lines.size(), 1u);
    EXPECT_EQ(logger->lines[0].first, LogCategory::Error);
    EXPECT_EQ(logger->lines[0].second.rfind("chmod failed for " + expected + ", ", 0), 0u)
        << logger->lines[0].second;
    EXPECT_NE(logger->lines[0].second.find(strerror(EPERM)), std::string::npos);
}

TEST(ProcessFolders, TemporaryFolderAndExecutableName) {
    TempFolder dir;
    char const* old = std::getenv("TMPDIR");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    std::string const saved = old ? old : "";
    // The trailing slash is added on purpose: the result has to come back without it.
    setenv("TMPDIR", (dir.path + "/").c_str(), 1);
    auto temporary = TemporaryDirectory();
    setenv("TMPDIR", "relative", 1); // not absolute: ignored
    auto fallback = TemporaryDirectory();
    // The environment is restored before the checks run. A variable that was unset is removed
    // again, as an empty value would not be the same state.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(Text(temporary), dir.path);
    EXPECT_EQ(Text(fallback), "/tmp");

    auto name = NameOfRunningExecutableOrLibrary();
    ASSERT_FALSE(name.HasError());
    // This is the name of the test program itself, so renaming the build target means changing it
    // here.
    EXPECT_EQ(std::string(name.Value().data(), name.Value().size()), "core_test_file_services");
}

// Each failure names the call that made it: its note, the file of the service and a line there,
// never the error-domain code's own place.
TEST(FileServiceErrors, CarryTheirNoteFileAndLine) {
    RootsGuard guard;
    TempFolder dir;
    WriteText(dir / "file", "x");
    WriteText(dir / "other", "y");
    fs::create_directories(dir / "full/inner");
    std::string const missing = dir / "missing";
    // The calls run while the array is filled, from top to bottom, against one shared folder. That
    // works because each of them is expected to fail and leave the files as they are for the rows
    // below.
    struct Case {
        char const* label;
        Error error;
        Error expected;
        // Goes into the regular expression unescaped, so a note with characters such as a dot or
        // bracket would change what is matched.
        char const* note;
    } const cases[] = {
        {"MoveFile Fail onto a file",
         MoveFile(AP(dir / "file"), AP(dir / "other"), ExistingDestinationHandling::Fail).GetError(),
         CreateErrnoError(EEXIST, ""), ""},
        {"MoveFile of a missing source",
         MoveFile(AP(missing), AP(dir / "new"), ExistingDestinationHandling::Fail).GetError(),
         CreateLSError(DoesNotExist, ""), ""},
        {"MoveFile Overwrite onto a full folder",
         MoveFile(AP(dir / "file"), AP(dir / "full"), ExistingDestinationHandling::Overwrite).GetError(),
         CreateErrnoError(ENOTEMPTY, ""), "remove"},
        {"CopyFile of a missing source",
         CopyFile(AP(missing), AP(dir / "new"), ExistingDestinationHandling::Fail).GetError(),
         CreateLSError(DoesNotExist, ""), ""},
        {"CopyFile Overwrite onto a file",
         CopyFile(AP(dir / "file"), AP(dir / "other"), ExistingDestinationHandling::Overwrite).GetError(),
         CreateErrnoError(EEXIST, ""), ""},
        {"DeleteDirectory of a missing folder", DeleteDirectory(AP(missing)).GetError(),
         CreateLSError(DoesNotExist, ""), ""},
        {"CreateDirectory below a file", CreateDirectory(AP(dir / "file/sub")).GetError(),
         CreateErrnoError(ENOTDIR, ""), ""},
        {"FileExistsAsType of a missing path", FileExistsAsType(FileType::File, AP(missing)).GetError(),
         CreateLSError(DoesNotExist, ""), "attributesOfItemAtPath"},
        {"KnownDirectory with a home that is a file",
         [&] {
             // The override has to be set right before the call, and the lambda allows that inside
             // the list. It is the last row, so no other row runs with this home folder.
             Platform::KnownFolders::SetUserHomeForTesting((dir / "file").c_str());
             return KnownDirectory(KnownDirectories::Downloads, {}).GetError();
         }(),
         CreateErrnoError(ENOTDIR, ""), ""},
    };
    for (auto const& c : cases) {
        EXPECT_TRUE(c.error == c.expected) << c.label << ": " << c.error.code;
        // Building a std::string from a null pointer is undefined, so a missing note is turned
        // into an empty text, which then fails the match.
        std::string const debug = c.error.extra_debug_info ? c.error.extra_debug_info : "";
        // For the note "remove" a text such as "remove. File: ls_libs/core/ls_filesystem_mac.cpp.
        // Line: 12." matches. The line may be any number, so edits to that source do not break the
        // test, but renaming it does.
        std::regex const form(std::string("^") + c.note +
                              "\\. File: ls_libs/core/ls_filesystem_mac\\.cpp\\. Line: [0-9]+\\.$");
        EXPECT_TRUE(std::regex_match(debug, form)) << c.label << ": " << debug;
    }
}

// A move onto the very same item changes nothing and succeeds, by whatever name it is reached.
TEST(MoveFileOntoItself, KeepsTheItem) {
    for (bool folder : {false, true}) {
        for (auto mode : {ExistingDestinationHandling::Skip, ExistingDestinationHandling::Overwrite,
                          ExistingDestinationHandling::Fail}) {
            TempFolder dir;
            fs::create_directory(dir / "d");
            std::string const item = dir / "d/f";
            if (folder)
                fs::create_directory(item); // empty, so a removal would succeed
            else
                WriteText(item, "keep");
            fs::create_directory_symlink(dir / "d", dir / "linked");
            // Covers the whole folder, the link included, and is taken once. All four pairs run on
            // the same item, so each move must leave it fit for the next.
            std::string const before = Describe(dir.path);
            // The last three pairs spell one item in two ways, with a "." step or through the link
            // on either side. Comparing the path texts would miss them, and Overwrite could then
            // remove the destination and the source with it.
            std::pair<std::string, std::string> const names[] = {
                {item, item},
                {dir / "d/./f", item},
                {dir / "linked/f", item},
                {item, dir / "linked/f"},
            };
            for (auto const& [from, to] : names) {
                std::string const label = std::string(folder ? "folder " : "file ") + from + " onto " + to +
                                          " with " + k_mode_names[(int)mode];
                auto moved = MoveFile(AP(from), AP(to), mode);
                // The streamed message is evaluated only when the check fails, so GetError is not
                // called on a successful move.
                EXPECT_FALSE(moved.HasError()) << label << ": " << moved.GetError().code;
                EXPECT_EQ(Describe(dir.path), before) << label;
            }
        }
    }
}

// A NUL would end the path early in the system call and name another file (d/victim for
// d/victim\0/../other): every service refuses such a path and touches nothing.
TEST(PathsWithANul, AreRefusedByEveryService) {
    RootsGuard guard;
    TempFolder dir;
    fs::create_directory(dir / "d");
    WriteText(dir / "d/victim", "keep");
    WriteText(dir / "d/other", "other");
    Platform::KnownFolders::SetUserHomeForTesting((dir / "home").c_str());
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting((dir / "Library").c_str());
    // The length must be given, as a string built from the literal alone would end at the NUL.
    // Here it is 8 for "d/victim", 1 for the NUL and 9 for "/../other", 18 together; the next line
    // counts 8, 1 and 4 for 13.
    std::string const nul_path = dir / std::string("d/victim\0/../other", 18);
    std::string const nul_folder = dir / std::string("d/victim\0/sub", 13);
    std::string const plain = dir / "d/other";
    auto const ap = [](std::string const& s) { return AP(s); };
    Span<char const> const nul_sub{"d\0x", 3};
    // The calls are stored and not run while the table is built, so the folder can be compared
    // after each one and a change is blamed on the right service.
    struct Case {
        char const* label;
        std::function<Error()> call;
    } const cases[] = {
        {"DeleteFile", [&] { return DeleteFile(ap(nul_path)).GetError(); }},
        {"DeleteAny", [&] { return DeleteAny(ap(nul_path)).GetError(); }},
        {"DeleteDirectory", [&] { return DeleteDirectory(ap(nul_folder)).GetError(); }},
        {"GetFileType", [&] { return GetFileType(ap(nul_path)).GetError(); }},
        {"FileExists", [&] { return FileExists(ap(nul_path)).GetError(); }},
        {"LastWriteTime", [&] { return LastWriteTime(ap(nul_path)).GetError(); }},
        {"FileExistsAsType", [&] { return FileExistsAsType(FileType::File, ap(nul_path)).GetError(); }},
        {"CreateDirectory", [&] { return CreateDirectory(ap(nul_folder)).GetError(); }},
        {"DirectoryIterator",
         [&] { return DirectoryIterator::Create(ap(nul_folder), "*"_s, false).GetError(); }},
        {"RecursiveDirectoryIterator",
         [&] { return RecursiveDirectoryIterator::Create(ap(nul_folder), "*"_s, false).GetError(); }},
        {"CreateOpenFile wb",
         [&] { return CreateOpenFile(Span<char const>(ap(nul_path)), "wb").GetError(); }},
        {"ReadEntireFile",
         [&] { return ReadEntireFile(Span<char const>(ap(nul_path)), "rb", DefaultAllocator()).GetError(); }},
        {"OpenLogFile",
         [&] {
             auto opened = OpenLogFile(Span<char const>(ap(nul_path)), false);
             // A call that succeeds gives an empty Error, which fails the comparison in the loop
             // and avoids reading an error that is not there.
             return opened.HasError() ? opened.GetError() : Error{};
         }},
        {"MoveFile from",
         [&] {
             return MoveFile(ap(nul_path), ap(dir / "moved"), ExistingDestinationHandling::Overwrite)
                 .GetError();
         }},
        {"MoveFile to",
         [&] {
             return MoveFile(ap(plain), ap(nul_path), ExistingDestinationHandling::Overwrite).GetError();
         }},
        {"CopyFile from",
         [&] {
             return CopyFile(ap(nul_path), ap(dir / "copied"), ExistingDestinationHandling::Fail).GetError();
         }},
        {"CopyFile to",
         [&] {
             return CopyFile(ap(plain), ap(nul_folder), ExistingDestinationHandling::Overwrite).GetError();
         }},
        {"KnownDirectory user",
         [&] { return KnownDirectory(KnownDirectories::Documents, nul_sub).GetError(); }},
        {"KnownDirectory all users",
         [&] { return KnownDirectory(KnownDirectories::AllUsersSettings, nul_sub).GetError(); }},
    };
    std::string const before = Describe(dir / "d");
    for (auto const& c : cases) {
        Error const error = c.call();
        EXPECT_TRUE(error == CreateLSError(TextEncodingInvalid, "")) << c.label << ": " << error.code;
        EXPECT_EQ(Describe(dir / "d"), before) << c.label;
    }
    // Gives a state and no error, so it cannot be a row of the table.
    EXPECT_EQ(LogFileStateOf(Span<char const>(ap(nul_path))), LogFileState::Refused);
    // Spelled out in full, so the comparisons in the loop cannot have passed on a snapshot that
    // was already wrong before the first call.
    EXPECT_EQ(Describe(dir / "d"), "folder{other=file:other;victim=file:keep;}");
    // These lie outside "d" and so outside the snapshot. The last two are the folders that "d\0x"
    // would name if it were cut at its NUL.
    for (char const* made : {"moved", "copied", "home/Documents/d", "Library/Application Support/d"})
        EXPECT_FALSE(fs::exists(dir / made)) << made;
}

} // namespace
