#include "helper_files.h"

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

// Renames without replacing; across file systems the platform's move copies, then deletes.
bool MoveEntry(int from_dir, Text name, int to_dir) {
    String const c = CText(name);
    if (syscall(SYS_renameat2, from_dir, c.data(), to_dir, c.data(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return false;
    char from[64 + 256], to[64 + 256];
    snprintf(from, sizeof(from), "/proc/self/fd/%d/%s", from_dir, c.data());
    snprintf(to, sizeof(to), "/proc/self/fd/%d/%s", to_dir, c.data());
    Platform::NSError error{};
    if (Platform::FileManager::MoveItem(from, to, &error)) return true;
    errno = int(error.code);
    return false;
}

// Merges the contents of from_dir into to_dir. The first pass (move false) refuses, before
// anything moves, what would have to be replaced or may not be taken; the second moves each
// entry that is not there yet and merges folders that are.
String Merge(Roots const& roots, int from_dir, int to_dir, Text to_text, String& rel, int depth, bool move) {
    if (depth > k_max_depth) return LS::Format("\"{}\" is nested too deeply"_s, Text(rel));
    LS::DynamicArray<String> names(LS::TempAllocator());
    if (!ListFolder(from_dir, names)) return LS::Format("Could not read \"{}\": {}"_s, Text(rel), Errno());
    for (String const& name : names) {
        usize const rel_size = rel.size();
        if (rel_size) rel.Append('/');
        rel.Append(Text(name));
        String const c = CText(name);
        struct stat src, dst;
        if (fstatat(from_dir, c.data(), &src, AT_SYMLINK_NOFOLLOW) != 0)
            return LS::Format("Could not read \"{}\": {}"_s, Text(rel), Errno());
        if (!OwnedByClient(roots, src)) return LS::Format("\"{}\" does not belong to you"_s, Text(rel));
        if (fstatat(to_dir, c.data(), &dst, AT_SYMLINK_NOFOLLOW) != 0) {
            if (move && !MoveEntry(from_dir, name, to_dir))
                return LS::Format("Could not move \"{}\" into \"{}\": {}"_s, Text(rel), to_text, Errno());
        } else {
            if (!S_ISDIR(src.st_mode) || !S_ISDIR(dst.st_mode))
                return LS::Format("\"{}\" already exists in \"{}\""_s, Text(rel), to_text);
            Fd sub_from = OpenBeneath(from_dir, name, O_RDONLY | O_DIRECTORY);
            Fd sub_to = OpenBeneath(to_dir, name, O_PATH | O_DIRECTORY);
            if (!sub_from || !sub_to) return LS::Format("Could not open \"{}\": {}"_s, Text(rel), Errno());
            String r = Merge(roots, sub_from.fd, sub_to.fd, to_text, rel, depth + 1, move);
            if (!IsSuccess(r)) return r;
        }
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

String MoveIntoFolder(Roots const& roots, Text from, Text to) {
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
    String const c = CText(name);
    if (!from_parent || fstatat(from_parent.fd, c.data(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return LS::Format("\"{}\" does not exist"_s, from);
    if (S_ISLNK(st.st_mode)) return LS::Format("\"{}\" is a symbolic link"_s, from);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return LS::Format("\"{}\" is no file or folder"_s, from);
    if (!OwnedByClient(roots, st)) return LS::Format("\"{}\" does not belong to you"_s, from);

    Fd to_dir = OpenBeneath(target.root.fd, target.rel, O_PATH | O_DIRECTORY);
    if (!to_dir) return LS::Format("The folder \"{}\" does not exist"_s, to);

    if (S_ISREG(st.st_mode)) {
        struct stat existing;
        if (fstatat(to_dir.fd, c.data(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return LS::Format("\"{}\" already exists in \"{}\""_s, name, to);
        if (!MoveEntry(from_parent.fd, name, to_dir.fd))
            return LS::Format("Could not move \"{}\" into \"{}\": {}"_s, from, to, Errno());
        return Success();
    }
    Fd from_dir = OpenBeneath(from_parent.fd, name, O_RDONLY | O_DIRECTORY);
    if (!from_dir) return LS::Format("Could not open \"{}\": {}"_s, from, Errno());
    String rel(LS::TempAllocator());
    String checked = Merge(roots, from_dir.fd, to_dir.fd, to, rel, 0, false);
    if (!IsSuccess(checked)) return checked;
    rel.Clear();
    return Merge(roots, from_dir.fd, to_dir.fd, to, rel, 0, true);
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
