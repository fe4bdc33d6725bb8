#include "helper_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "platform/file_manager.h"

namespace Helper {

namespace {

using Text = LS::Span<char const>;
using String = LS::DynamicArray<char>;

// Deeper folders than this are refused rather than followed without end.
constexpr int k_max_depth = 64;

String Success() {
    return String("success"_s, LS::DefaultAllocator());
}

Text Errno() {
    return LS::FromNullTerminated(strerror(errno));
}

// A NUL-terminated copy in the temporary allocator.
String CText(Text t) {
    String s(t, LS::TempAllocator());
    s.Append('\0');
    return s;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) {
        if (this != &o) {
            Close();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    explicit operator bool() const { return fd >= 0; }
};

// The user's side is worked on with the client's own file-system ids (this thread only), so that
// the kernel refuses what the client could not do itself; the ids before are restored after.
struct FsIds {
    bool active;
    u32 uid = 0, gid = 0;
    FsIds(Roots const& roots, bool as_client) : active(roots.check_owner) {
        if (!active) return;
        gid = u32(setfsgid(as_client ? roots.client_gid : getegid()));
        uid = u32(setfsuid(as_client ? roots.client_uid : geteuid()));
    }
    ~FsIds() {
        if (!active) return;
        setfsuid(uid);
        setfsgid(gid);
    }
};

long OpenHow(int dir, char const* path, int flags, u64 resolve) {
    open_how how{};
    how.flags = u64(flags | O_CLOEXEC);
    how.resolve = resolve;
    long r;
    do {
        r = syscall(SYS_openat2, dir, path, &how, sizeof(how));
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return r;
}

// Opens rel below dir with no symbolic link on the way and nothing leading out of dir.
Fd OpenBeneath(int dir, Text rel, int flags) {
    String const c = CText(rel.empty() ? "."_s : rel);
    return Fd(
        int(OpenHow(dir, c.data(), flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)));
}

// An absolute folder, with no symbolic link anywhere on its way.
Fd OpenFolderNoLinks(Text path) {
    String const c = CText(path);
    return Fd(
        int(OpenHow(AT_FDCWD, c.data(), O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)));
}

// A folder the helper works in: its text (to tell which one a path is in), the open folder the
// path is resolved beneath, and that folder's text.
struct Base {
    Text path;
    int fd;
    Text fd_path;
};

Base InstallBase(Roots const& roots) {
    return {Text(roots.install), roots.root_fd, Text(roots.root)};
}
Base HomeBase(Roots const& roots) {
    return {Text(roots.home), roots.home_fd, Text(roots.home)};
}

// Which of the given folders holds path: the folder to resolve beneath and the rest of the path.
struct Located {
    int root = -1;
    Text rel;
    usize index = 0;
};

bool Locate(Text path, Base const* bases, usize count, Located& out) {
    for (usize i = 0; i < count; ++i) {
        Base const& b = bases[i];
        if (b.path.empty() || b.fd < 0 || !StartsWithFolder(path, b.path)) continue;
        usize const skip = b.fd_path.size() == 1 ? 1 : b.fd_path.size() + 1;
        out.root = b.fd;
        out.rel = skip >= path.size() ? Text{} : path.SubSpan(skip);
        out.index = i;
        return true;
    }
    return false;
}

void SplitLast(Text rel, Text& parent, Text& name) {
    usize i = rel.size();
    while (i > 0 && rel[i - 1] != '/')
        --i;
    name = rel.SubSpan(i);
    parent = i ? rel.SubSpan(0, i - 1) : Text{};
}

bool OwnedByClient(Roots const& roots, struct stat const& st) {
    return !roots.check_owner || st.st_uid == roots.client_uid;
}

bool IsDotOrDotDot(char const* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The folder name of dir, opened for listing without following a link; null when it cannot be.
DIR* OpenListing(int dir, char const* name) {
    int const fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
    return d;
}

// The entries of an open folder, without "." and "..".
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
bool RemoveTree(int dir, char const* name, int depth) {
    if (unlinkat(dir, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
    if (depth >= k_max_depth) return false;
    DIR* const d = OpenListing(dir, name);
    if (!d) return false;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        if (IsDotOrDotDot(e->d_name)) continue;
        ok = RemoveTree(dirfd(d), e->d_name, depth + 1) && ok;
    }
    closedir(d);
    return unlinkat(dir, name, AT_REMOVEDIR) == 0 && ok;
}

// Whether a link depth segments below a moved folder stays inside it: a relative target whose
// leading ".." segments do not climb out and that holds no ".." further on. The folders on its
// way are real ones, so the leading segments climb exactly that far.
bool LinkStaysInside(int dir, char const* name, int depth) {
    char target[Platform::k_max_path];
    ssize_t const n = readlinkat(dir, name, target, sizeof(target));
    if (n <= 0 || usize(n) >= sizeof(target) || target[0] == '/') return false;
    int level = depth - 1;
    bool climbing = true;
    for (ssize_t i = 0; i < n;) {
        ssize_t end = i;
        while (end < n && target[end] != '/')
            ++end;
        Text const segment(target + i, usize(end - i));
        if (segment == ".."_s) {
            if (!climbing || --level < 0) return false;
        } else if (!segment.empty() && !(segment == "."_s)) {
            climbing = false;
        }
        i = end + 1;
    }
    return true;
}

// What may be in a moved tree: a file, a folder, or, below the top, a link that stays inside it.
// An error text for anything else; empty when it may.
String Unfit(int dir, char const* name, struct stat const& st, int depth, Text shown) {
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    if (!S_ISLNK(st.st_mode)) return LS::Format("\"{}\" is no file or folder"_s, shown);
    if (depth == 0) return LS::Format("\"{}\" is a symbolic link"_s, shown);
    if (!LinkStaysInside(dir, name, depth))
        return LS::Format("\"{}\" is a symbolic link pointing outside the folder moved"_s, shown);
    return {};
}

// Set-id, sticky and group or other write bits never land in the system folders.
constexpr mode_t k_landing_mode = 0755;

// Copies the entry name of from_dir to the new entry to_name of to_dir, by descriptors at every
// level, never following a link; a file or folder made is its maker's and loses the bits above.
// The source side is read with the client's rights.
bool CopyTree(Roots const& roots, int from_dir, char const* name, int to_dir, char const* to_name,
              int depth) {
    struct stat st;
    int src = -1;
    {
        FsIds client(roots, true);
        if (fstatat(from_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            int const kind = S_ISDIR(st.st_mode) ? O_DIRECTORY : O_NONBLOCK;
            src = openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind);
            struct stat opened;
            if (src < 0 || fstat(src, &opened) != 0 || opened.st_ino != st.st_ino ||
                opened.st_dev != st.st_dev || !OwnedByClient(roots, opened)) {
                if (src >= 0) close(src);
                errno = EPERM;
                return false;
            }
        }
    }
    mode_t const mode = st.st_mode & k_landing_mode;
    if (S_ISLNK(st.st_mode)) {
        char target[Platform::k_max_path];
        ssize_t n;
        {
            FsIds client(roots, true);
            n = readlinkat(from_dir, name, target, sizeof(target) - 1);
        }
        if (n <= 0) return false;
        target[n] = '\0';
        return symlinkat(target, to_dir, to_name) == 0;
    }
    if (src < 0) {
        errno = EPERM;
        return false;
    }
    bool ok;
    if (S_ISREG(st.st_mode)) {
        int const dst = openat(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = dst >= 0;
        char buffer[64 * 1024];
        while (ok) {
            ssize_t n;
            {
                FsIds client(roots, true);
                n = read(src, buffer, sizeof(buffer));
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                ssize_t const w = write(dst, buffer + done, usize(n - done));
                if (w < 0 && errno == EINTR) continue;
                ok = w > 0;
                done += w;
            }
        }
        ok = ok && fchmod(dst, mode) == 0;
        if (dst >= 0) ok = close(dst) == 0 && ok;
    } else {
        ok = mkdirat(to_dir, to_name, 0700) == 0;
        int const made = ok ? openat(to_dir, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        DIR* d = ok ? fdopendir(src) : nullptr;
        ok = made >= 0 && d && depth < k_max_depth;
        if (d) src = -1;
        while (ok) {
            errno = 0;
            dirent* e;
            {
                FsIds client(roots, true);
                e = readdir(d);
            }
            if (!e) {
                ok = errno == 0;
                break;
            }
            if (IsDotOrDotDot(e->d_name)) continue;
            ok = CopyTree(roots, dirfd(d), e->d_name, made, e->d_name, depth + 1);
        }
        ok = ok && fchmod(made, mode) == 0;
        if (d) closedir(d);
        if (made >= 0) close(made);
    }
    if (src >= 0) close(src);
    return ok;
}

// Across file systems: a copy beside the destination, put in its place once whole, then the
// source removed with the client's rights. The copy goes when a step fails.
bool CopyInto(Roots const& roots, int from_dir, char const* name, int to_dir, bool replace) {
    String temp("."_s, LS::TempAllocator());
    temp.Append(LS::FromNullTerminated(name));
    temp.Append(".copying\0"_s);
    RemoveTree(to_dir, temp.data(), 0);
    bool ok = CopyTree(roots, from_dir, name, to_dir, temp.data(), 0);
    if (ok) {
        ok = replace ? renameat(to_dir, temp.data(), to_dir, name) == 0
                     : syscall(SYS_renameat2, to_dir, temp.data(), to_dir, name, RENAME_NOREPLACE) == 0;
    }
    if (!ok) {
        int const saved = errno;
        RemoveTree(to_dir, temp.data(), 0);
        errno = saved;
        return false;
    }
    FsIds client(roots, true);
    RemoveTree(from_dir, name, 0);
    return true;
}

// Renames without replacing; across file systems copies by descriptors.
bool MoveEntry(Roots const& roots, int from_dir, Text name, int to_dir) {
    String const c = CText(name);
    if (syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return false;
    return CopyInto(roots, from_dir, c.data(), to_dir, false);
}

// Puts the entry name of from_dir in the place of the placed one in to_dir, so that a failure
// never costs the new entry or anything of the user's. A file there is swapped with the new entry
// and removed only once the new one stands in its place; the swap is undone when the removal
// fails. (Across file systems the new one is first copied completely beside it.) A folder there
// cannot be swapped out whole and holds only placed entries: it is removed first while the new
// entry waits in its download folder.
bool ReplaceEntry(Roots const& roots, int from_dir, Text name, int to_dir, bool folder_there) {
    String const c = CText(name);
    if (folder_there) return RemoveTree(to_dir, c.data(), 0) && MoveEntry(roots, from_dir, name, to_dir);
    if (syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_EXCHANGE) == 0) {
        if (unlinkat(from_dir, c.data(), 0) == 0) return true;
        int const saved = errno;
        syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_EXCHANGE);
        errno = saved;
        return false;
    }
    if (errno != EXDEV) return false;
    return CopyInto(roots, from_dir, c.data(), to_dir, true);
}

String Identity(struct stat const& st) {
    if (S_ISDIR(st.st_mode)) return String(LS::DefaultAllocator());
    return LS::Format("{}:{}:{}.{}"_s, u64(st.st_ino), i64(st.st_size), i64(st.st_mtim.tv_sec),
                      i64(st.st_mtim.tv_nsec));
}

bool Before(Text a, Text b) {
    usize const n = a.size() < b.size() ? a.size() : b.size();
    int const order = n ? memcmp(a.data(), b.data(), n) : 0;
    return order < 0 || (order == 0 && a.size() < b.size());
}

PlacedEntry* FindPlaced(LS::Span<PlacedEntry> sorted, Text path) {
    usize low = 0, high = sorted.size();
    while (low < high) {
        usize const middle = low + (high - low) / 2;
        if (Before(Text(sorted[middle].path), path))
            low = middle + 1;
        else
            high = middle;
    }
    return low < sorted.size() && Text(sorted[low].path) == path ? &sorted[low] : nullptr;
}

// Adds what one move put in place; a path known already takes its new identity.
void AddPlaced(Placed& placed, LS::DynamicArray<PlacedEntry>& moved) {
    usize const known = placed.entries.size();
    for (PlacedEntry& m : moved) {
        PlacedEntry* const e =
            FindPlaced(LS::Span<PlacedEntry>(placed.entries).SubSpan(0, known), Text(m.path));
        if (e)
            e->identity = static_cast<String&&>(m.identity);
        else
            placed.entries.Append(static_cast<PlacedEntry&&>(m));
    }
    if (moved.empty()) return;
    SortPlaced(placed);
    placed.unsaved = true;
}

// One move: what it may replace, its destination as the client named it and as mapped (where
// every placed path starts), whether that is in the system folders, and what it put in place so far.
struct MoveContext {
    Roots const& roots;
    Placed const& placed;
    Text to_text;
    Text to_path;
    bool to_system;
    LS::DynamicArray<PlacedEntry> moved;
};

bool IsPlaced(MoveContext const& c, Text path, struct stat const& st) {
    PlacedEntry const* const e = FindPlaced(c.placed.entries, path);
    return e && Text(e->identity) == Text(Identity(st));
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

// Checks the whole tree of the entry name of dir before anything moves: everything the client's,
// on the one file system, and fit to move. An error text, or empty.
String CheckTree(Roots const& roots, int dir, Text name, Text shown) {
    String const cname = CText(name);
    String path(shown, LS::TempAllocator());
    String error;
    struct stat top;
    if (fstatat(dir, cname.data(), &top, AT_SYMLINK_NOFOLLOW) != 0)
        return LS::Format("\"{}\" does not exist"_s, shown);
    auto visit = [&roots, &error, &top](Text p, int d, char const* n, struct stat& st, int depth) {
        if (!OwnedByClient(roots, st))
            error = LS::Format("\"{}\" does not belong to you"_s, p);
        else if (st.st_dev != top.st_dev)
            error = LS::Format("\"{}\" is on another file system"_s, p);
        else
            error = Unfit(d, n, st, depth, p);
        return error.empty();
    };
    bool const ok = WalkTree(dir, cname.data(), path, 0, visit);
    if (!error.empty()) return error;
    if (!ok) return LS::Format("Could not read \"{}\": {}"_s, Text(path), Errno());
    return {};
}

bool IsOwnRecord(Roots const& roots, Text path) {
    if (roots.record.empty()) return false;
    Text parent, name;
    SplitLast(Text(roots.record), parent, name);
    String temp = LS::Format("{}/.{}.new"_s, parent, name);
    return path == Text(roots.record) || path == Text(temp);
}

String Merge(MoveContext& c, int from_dir, int to_dir, String& rel, int depth, bool move);

// The entry name of from_dir into to_dir, rel naming it below the destination: moved in when
// nothing is there, merged into a folder there, or put in the place of what this helper placed
// there; anything else there is refused. The first pass (move false) only checks.
String Place(MoveContext& c, int from_dir, int to_dir, Text name, String& rel, int depth, bool move) {
    String const cname = CText(name);
    struct stat src, dst;
    bool there;
    {
        FsIds client(c.roots, true);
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
            FsIds client(c.roots, true);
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
    auto placed = [&c](Text p, int, char const*, struct stat const& st, int) { return IsPlaced(c, p, st); };
    if (there &&
        !(S_ISDIR(dst.st_mode) ? WalkTree(to_dir, cname.data(), path, 0, placed) : IsPlaced(c, path, dst)))
        return LS::Format("\"{}\" already exists in \"{}\""_s, Text(rel), c.to_text);
    if (!move) return Success();
    bool moved;
    {
        FsIds side(c.roots, !c.to_system);
        moved = there ? ReplaceEntry(c.roots, from_dir, name, to_dir, S_ISDIR(dst.st_mode))
                      : MoveEntry(c.roots, from_dir, name, to_dir);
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
        FsIds client(c.roots, true);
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

// Creates the folders of rel below dir, one at a time, never through a symbolic link; own
// (checked and for folders made by the helper) asks that each be the helper's own.
Fd CreateBeneath(int dir, Text rel, bool own) {
    Fd current = OpenBeneath(dir, ""_s, O_PATH | O_DIRECTORY);
    usize start = 0;
    while (current && start < rel.size()) {
        usize end = start;
        while (end < rel.size() && rel[end] != '/')
            ++end;
        String const c = CText(rel.SubSpan(start, end - start));
        if (mkdirat(current.fd, c.data(), 0755) != 0 && errno != EEXIST) return Fd();
        current = OpenBeneath(current.fd, rel.SubSpan(start, end - start), O_PATH | O_DIRECTORY);
        struct stat st;
        if (own && current && (fstat(current.fd, &st) != 0 || !OwnedByHelper(st))) {
            errno = EPERM;
            return Fd();
        }
        start = end + 1;
    }
    return current;
}

// The folder of the helper's own file path, made when missing; every folder from the root down
// must be the helper's own.
Fd OwnFolder(Roots const& roots, Text path, Text& name, String& error) {
    Located where;
    Base const bases[] = {InstallBase(roots)};
    struct stat st;
    if (!Locate(path, bases, 1, where) || where.rel.empty()) {
        error = Outside(path);
        return Fd();
    }
    Text parent;
    SplitLast(where.rel, parent, name);
    Fd dir;
    if (fstat(roots.root_fd, &st) != 0 || !OwnedByHelper(st))
        errno = EPERM;
    else
        dir = CreateBeneath(roots.root_fd, parent, true);
    if (!dir) error = LS::Format("The folder of \"{}\" is not this helper's own: {}"_s, path, Errno());
    return dir;
}

} // namespace

String Outside(Text path) {
    return LS::Format("The path \"{}\" is outside the folders this helper installs into"_s, path);
}

bool OwnedByHelper(struct stat const& st) {
    return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool StartsWithFolder(Text path, Text folder) {
    if (folder.size() == 1 && folder[0] == '/') return !path.empty() && path[0] == '/';
    if (path.size() < folder.size() || !(path.SubSpan(0, folder.size()) == folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool OpenRoots(Roots& roots) {
    Fd root = OpenFolderNoLinks(Text(roots.root));
    if (!root) return false;
    roots.root_fd = root.fd;
    root.fd = -1;
    if (!roots.check_owner) return true;
    // The home of the client's uid, never one a request names.
    passwd pw{}, *found = nullptr;
    char buffer[16 * 1024];
    if (getpwuid_r(roots.client_uid, &pw, buffer, sizeof(buffer), &found) != 0 || !found || !pw.pw_dir)
        return true;
    roots.client_gid = u32(pw.pw_gid);
    // The user's own groups serve the user's side; root's rights need none.
    if (pw.pw_name && initgroups(pw.pw_name, pw.pw_gid) != 0) return false;
    String mapped, error;
    if (!MapPath(roots, LS::FromNullTerminated(pw.pw_dir), mapped, error)) return true;
    FsIds client(roots, true);
    Fd home = OpenFolderNoLinks(Text(mapped));
    struct stat st;
    if (!home || fstat(home.fd, &st) != 0 || !OwnedByClient(roots, st)) return true;
    roots.home = static_cast<String&&>(mapped);
    roots.home_fd = home.fd;
    home.fd = -1;
    return true;
}
void SortPlaced(Placed& placed) {
    std::sort(placed.entries.begin(), placed.entries.end(),
              [](PlacedEntry const& a, PlacedEntry const& b) { return Before(Text(a.path), Text(b.path)); });
}

bool IsSuccess(Text answer) {
    return answer == "success"_s;
}

bool MapPath(Roots const& roots, Text text, String& out, String& error) {
    out.Clear();
    if (text.empty() || text[0] != '/') {
        error = LS::Format("The path \"{}\" is not absolute"_s, text);
        return false;
    }
    usize i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/')
            ++i;
        usize end = i;
        while (end < text.size() && text[end] != '/')
            ++end;
        if (end == i) break;
        Text const segment = text.SubSpan(i, end - i);
        if (segment == "."_s || segment == ".."_s) {
            error = LS::Format("The path \"{}\" holds a \".\" or \"..\" segment"_s, text);
            return false;
        }
        out.Append('/');
        out.Append(segment);
        i = end;
    }
    if (out.empty()) out.Append('/');
    // In a sandbox the all-users folders live below its root.
    bool const sandboxed = !(Text(roots.root) == "/"_s);
    if (sandboxed && StartsWithFolder(Text(out), "/Library"_s) &&
        !StartsWithFolder(Text(out), Text(roots.root))) {
        String mapped(Text(roots.root), LS::DefaultAllocator());
        mapped.Append(Text(out));
        out = static_cast<String&&>(mapped);
    }
    if (out.size() >= Platform::k_max_path) {
        error = LS::Format("The path \"{}\" is too long"_s, text);
        return false;
    }
    return true;
}

String SetHome(Roots& roots, Text path) {
    String mapped, error;
    if (!MapPath(roots, path, mapped, error)) return error;
    Fd home;
    struct stat st;
    {
        FsIds client(roots, true);
        home = OpenFolderNoLinks(Text(mapped));
    }
    if (!home || fstat(home.fd, &st) != 0 || !OwnedByClient(roots, st))
        return LS::Format("The home folder \"{}\" is not a folder of yours"_s, path);
    // A root helper keeps the home of the password database; the answer is the same.
    if (roots.check_owner) return Success();
    if (roots.home_fd >= 0) close(roots.home_fd);
    roots.home_fd = home.fd;
    home.fd = -1;
    roots.home = static_cast<String&&>(mapped);
    return Success();
}

String CreateDirectory(Roots const& roots, Text path) {
    String mapped, error;
    if (!MapPath(roots, path, mapped, error)) return error;
    Base const bases[] = {InstallBase(roots), HomeBase(roots)};
    Located where;
    if (!Locate(mapped, bases, 2, where)) return Outside(path);
    // The user's folders are made with the user's rights, and so are the user's.
    FsIds side(roots, where.index == 1);
    Fd made = CreateBeneath(where.root, where.rel, false);
    if (!made) return LS::Format("Could not create the folder \"{}\": {}"_s, path, Errno());
    return Success();
}

String MoveIntoFolder(Roots const& roots, Placed& placed, Text from, Text to) {
    String from_path, to_path, error;
    if (!MapPath(roots, from, from_path, error) || !MapPath(roots, to, to_path, error)) return error;
    Base const from_bases[] = {HomeBase(roots)};
    Base const to_bases[] = {InstallBase(roots), HomeBase(roots)};
    Located source, target;
    if (!Locate(from_path, from_bases, 1, source) || source.rel.empty()) return Outside(from);
    if (!Locate(to_path, to_bases, 2, target)) return Outside(to);
    bool const to_system = target.index == 0;

    Text parent, name;
    SplitLast(source.rel, parent, name);
    String const cname = CText(name);
    Fd from_parent, from_dir, to_dir;
    struct stat st;
    {
        FsIds client(roots, true);
        from_parent = OpenBeneath(source.root, parent, O_PATH | O_DIRECTORY);
        if (!from_parent || fstatat(from_parent.fd, cname.data(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return LS::Format("\"{}\" does not exist"_s, from);
        // Everything is checked before anything moves.
        error = CheckTree(roots, from_parent.fd, name, from);
        if (!error.empty()) return error;
        if (S_ISDIR(st.st_mode)) {
            from_dir = OpenBeneath(from_parent.fd, name, O_RDONLY | O_DIRECTORY);
            if (!from_dir) return LS::Format("Could not open \"{}\": {}"_s, from, Errno());
        }
    }
    {
        FsIds side(roots, !to_system);
        to_dir = OpenBeneath(target.root, target.rel, O_PATH | O_DIRECTORY);
    }
    if (!to_dir) return LS::Format("The folder \"{}\" does not exist"_s, to);

    MoveContext c{roots,         placed,    to,
                  Text(to_path), to_system, LS::DynamicArray<PlacedEntry>(LS::DefaultAllocator())};
    auto const pass = [&](bool move) {
        String rel(LS::TempAllocator());
        if (from_dir) return Merge(c, from_dir.fd, to_dir.fd, rel, 0, move);
        rel.Append(name);
        return Place(c, from_parent.fd, to_dir.fd, name, rel, 0, move);
    };
    String answer = pass(false);
    if (IsSuccess(Text(answer))) answer = pass(true);
    AddPlaced(placed, c.moved);
    return answer;
}

bool ReadOwnFile(Roots const& roots, Text path, String& out, String& error) {
    Text name;
    Fd dir = OwnFolder(roots, path, name, error);
    if (!dir) return false;
    String const c = CText(name);
    Fd fd(openat(dir.fd, c.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ENOENT) return false;
    struct stat st;
    if (!fd || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByHelper(st) ||
        usize(st.st_size) > k_max_own_file) {
        error = LS::Format("The file \"{}\" is not this helper's own"_s, path);
        return false;
    }
    char buffer[4096];
    while (true) {
        ssize_t const n = read(fd.fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + usize(n) > k_max_own_file) {
            error = LS::Format("Could not read \"{}\""_s, path);
            return false;
        }
        if (n == 0) return true;
        out.Append(Text(buffer, usize(n)));
    }
}

String ReplaceOwnFile(Roots const& roots, Text path, Text content) {
    if (content.size() > k_max_own_file) return LS::Format("Could not write \"{}\": too long"_s, path);
    String error;
    Text name;
    Fd dir = OwnFolder(roots, path, name, error);
    if (!dir) return error;
    String temp_name("."_s, LS::TempAllocator());
    temp_name.Append(name);
    temp_name.Append(".new"_s);
    String const temp = CText(temp_name), final_name = CText(name);
    // Whatever stands at the record is left alone unless it is the helper's own file.
    struct stat st;
    if (fstatat(dir.fd, final_name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(st.st_mode) || !OwnedByHelper(st)))
        return LS::Format("The file \"{}\" is not this helper's own"_s, path);
    // Only this helper writes in its own folder: a temporary file left there is a stale one.
    unlinkat(dir.fd, temp.data(), 0);
    int const fd =
        openat(dir.fd, temp.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return LS::Format("Could not write \"{}\": {}"_s, path, Errno());
    usize done = 0;
    bool ok = fchmod(fd, 0644) == 0;
    while (ok && done < content.size()) {
        ssize_t const n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += usize(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // The record is this helper's own file: a new one takes the place of the old.
    if (!ok || renameat(dir.fd, temp.data(), dir.fd, final_name.data()) != 0) {
        int const saved = errno;
        unlinkat(dir.fd, temp.data(), 0);
        errno = saved;
        return LS::Format("Could not write \"{}\": {}"_s, path, Errno());
    }
    return Success();
}

} // namespace Helper
