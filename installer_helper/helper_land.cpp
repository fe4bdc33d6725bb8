#include "helper_land.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"

#include "helper_check.h"
#include "helper_copy.h"
#include "helper_own_file.h"
#include "helper_placed.h"
#include "helper_tree.h"

namespace Helper {

namespace {

// Renames without replacing; across file systems copies by descriptors.
bool MoveEntry(Roots const& roots, bool from_client, int from_dir, Text name, int to_dir) {
    String const c = CText(name);
    if (syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return false;
    return CopyInto(roots, from_client, from_dir, c.data(), to_dir, false);
}

// Puts the entry name of from_dir in the place of the placed one in to_dir, so that a failure
// never costs the new entry or anything of the user's. A file there is swapped with the new entry
// and removed only once the new one stands in its place; the swap is undone when the removal
// fails. (Across file systems the new one is first copied completely beside it.) A folder there
// cannot be swapped out whole and holds only placed entries: it is removed first while the new
// entry waits in its download folder.
bool ReplaceEntry(Roots const& roots, bool from_client, int from_dir, Text name, int to_dir,
                  bool folder_there) {
    String const c = CText(name);
    if (folder_there)
        return RemoveTree(to_dir, c.data(), 0) && MoveEntry(roots, from_client, from_dir, name, to_dir);
    if (syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_EXCHANGE) == 0) {
        if (unlinkat(from_dir, c.data(), 0) == 0) return true;
        int const saved = errno;
        syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_EXCHANGE);
        errno = saved;
        return false;
    }
    if (errno != EXDEV) return false;
    return CopyInto(roots, from_client, from_dir, c.data(), to_dir, true);
}

// Depth of rel below the moved folder: its number of segments.
int Depth(Text rel) {
    int n = 1;
    for (char ch : rel)
        n += ch == '/';
    return n;
}

// What landed in the system folders is made root's (the helper's, in a sandbox) and writable by
// no one else, folders before their entries are listed, so that nothing can be slipped in after;
// anything a moved tree may not hold that got in meanwhile is removed. Each entry is written down.
bool Land(MoveContext& c, int dir, Text name, String& path, int depth) {
    String const cname = CText(name);
    uid_t const uid = geteuid();
    gid_t const gid = getegid();
    auto visit = [&c, uid, gid](Text p, int d, char const* n, struct stat& st, int level) {
        if (c.to_system) {
            if (!Unfit(d, n, st, level, p).empty()) {
                RemoveTree(d, n, 0);
                return true;
            }
            if (uid == 0 && (st.st_uid != uid || st.st_gid != gid) &&
                fchownat(d, n, uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            mode_t const mode = st.st_mode & k_landing_mode;
            if (!S_ISLNK(st.st_mode) && (st.st_mode & 07777) != mode && fchmodat(d, n, mode, 0) != 0)
                return false;
        }
        // A new owner or mode leaves the identity (inode, size, modification time) as it was.
        c.moved.Append({String(p, LS::DefaultAllocator()), Identity(st)});
        return true;
    };
    return WalkTree(dir, cname.data(), path, depth, visit);
}

} // namespace

String Place(MoveContext& c, int from_dir, int to_dir, Text name, String& rel, int depth, bool move) {
    String const cname = CText(name);
    struct stat src, dst;
    bool there;
    {
        FsIds client(c.roots, c.from_client);
        if (fstatat(from_dir, cname.data(), &src, AT_SYMLINK_NOFOLLOW) != 0)
            return LS::Format("Could not read \"{}\": {}"_s, Text(rel), Errno());
    }
    {
        FsIds side(c.roots, !c.to_system);
        there = fstatat(to_dir, cname.data(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    }
    String path = LS::Format("{}/{}"_s, c.to_path, Text(rel));
    if (IsOwnRecord(c.roots, Text(path)))
        return LS::Format("\"{}\" already exists in \"{}\""_s, Text(rel), c.to_text);
    if (there && S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
        Fd sub_from, sub_to;
        {
            FsIds client(c.roots, c.from_client);
            sub_from = OpenBeneath(from_dir, name, O_RDONLY | O_DIRECTORY);
        }
        {
            FsIds side(c.roots, !c.to_system);
            sub_to = OpenBeneath(to_dir, name, O_PATH | O_DIRECTORY);
        }
        if (!sub_from || !sub_to) return LS::Format("Could not open \"{}\": {}"_s, Text(rel), Errno());
        return Merge(c, sub_from.fd, sub_to.fd, rel, depth + 1, move);
    }
    // A placed folder goes only when nothing of anyone else's is in it.
    auto placed = [&c](Text p, int, char const*, struct stat const& st, int) {
        return IsPlaced(c.placed, p, st);
    };
    if (there && !(S_ISDIR(dst.st_mode) ? WalkTree(to_dir, cname.data(), path, 0, placed)
                                        : IsPlaced(c.placed, path, dst)))
        return LS::Format("\"{}\" already exists in \"{}\""_s, Text(rel), c.to_text);
    if (!move) return Success();
    bool moved;
    {
        FsIds side(c.roots, !c.to_system);
        moved = there ? ReplaceEntry(c.roots, c.from_client, from_dir, name, to_dir, S_ISDIR(dst.st_mode))
                      : MoveEntry(c.roots, c.from_client, from_dir, name, to_dir);
    }
    if (!moved) return LS::Format("Could not move \"{}\" into \"{}\": {}"_s, Text(rel), c.to_text, Errno());
    FsIds side(c.roots, !c.to_system);
    if (!Land(c, to_dir, name, path, Depth(Text(rel))))
        return LS::Format("Could not move \"{}\" into \"{}\": {}"_s, Text(rel), c.to_text, Errno());
    return Success();
}

// Merges the contents of from_dir into to_dir, entry by entry.
String Merge(MoveContext& c, int from_dir, int to_dir, String& rel, int depth, bool move) {
    if (depth > k_max_depth) return LS::Format("\"{}\" is nested too deeply"_s, Text(rel));
    LS::DynamicArray<String> names(LS::TempAllocator());
    bool listed;
    {
        FsIds client(c.roots, c.from_client);
        listed = ListFolder(from_dir, names);
    }
    if (!listed) return LS::Format("Could not read \"{}\": {}"_s, Text(rel), Errno());
    for (String const& name : names) {
        usize const rel_size = rel.size();
        if (rel_size) rel.Append('/');
        rel.Append(Text(name));
        String r = Place(c, from_dir, to_dir, Text(name), rel, depth, move);
        if (!IsSuccess(r)) return r;
        rel.Resize(rel_size);
    }
    return Success();
}

} // namespace Helper
