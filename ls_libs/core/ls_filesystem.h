#pragma once
// Paths on disk: types, deletion, last write times, folder listings, moves and copies, folder
// creation and removal, the temporary and well-known folders, and the program's name.
#include "core/ls_absolute_path.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_file.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"

#include <dirent.h>

namespace LS {

Outcome<FileType> GetFileType(AbsolutePath path);
// False (a success) when nothing is there; other failures are errors.
Outcome<bool> FileExists(AbsolutePath path);
// A file or an empty folder.
Outcome<void> DeleteFile(AbsolutePath path);
// A count that orders as the modification times do (nanoseconds since the epoch).
Outcome<i64> LastWriteTime(AbsolutePath path);

struct DirectoryEntry2 {
    DynamicArray<char> path;
    u64 file_size = 0;
    FileType type = FileType::File;
};

struct DirectoryIterator {
    bool reached_end = true;
    DirectoryEntry2 entry;
    DIR* handle = nullptr;
    u64 base_length = 0;
    DynamicArray<char> wildcard;
    bool get_file_size = false;

    DirectoryIterator() = default;
    DirectoryIterator(DirectoryIterator&& other);
    DirectoryIterator& operator=(DirectoryIterator&& other);
    ~DirectoryIterator();

    // Positioned on the first entry whose name matches the wildcard, or at the end.
    static Outcome<DirectoryIterator> Create(AbsolutePath folder, Span<char const> wildcard,
                                             bool get_file_size);
    Outcome<void> Increment();
};

// Depth first: a folder's entry, then what is inside it, then its next sibling. Files qualify
// when their name matches the wildcard; folders always do.
struct RecursiveDirectoryIterator {
    DynamicArray<char> wildcard;
    DynamicArray<DirectoryIterator> stack;
    bool get_file_size = false;

    RecursiveDirectoryIterator();
    RecursiveDirectoryIterator(RecursiveDirectoryIterator&&) = default;

    static Outcome<RecursiveDirectoryIterator> Create(AbsolutePath folder, Span<char const> wildcard,
                                                      bool get_file_size);
    Outcome<void> Increment();
    bool AtEnd() const { return stack.size() == 0; }
    DirectoryEntry2 const& Entry() const { return stack.Last().entry; }
};

enum class ExistingDestinationHandling : u32 { Skip = 0, Overwrite = 1, Fail = 2 };

// Moves never replace a folder's contents: Overwrite replaces a file or an empty folder. A
// move that fails loses nothing; across file systems the source goes only after the copy is
// complete.
Outcome<void> MoveFile(AbsolutePath from, AbsolutePath to, ExistingDestinationHandling handling);
Outcome<void> CopyFile(AbsolutePath from, AbsolutePath to, ExistingDestinationHandling handling);
// The folder and everything in it; symbolic links inside are removed, never followed.
Outcome<void> DeleteDirectory(AbsolutePath path);
Outcome<void> DeleteEmptyDirectory(AbsolutePath path);
Outcome<void> DeleteAny(AbsolutePath path);
Outcome<void> FileExistsAsType(FileType type, AbsolutePath path);
Outcome<void> FileIsDirectory(AbsolutePath path);
// True when the folder was made (with its missing parents), false when it already was one.
Outcome<bool> CreateDirectory(AbsolutePath path);
Outcome<DynamicAbsolutePath> TemporaryDirectory();

enum class KnownDirectories : u32 {
    UserApplicationSupport = 0,
    AllUsersApplicationSupport = 1,
    Documents = 2,
    LegacyPluginSettings = 3,
    AllUsersSettings = 4,
    Downloads = 5,
};

// The folder joined with the sub-path, created when missing; the all-users folders are made
// writable by everybody with the sticky bit.
Outcome<DynamicAbsolutePath> KnownDirectory(KnownDirectories kind, Span<char const> sub_path);
DynamicAbsolutePath BestDirectoryForVST(int bits, Span<char const> plugin_file_name);
Outcome<DynamicArray<char>> NameOfRunningExecutableOrLibrary();

} // namespace LS
