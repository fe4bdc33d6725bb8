#pragma once
// The file manager the core library's file services stand on: moves, copies and removals that
// never replace or follow what they should not, folder creation, item types, the temporary
// folder and path resolution. Paths are NUL-terminated UTF-8; failures fill an NSError of the
// POSIX domain (error may be null when the caller does not want it).
#include "core/ls_types.h"
#include "platform/platform_error.h"

namespace Platform {

inline constexpr usize k_max_path = 4096;

// A path produced by the platform: NUL-terminated, size without the NUL.
struct PathBuffer {
    char data[k_max_path];
    usize size;
};

namespace FileManager {

// Both keep out NUL-terminated; false (out unchanged past its old text) when it would not fit.
bool SetPathText(PathBuffer& out, char const* text, usize size);
bool AppendToPath(PathBuffer& out, char const* text, usize size);

enum class ItemType { RegularFile, Directory, SymbolicLink, Other };

// Whether anything stands at the path (a dangling symbolic link counts: a move onto it would
// be refused, so it must not be taken for free room).
bool ItemExists(char const* path);

// The type of the item itself (a symbolic link is not followed).
bool TypeOfItem(char const* path, ItemType* type, NSError* error);

// A move onto the item itself (both names lead to one device and inode) succeeds and changes
// nothing, for both kinds of move below.
// Moves a file or folder; never replaces an existing destination (EEXIST). Across file systems
// the item is copied completely beside the destination, put in place, and only then is the
// source removed; a failed copy leaves the source untouched and no partial destination.
bool MoveItem(char const* from, char const* to, NSError* error);

// Moves from onto to, removing what stood at to the way remove() does (a file or an empty
// folder). Nothing is lost when the step fails: the source is kept, and the old destination
// stays unless the new item has already taken its place. When removing the old destination
// failed, *removal_failed is set (the error is that removal's).
bool ReplaceItem(char const* from, char const* to, NSError* error, bool* removal_failed);

// Copies a file, a symbolic link (as a link) or a folder with its contents; never replaces an
// existing destination (EEXIST). A failed copy removes what it made.
bool CopyItem(char const* from, char const* to, NSError* error);

// Removes the item and, for a folder, everything in it. Symbolic links are removed themselves
// and never followed, so nothing outside the folder is touched.
bool RemoveItem(char const* path, NSError* error);

// Creates the folder and its missing parents; succeeds when it already is a folder.
bool CreateDirectoryWithParents(char const* path, NSError* error);

bool SetPosixPermissions(char const* path, unsigned mode, NSError* error);

// The folder for temporary files: TMPDIR when it is an absolute path, else /tmp.
void TemporaryDirectory(PathBuffer* out);

// The executable of this process (/proc/self/exe).
bool ExecutablePath(PathBuffer* out, NSError* error);

// What a file URL made from the text names: a leading "~" or "~user" expanded to that home
// folder, a relative path resolved against the working folder, repeated and trailing '/'
// removed. False when the text is not valid UTF-8, holds a NUL, or the result does not fit.
bool AbsoluteFileUrlPath(char const* text, usize size, PathBuffer* out);

// Test hook: the next call of the named step fails with errno_value instead of running (0 or
// Fault::None clears it). Lets tests reach failures that file modes cannot make for root.
// AtomicRenameUnsupported lasts until cleared: renames behave as on a file system without
// no-replace and exchange renames.
enum class Fault { None, SetPermissions, CopyData, RemoveSource, AtomicRenameUnsupported };
void InjectFaultForTesting(Fault fault, int errno_value);

} // namespace FileManager
} // namespace Platform
