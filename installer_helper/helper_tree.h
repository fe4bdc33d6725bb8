#pragma once
// Walking and removing a tree by descriptors, never following a link.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "helper_descriptors.h"

namespace Helper {

// Deeper folders than this are refused rather than followed without end.
constexpr int k_max_depth = 64;

bool IsDotOrDotDot(char const* name);

// The folder name of dir, opened for listing without following a link; null when it cannot be.
DIR* OpenListing(int dir, char const* name);

// The entries of an open folder, without "." and "..".
bool ListFolder(int dir, LS::DynamicArray<String>& out);

// Calls visit(path, dir, name, stat, depth) for the entry name of the open folder dir, which path
// names, and then, for a folder, for everything in it, never following a link and opening every
// level by its descriptor. A folder is listed only after visit saw it. False when visit gave false
// or something could not be read.
template <typename Visit> bool WalkTree(int dir, char const* name, String& path, int depth, Visit& visit) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !visit(Text(path), dir, name, st, depth))
        return false;
    if (!S_ISDIR(st.st_mode)) return true;
    if (depth >= k_max_depth) return false;
    DIR* const d = OpenListing(dir, name);
    if (!d) return false;
    bool ok = true;
    while (ok) {
        errno = 0;
        dirent* const e = readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (IsDotOrDotDot(e->d_name)) continue;
        usize const size = path.size();
        path.Append('/');
        path.Append(LS::FromNullTerminated(e->d_name));
        ok = WalkTree(dirfd(d), e->d_name, path, depth + 1, visit);
        path.Resize(size);
    }
    closedir(d);
    return ok;
}

// Removes the entry name of dir and everything in it, by descriptors, never following a link.
bool RemoveTree(int dir, char const* name, int depth);

} // namespace Helper
