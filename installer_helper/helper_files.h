#pragma once
// The helper's file work, confined to its roots. Every path is absolute with no "." or ".."
// segment; it is resolved beneath the root that holds it with no symbolic link on the way, so
// nothing a client names can lead out of the roots. Nothing that stands at a destination is
// replaced unless this helper put it there itself.
#include <sys/stat.h>

#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace Helper {

struct Roots {
    LS::DynamicArray<char> root;    // "/" in the system build, the sandbox folder otherwise
    LS::DynamicArray<char> install; // root + "/Library": where everything is installed
    LS::DynamicArray<char> home;    // the client's home folder, once known; empty before
    LS::DynamicArray<char> record;  // the helper's own record, which no move may touch
    int root_fd = -1;               // root, opened once
    int home_fd = -1;               // home, opened once without following a link; -1 before
    u32 client_uid = 0;
    u32 client_gid = 0;
    // A root helper serving another user: home comes from the password database, the user's side
    // is worked on with the user's own rights and only the user's files are moved.
    bool check_owner = false;
};

// Opens the root and, for a root helper serving another user, that user's home from the password
// database. False when the root cannot be used.
bool OpenRoots(Roots& roots);

// The path as the helper works on it: repeated '/' joined, a trailing '/' dropped and, in a
// sandbox, "/Library/..." mapped below the root. An error text for a path that is not absolute,
// holds "." or ".." segments or does not fit.
bool MapPath(Roots const& roots, LS::Span<char const> text, LS::DynamicArray<char>& out,
             LS::DynamicArray<char>& error);

// What this helper moved into place, in this or an earlier run: its mapped path and, for anything
// but a folder, the identity it had then (inode, size, modification time), so that a file changed,
// or deleted and made anew, by someone else since is not taken for it.
struct PlacedEntry {
    LS::DynamicArray<char> path;
    LS::DynamicArray<char> identity; // empty for a folder
};
struct Placed {
    LS::DynamicArray<PlacedEntry> entries; // sorted by path
    bool unsaved = false;                  // changed since it was last written down
};
void SortPlaced(Placed& placed);

// Each answers "success" or an error text for the user.
LS::DynamicArray<char> SetHome(Roots& roots, LS::Span<char const> path);
LS::DynamicArray<char> CreateDirectory(Roots const& roots, LS::Span<char const> path);
// A file into the folder to, or the contents of the folder from into to, merging into folders
// that exist. Refused, before anything moves, when anything but what placed names would be
// replaced. What moved is added to placed, also when a later step fails.
LS::DynamicArray<char> MoveIntoFolder(Roots const& roots, Placed& placed, LS::Span<char const> from,
                                      LS::Span<char const> to);

// Whole-file helpers for the helper's own record, below the install folder. Its file and every
// folder above it must be this helper's own (its user's, writable by no one else) and the file a
// regular one of at most k_max_own_file bytes (a record lists every file placed: a library of
// 50 000 files takes some 7 MiB). ReadOwnFile gives false with an empty error when
// the file is missing, with an error text when it is not to be trusted or cannot be read.
inline constexpr usize k_max_own_file = 64 << 20;
bool ReadOwnFile(Roots const& roots, LS::Span<char const> path, LS::DynamicArray<char>& out,
                 LS::DynamicArray<char>& error);
LS::DynamicArray<char> ReplaceOwnFile(Roots const& roots, LS::Span<char const> path,
                                      LS::Span<char const> content);

bool IsSuccess(LS::Span<char const> answer);

// The helper's own: its user's and writable by no one else.
bool OwnedByHelper(struct stat const& st);

// Whether path is folder or lies below it, comparing whole path segments.
bool StartsWithFolder(LS::Span<char const> path, LS::Span<char const> folder);
// The answer to a path outside the roots.
LS::DynamicArray<char> Outside(LS::Span<char const> path);

} // namespace Helper
