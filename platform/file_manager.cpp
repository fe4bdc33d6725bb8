#include "platform/file_manager.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/known_folders.h"
#include "platform/utf8.h"

namespace Platform::FileManager {

namespace {

std::atomic<int> g_fault{static_cast<int>(Fault::None)};
std::atomic<int> g_fault_errno{0};

// True (with errno set) when a test asked this step to fail; the fault is used up.
bool Faulted(Fault fault) {
    int expected = static_cast<int>(fault);
    if (g_fault.load(std::memory_order_relaxed) != expected) return false;
    if (!g_fault.compare_exchange_strong(expected, static_cast<int>(Fault::None))) return false;
    errno = g_fault_errno.load();
    return true;
}

// Unlike the other faults this one lasts until cleared: it stands for a file system that has
// no atomic no-replace or exchange renames.
int RenameWithFlags(char const* from, char const* to, unsigned flags) {
    if (g_fault.load(std::memory_order_relaxed) == static_cast<int>(Fault::AtomicRenameUnsupported)) {
        errno = EINVAL;
        return -1;
    }
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

bool Fail(NSError* error) {
    return FailWithErrno(error, errno);
}

bool Append(PathBuffer& out, char const* text, usize size) {
    return AppendToPath(out, text, size);
}

bool SetPath(PathBuffer& out, char const* text) {
    return SetPathText(out, text, std::strlen(text));
}

bool IsDotOrDotDot(char const* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls visit for each entry of dir but "." and ".." until it returns false, then closes dir.
// False when a visit or the listing failed, with errno kept from that failure.
template <typename Visit> bool ForEachEntry(DIR* dir, Visit&& visit) {
    bool ok = true;
    while (ok) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (!IsDotOrDotDot(entry->d_name)) ok = visit(*entry);
    }
    int saved = errno;
    closedir(dir);
    errno = saved;
    return ok;
}

// Removes everything inside the open folder dir_fd. Names are opened relative to their folder
// without following links, so a link swapped in during the walk cannot lead outside.
bool RemoveContentsAt(int dir_fd) {
    int list_fd = dup(dir_fd);
    if (list_fd < 0) return false;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
        int saved = errno;
        close(list_fd);
        errno = saved;
        return false;
    }
    return ForEachEntry(dir, [dir_fd](dirent const& entry) {
        bool is_dir = entry.d_type == DT_DIR;
        if (entry.d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) return unlinkat(dir_fd, entry.d_name, 0) == 0;
        int child = openat(dir_fd, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return false;
        bool ok = RemoveContentsAt(child);
        int saved = errno;
        close(child);
        errno = saved;
        return ok && unlinkat(dir_fd, entry.d_name, AT_REMOVEDIR) == 0;
    });
}

bool RemoveTree(char const* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlink(path) == 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = RemoveContentsAt(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return ok && rmdir(path) == 0;
}

// Removes a tree this code made itself, keeping the errno of the failure that led here.
void DiscardTree(char const* path) {
    int saved = errno;
    RemoveTree(path);
    errno = saved;
}

bool CopyData(int in, int out) {
    if (Faulted(Fault::CopyData)) return false;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer + done, static_cast<usize>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

bool CopyFileContents(char const* from, char const* to, struct stat const& st, bool durable) {
    int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return false;
    }
    timespec const times[2] = {st.st_atim, st.st_mtim};
    bool ok = CopyData(in, out) && futimens(out, times) == 0 && (!durable || fsync(out) == 0);
    int saved = errno;
    // A write error may only show when the file is closed.
    if (close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    close(in);
    if (!ok) {
        unlink(to);
        errno = saved;
    }
    return ok;
}

// A file or a link, copied to a path that must not exist. Kept out of CopyTreeAt so that its
// buffers are on the stack only while it runs, not once per level of a deep tree.
[[gnu::noinline]] bool CopyLeaf(char const* from, char const* to, struct stat const& st, bool durable) {
    if (S_ISREG(st.st_mode)) return CopyFileContents(from, to, st, durable);
    if (S_ISLNK(st.st_mode)) {
        PathBuffer target;
        ssize_t n = readlink(from, target.data, sizeof target.data - 1);
        if (n < 0) return false;
        target.data[n] = '\0';
        return symlink(target.data, to) == 0;
    }
    errno = ENOTSUP;
    return false;
}

void TruncatePath(PathBuffer& path, usize size) {
    path.size = size;
    path.data[size] = '\0';
}

// Copies from onto to, which must not exist. On failure what was made at to is removed. Each
// entry's name is appended to the two paths and taken off again, so one pair of buffers serves
// the whole tree.
bool CopyTreeAt(PathBuffer& from, PathBuffer& to, bool durable) {
    struct stat st;
    if (lstat(from.data, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return CopyLeaf(from.data, to.data, st, durable);
    // Owner rights while filling it; the folder's own mode is set once its contents are in.
    if (mkdir(to.data, (st.st_mode & 07777) | S_IRWXU) != 0) return false;
    DIR* dir = opendir(from.data);
    if (!dir) {
        DiscardTree(to.data);
        return false;
    }
    usize const from_size = from.size, to_size = to.size;
    bool ok = ForEachEntry(dir, [&](dirent const& entry) {
        usize const n = std::strlen(entry.d_name);
        bool copied = false;
        if (Append(from, "/", 1) && Append(from, entry.d_name, n) && Append(to, "/", 1) &&
            Append(to, entry.d_name, n))
            copied = CopyTreeAt(from, to, durable);
        else
            errno = ENAMETOOLONG;
        TruncatePath(from, from_size);
        TruncatePath(to, to_size);
        return copied;
    });
    if (ok) {
        timespec const times[2] = {st.st_atim, st.st_mtim};
        ok = chmod(to.data, st.st_mode & 07777) == 0 && utimensat(AT_FDCWD, to.data, times, 0) == 0;
    }
    if (!ok) DiscardTree(to.data);
    return ok;
}

bool CopyTree(char const* from, char const* to, bool durable) {
    PathBuffer from_path, to_path;
    if (!SetPath(from_path, from) || !SetPath(to_path, to)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return CopyTreeAt(from_path, to_path, durable);
}

bool RenameNoReplace(char const* from, char const* to) {
    if (RenameWithFlags(from, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot refuse atomically; refuse an existing destination first.
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

// A new name in the folder of path, for an item that is being put in place.
bool StagingName(char const* path, PathBuffer& out) {
    static std::atomic<unsigned> counter{0};
    char const* slash = std::strrchr(path, '/');
    usize dir_size = slash ? static_cast<usize>(slash - path) + 1 : 0;
    char name[64];
    int n = std::snprintf(name, sizeof name, ".nimbra-move-%ld-%u", static_cast<long>(getpid()),
                          counter.fetch_add(1));
    out.size = 0;
    if (!Append(out, path, dir_size) || !Append(out, name, static_cast<usize>(n))) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Copies from completely into a staging name beside to; the caller puts it in place.
bool CopyToStage(char const* from, char const* to, PathBuffer& stage) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!StagingName(to, stage)) return false;
        if (CopyTree(from, stage.data, true)) return true;
        if (errno != EEXIST) return false;
        struct stat st;
        if (lstat(stage.data, &st) != 0) return false; // EEXIST came from inside the tree
    }
    return false;
}

bool IsInside(char const* path, char const* folder) {
    usize n = std::strlen(folder);
    return std::strncmp(path, folder, n) == 0 && path[n] == '/';
}

// Both names lead to one item (same device and inode), e.g. d/./f and d/f, or a name through a
// linked folder. Moving such an item onto itself must leave it alone: the exchange that a
// replacing move starts with would do nothing and the source's removal would then delete it.
bool SameItem(char const* a, char const* b) {
    struct stat sa, sb;
    return lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RemoveMovedSource(char const* from) {
    if (Faulted(Fault::RemoveSource)) return false;
    return RemoveTree(from);
}

} // namespace

bool ItemExists(char const* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool TypeOfItem(char const* path, ItemType* type, NSError* error) {
    struct stat st;
    if (lstat(path, &st) != 0) return Fail(error);
    if (S_ISREG(st.st_mode))
        *type = ItemType::RegularFile;
    else if (S_ISDIR(st.st_mode))
        *type = ItemType::Directory;
    else if (S_ISLNK(st.st_mode))
        *type = ItemType::SymbolicLink;
    else
        *type = ItemType::Other;
    return true;
}

bool MoveItem(char const* from, char const* to, NSError* error) {
    if (SameItem(from, to)) return true;
    if (RenameNoReplace(from, to)) return true;
    if (errno != EXDEV) return Fail(error);
    if (ItemExists(to)) return FailWithErrno(error, EEXIST);
    PathBuffer stage;
    if (!CopyToStage(from, to, stage)) return Fail(error);
    if (!RenameNoReplace(stage.data, to)) {
        DiscardTree(stage.data);
        return Fail(error);
    }
    // The copy is complete and in place; only now may the source go.
    return RemoveMovedSource(from) || Fail(error);
}

bool ReplaceItem(char const* from, char const* to, NSError* error, bool* removal_failed) {
    *removal_failed = false;
    struct stat st;
    if (lstat(from, &st) != 0) return Fail(error);
    if (SameItem(from, to)) return true;
    // Same file system: swap the two, then remove the old destination from the source's place;
    // when that removal is refused, swap back. Nothing is gone until the new item is in place.
    if (RenameWithFlags(from, to, RENAME_EXCHANGE) == 0) {
        if (remove(from) == 0) return true;
        int saved = errno;
        RenameWithFlags(from, to, RENAME_EXCHANGE);
        *removal_failed = true;
        return FailWithErrno(error, saved);
    }
    if (errno == ENOENT) {
        // The destination went away meanwhile: an ordinary move.
        return MoveItem(from, to, error);
    }
    PathBuffer stage;
    bool staged = false;
    if (errno == EXDEV) {
        if (!CopyToStage(from, to, stage)) return Fail(error);
        staged = true;
    } else if (errno != EINVAL && errno != ENOSYS) {
        return Fail(error);
    } else if (IsInside(to, from)) {
        // A folder cannot move into itself; refuse before anything is removed.
        return FailWithErrno(error, EINVAL);
    }
    if (remove(to) != 0) {
        if (staged) DiscardTree(stage.data);
        *removal_failed = true;
        return Fail(error);
    }
    if (!staged) return MoveItem(from, to, error);
    if (!RenameNoReplace(stage.data, to)) {
        DiscardTree(stage.data);
        return Fail(error);
    }
    return RemoveMovedSource(from) || Fail(error);
}

bool CopyItem(char const* from, char const* to, NSError* error) {
    if (ItemExists(to)) return FailWithErrno(error, EEXIST);
    return CopyTree(from, to, false) || Fail(error);
}

bool RemoveItem(char const* path, NSError* error) {
    return RemoveTree(path) || Fail(error);
}

bool CreateDirectoryWithParents(char const* path, NSError* error) {
    PathBuffer partial;
    if (!SetPath(partial, path)) return FailWithErrno(error, ENAMETOOLONG);
    // Create each parent in turn, from the root down.
    for (usize i = 1; i <= partial.size; ++i) {
        if (i < partial.size && partial.data[i] != '/') continue;
        char const saved = partial.data[i];
        partial.data[i] = '\0';
        if (mkdir(partial.data, 0777) != 0) {
            int err = errno;
            struct stat st;
            bool is_folder = stat(partial.data, &st) == 0 && S_ISDIR(st.st_mode);
            if (!is_folder) {
                partial.data[i] = saved;
                // Something else in the way: of a parent, say it is not a folder.
                return FailWithErrno(error, err == EEXIST && i < partial.size ? ENOTDIR : err);
            }
        }
        partial.data[i] = saved;
    }
    return true;
}

bool SetPosixPermissions(char const* path, unsigned mode, NSError* error) {
    if (Faulted(Fault::SetPermissions)) return Fail(error);
    return chmod(path, static_cast<mode_t>(mode)) == 0 || Fail(error);
}

void TemporaryDirectory(PathBuffer* out) {
    char const* tmp = std::getenv("TMPDIR");
    if (!tmp || tmp[0] != '/' || !SetPath(*out, tmp)) SetPath(*out, "/tmp");
}

bool ExecutablePath(PathBuffer* out, NSError* error) {
    ssize_t n = readlink("/proc/self/exe", out->data, sizeof out->data - 1);
    if (n < 0) return Fail(error);
    if (static_cast<usize>(n) >= sizeof out->data - 1) return FailWithErrno(error, ENAMETOOLONG);
    out->size = static_cast<usize>(n);
    out->data[n] = '\0';
    return true;
}

bool AbsoluteFileUrlPath(char const* text, usize size, PathBuffer* out) {
    // A NUL would end the path early.
    if (!IsValidUtf8(text, size) || (size && memchr(text, 0, size))) return false;
    PathBuffer raw;
    raw.size = 0;
    raw.data[0] = '\0';
    usize rest = 0;
    if (size && text[0] == '~') {
        usize name_end = 1;
        while (name_end < size && text[name_end] != '/')
            ++name_end;
        PathBuffer home;
        bool found = name_end == 1 ? KnownFolders::HomeFolder(&home)
                                   : KnownFolders::HomeFolderOfUser(text + 1, name_end - 1, &home);
        // An unknown user leaves the text as it is, which then names a relative path.
        if (found) {
            if (!Append(raw, home.data, home.size)) return false;
            rest = name_end;
        }
    }
    if (raw.size == 0 && (size == rest || text[rest] != '/')) {
        if (!getcwd(raw.data, sizeof raw.data)) return false;
        raw.size = std::strlen(raw.data);
        if (!Append(raw, "/", 1)) return false;
    }
    if (raw.size && raw.data[raw.size - 1] != '/' && rest < size && text[rest] != '/' && !Append(raw, "/", 1))
        return false;
    if (!Append(raw, text + rest, size - rest)) return false;
    // Repeated separators become one; a trailing one goes, except for the root itself.
    out->size = 0;
    for (usize i = 0; i < raw.size; ++i)
        if (raw.data[i] != '/' || out->size == 0 || out->data[out->size - 1] != '/')
            out->data[out->size++] = raw.data[i];
    if (out->size > 1 && out->data[out->size - 1] == '/') --out->size;
    out->data[out->size] = '\0';
    return true;
}

bool SetPathText(PathBuffer& out, char const* text, usize size) {
    out.size = 0;
    out.data[0] = '\0';
    return AppendToPath(out, text, size);
}

bool AppendToPath(PathBuffer& out, char const* text, usize size) {
    if (out.size + size >= k_max_path) return false;
    std::memcpy(out.data + out.size, text, size);
    out.size += size;
    out.data[out.size] = '\0';
    return true;
}

void InjectFaultForTesting(Fault fault, int errno_value) {
    g_fault_errno.store(errno_value);
    g_fault.store(errno_value ? static_cast<int>(fault) : static_cast<int>(Fault::None));
}

} // namespace Platform::FileManager
