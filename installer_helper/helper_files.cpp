#include "helper_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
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

// Opens rel below dir with no symbolic link on the way and nothing leading out of dir.
Fd OpenBeneath(int dir, Text rel, int flags) {
    String const c = CText(rel.empty() ? "."_s : rel);
    open_how how{};
    how.flags = u64(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long r;
    do {
        r = syscall(SYS_openat2, dir, c.data(), &how, sizeof(how));
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return Fd(int(r));
}

bool StartsWithFolder(Text path, Text folder) {
    if (folder.size() == 1 && folder[0] == '/') return true;
    if (path.size() < folder.size() || !(path.SubSpan(0, folder.size()) == folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// Which of the given roots holds path: its open folder and the rest of the path below it.
struct Located {
    Fd root;
    Text rel;
};

bool Locate(Text path, Text const* roots, usize count, Located& out) {
    for (usize i = 0; i < count; ++i) {
        Text const root = roots[i];
        if (root.empty() || !StartsWithFolder(path, root)) continue;
        String const c = CText(root);
        out.root = Fd(open(c.data(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!out.root) continue;
        usize skip = root.size() == 1 ? 1 : root.size() + 1;
        out.rel = skip >= path.size() ? Text{} : path.SubSpan(skip);
        return true;
    }
    return false;
}

String Outside(Text path) {
    return LS::Format("The path \"{}\" is outside the folders this helper installs into"_s, path);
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

// The entries of an open folder, without "." and "..".
bool ListFolder(int dir, LS::DynamicArray<String>& out) {
    int const copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* d = fdopendir(copy);
    if (!d) {
        close(copy);
        return false;
    }
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        out.Append(String(LS::FromNullTerminated(e->d_name), LS::TempAllocator()));
    }
    closedir(d);
    return true;
}

// The path of name in the open folder dir, for the platform's path-based moves.
void ProcPath(char (&out)[64 + 256], int dir, char const* name) {
    snprintf(out, sizeof(out), "/proc/self/fd/%d/%s", dir, name);
}

// Renames without replacing; across file systems the platform's move copies, then deletes.
bool MoveEntry(int from_dir, Text name, int to_dir) {
    String const c = CText(name);
    if (syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return false;
    char from[64 + 256], to[64 + 256];
    ProcPath(from, from_dir, c.data());
    ProcPath(to, to_dir, c.data());
    Platform::NSError error{};
    if (Platform::FileManager::MoveItem(from, to, &error)) return true;
    errno = int(error.code);
    return false;
}

// Puts the entry name of from_dir in the place of the placed one in to_dir, so that a failure
// never costs the new entry or anything of the user's. A file there is swapped with the new entry
// and removed only once the new one stands in its place; the swap is undone when the removal
// fails. (Across file systems the new one is first copied completely beside it; at worst the old
// file is gone and the download kept.) A folder there cannot be swapped out whole and holds only
// placed entries: it is removed first while the new entry waits in its download folder.
bool ReplaceEntry(int from_dir, Text name, int to_dir, bool folder_there) {
    String const c = CText(name);
    char from[64 + 256], to[64 + 256];
    ProcPath(from, from_dir, c.data());
    ProcPath(to, to_dir, c.data());
    Platform::NSError error{};
    bool removal_failed = false;
    if (folder_there ? Platform::FileManager::RemoveItem(to, &error)
                     : Platform::FileManager::ReplaceItem(from, to, &error, &removal_failed))
        return !folder_there || MoveEntry(from_dir, name, to_dir);
    errno = int(error.code);
    return false;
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

// Calls visit(path, stat) for the entry name of dir, which path names, and for everything in it,
// until visit gives false; false then, or when something cannot be read.
template <typename Visit> bool Walk(int dir, Text name, String& path, int depth, Visit const& visit) {
    String const c = CText(name);
    struct stat st;
    if (fstatat(dir, c.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !visit(Text(path), st)) return false;
    if (!S_ISDIR(st.st_mode)) return true;
    Fd sub = OpenBeneath(dir, name, O_RDONLY | O_DIRECTORY);
    LS::DynamicArray<String> names(LS::TempAllocator());
    if (depth > k_max_depth || !sub || !ListFolder(sub.fd, names)) return false;
    for (String const& n : names) {
        usize const size = path.size();
        path.Append('/');
        path.Append(Text(n));
        bool const ok = Walk(sub.fd, Text(n), path, depth + 1, visit);
        path.Resize(size);
        if (!ok) return false;
    }
    return true;
}

// One move: what it may replace, its destination as the client named it and as mapped (where
// every placed path starts), and what it put in place so far.
struct MoveContext {
    Roots const& roots;
    Placed const& placed;
    Text to_text;
    Text to_path;
    LS::DynamicArray<PlacedEntry> moved;
};

bool IsPlaced(MoveContext const& c, Text path, struct stat const& st) {
    PlacedEntry const* const e = FindPlaced(c.placed.entries, path);
    return e && Text(e->identity) == Text(Identity(st));
}

String Merge(MoveContext& c, int from_dir, int to_dir, String& rel, int depth, bool move);

// The entry name of from_dir into to_dir, rel naming it below the destination: moved in when
// nothing is there, merged into a folder there, or put in the place of what this helper placed
// there; anything else there is refused. The first pass (move false) only checks.
String Place(MoveContext& c, int from_dir, int to_dir, Text name, String& rel, int depth, bool move) {
    String const cname = CText(name);
    struct stat src, dst;
    if (fstatat(from_dir, cname.data(), &src, AT_SYMLINK_NOFOLLOW) != 0)
        return LS::Format("Could not read \"{}\": {}"_s, Text(rel), Errno());
    if (!OwnedByClient(c.roots, src)) return LS::Format("\"{}\" does not belong to you"_s, Text(rel));
    bool const there = fstatat(to_dir, cname.data(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
        Fd sub_from = OpenBeneath(from_dir, name, O_RDONLY | O_DIRECTORY);
        Fd sub_to = OpenBeneath(to_dir, name, O_PATH | O_DIRECTORY);
        if (!sub_from || !sub_to) return LS::Format("Could not open \"{}\": {}"_s, Text(rel), Errno());
        return Merge(c, sub_from.fd, sub_to.fd, rel, depth + 1, move);
    }
    String path = LS::Format("{}/{}"_s, c.to_path, Text(rel));
    // A placed folder goes only when nothing of anyone else's is in it.
    auto const placed = [&c](Text p, struct stat const& st) { return IsPlaced(c, p, st); };
    if (there && !(S_ISDIR(dst.st_mode) ? Walk(to_dir, name, path, 0, placed) : IsPlaced(c, path, dst)))
        return LS::Format("\"{}\" already exists in \"{}\""_s, Text(rel), c.to_text);
    if (!move) return Success();
    if (!(there ? ReplaceEntry(from_dir, name, to_dir, S_ISDIR(dst.st_mode))
                : MoveEntry(from_dir, name, to_dir)))
        return LS::Format("Could not move \"{}\" into \"{}\": {}"_s, Text(rel), c.to_text, Errno());
    auto const record = [&c](Text p, struct stat const& st) {
        c.moved.Append({String(p, LS::DefaultAllocator()), Identity(st)});
        return true;
    };
    Walk(to_dir, name, path, 0, record);
    return Success();
}

// Merges the contents of from_dir into to_dir, entry by entry.
String Merge(MoveContext& c, int from_dir, int to_dir, String& rel, int depth, bool move) {
    if (depth > k_max_depth) return LS::Format("\"{}\" is nested too deeply"_s, Text(rel));
    LS::DynamicArray<String> names(LS::TempAllocator());
    if (!ListFolder(from_dir, names)) return LS::Format("Could not read \"{}\": {}"_s, Text(rel), Errno());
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

// Creates the folders of rel below dir, one at a time, never through a symbolic link.
Fd CreateBeneath(Roots const& roots, int dir, Text rel, bool give_to_client) {
    Fd current = OpenBeneath(dir, ""_s, O_PATH | O_DIRECTORY);
    usize start = 0;
    while (current && start < rel.size()) {
        usize end = start;
        while (end < rel.size() && rel[end] != '/')
            ++end;
        String const c = CText(rel.SubSpan(start, end - start));
        if (mkdirat(current.fd, c.data(), 0755) == 0) {
            if (give_to_client)
                fchownat(current.fd, c.data(), roots.client_uid, gid_t(-1), AT_SYMLINK_NOFOLLOW);
        } else if (errno != EEXIST) {
            return Fd();
        }
        current = OpenBeneath(current.fd, rel.SubSpan(start, end - start), O_PATH | O_DIRECTORY);
        start = end + 1;
    }
    return current;
}

} // namespace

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
    String const c = CText(mapped);
    struct stat st;
    int const fd = open(c.data(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool const ok = fd >= 0 && fstat(fd, &st) == 0 && OwnedByClient(roots, st);
    if (fd >= 0) close(fd);
    if (!ok) return LS::Format("The home folder \"{}\" is not a folder of yours"_s, path);
    roots.home = static_cast<String&&>(mapped);
    return Success();
}

String CreateDirectory(Roots const& roots, Text path) {
    String mapped, error;
    if (!MapPath(roots, path, mapped, error)) return error;
    // The install folder itself is made with the first folder asked for below it.
    if (StartsWithFolder(Text(mapped), Text(roots.install))) mkdir(CText(Text(roots.install)).data(), 0755);
    Text const candidates[] = {Text(roots.install), Text(roots.home)};
    Located where;
    if (!Locate(mapped, candidates, 2, where)) return Outside(path);
    bool const in_home = !roots.home.empty() && StartsWithFolder(Text(mapped), Text(roots.home)) &&
                         !StartsWithFolder(Text(mapped), Text(roots.install));
    Fd made = CreateBeneath(roots, where.root.fd, where.rel, in_home && roots.check_owner);
    if (!made) return LS::Format("Could not create the folder \"{}\": {}"_s, path, Errno());
    return Success();
}

String MoveIntoFolder(Roots const& roots, Placed& placed, Text from, Text to) {
    String from_path, to_path, error;
    if (!MapPath(roots, from, from_path, error) || !MapPath(roots, to, to_path, error)) return error;
    Text const from_roots[] = {Text(roots.home)};
    Text const to_roots[] = {Text(roots.install), Text(roots.home)};
    Located source, target;
    if (!Locate(from_path, from_roots, 1, source) || source.rel.empty()) return Outside(from);
    if (!Locate(to_path, to_roots, 2, target)) return Outside(to);

    Text parent, name;
    SplitLast(source.rel, parent, name);
    Fd from_parent = OpenBeneath(source.root.fd, parent, O_PATH | O_DIRECTORY);
    struct stat st;
    String const cname = CText(name);
    if (!from_parent || fstatat(from_parent.fd, cname.data(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return LS::Format("\"{}\" does not exist"_s, from);
    if (S_ISLNK(st.st_mode)) return LS::Format("\"{}\" is a symbolic link"_s, from);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return LS::Format("\"{}\" is no file or folder"_s, from);
    if (!OwnedByClient(roots, st)) return LS::Format("\"{}\" does not belong to you"_s, from);

    Fd to_dir = OpenBeneath(target.root.fd, target.rel, O_PATH | O_DIRECTORY);
    if (!to_dir) return LS::Format("The folder \"{}\" does not exist"_s, to);
    Fd from_dir;
    if (S_ISDIR(st.st_mode)) {
        from_dir = OpenBeneath(from_parent.fd, name, O_RDONLY | O_DIRECTORY);
        if (!from_dir) return LS::Format("Could not open \"{}\": {}"_s, from, Errno());
    }

    MoveContext c{roots, placed, to, Text(to_path), LS::DynamicArray<PlacedEntry>(LS::DefaultAllocator())};
    // Everything is checked before anything moves.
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

bool ReadOwnFile(Roots const& roots, Text path, String& out) {
    if (!StartsWithFolder(path, Text(roots.install))) return false;
    Text const candidates[] = {Text(roots.install)};
    Located where;
    if (!Locate(path, candidates, 1, where)) return false;
    Fd fd = OpenBeneath(where.root.fd, where.rel, O_RDONLY);
    if (!fd) return false;
    char buffer[4096];
    while (true) {
        ssize_t const n = read(fd.fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.Append(Text(buffer, usize(n)));
    }
}

String ReplaceOwnFile(Roots const& roots, Text path, Text content) {
    Text const candidates[] = {Text(roots.install)};
    Located where;
    mkdir(CText(Text(roots.install)).data(), 0755);
    if (!Locate(path, candidates, 1, where) || where.rel.empty()) return Outside(path);
    Text parent, name;
    SplitLast(where.rel, parent, name);
    Fd dir = CreateBeneath(roots, where.root.fd, parent, false);
    if (!dir) return LS::Format("Could not create the folder of \"{}\": {}"_s, path, Errno());
    Fd writable = OpenBeneath(dir.fd, ""_s, O_RDONLY | O_DIRECTORY);
    String temp_name("."_s, LS::TempAllocator());
    temp_name.Append(name);
    temp_name.Append(".new"_s);
    String const temp = CText(temp_name), final_name = CText(name);
    int const fd =
        openat(writable.fd, temp.data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return LS::Format("Could not write \"{}\": {}"_s, path, Errno());
    usize done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        ssize_t const n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += usize(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // The record is this helper's own file: a new one takes the place of the old.
    if (!ok || renameat(writable.fd, temp.data(), writable.fd, final_name.data()) != 0) {
        int const saved = errno;
        unlinkat(writable.fd, temp.data(), 0);
        errno = saved;
        return LS::Format("Could not write \"{}\": {}"_s, path, Errno());
    }
    return Success();
}

} // namespace Helper
