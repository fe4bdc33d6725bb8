/*
 * Lists and removes folders through open descriptors, so a path swapped for a link is not
 * followed. RemoveTree calls itself for each entry and takes its listings from OpenListing.
 */
#include "helper_tree.h"

#include <cstring>
#include <unistd.h>

#include "core/ls_allocators.h"

namespace Helper {

bool IsDotOrDotDot(char const* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

DIR* OpenListing(int dir, char const* name) {
    int const fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const d = fd >= 0 ? fdopendir(fd) : nullptr;
    // A successful fdopendir takes over the descriptor and closedir closes it; only after a
    // failure is it closed here.
    if (!d && fd >= 0) close(fd);
    return d;
}

bool ListFolder(int dir, LS::DynamicArray<String>& out) {
    DIR* const d = OpenListing(dir, ".");
    if (!d) return false;
    while (true) {
        errno = 0;
        dirent* const e = readdir(d);
        if (!e) break;
        if (IsDotOrDotDot(e->d_name)) continue;
        out.Append(String(LS::FromNullTerminated(e->d_name), LS::TempAllocator()));
    }
    bool const ok = errno == 0;
    closedir(d);
    return ok;
}

bool RemoveTree(int dir, char const* name, int depth) {
    if (unlinkat(dir, name, 0) == 0) return true;
    // EISDIR or EPERM can mean a folder; an entry already gone counts as removed.
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
    if (depth >= k_max_depth) return false;
    DIR* const d = OpenListing(dir, name);
    if (!d) return false;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        if (IsDotOrDotDot(e->d_name)) continue;
        // The call stands before ok, so one failure does not stop the other entries from being
        // removed.
        ok = RemoveTree(dirfd(d), e->d_name, depth + 1) && ok;
    }
    closedir(d);
    return unlinkat(dir, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace Helper
