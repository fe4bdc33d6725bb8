/*
 * Copies a tree entry by entry and swaps the finished copy into place. CopyInto finds a free
 * temporary name, has CopyTree fill it, renames it to the final name and then removes the source.
 * CopyTree calls itself for each folder entry, passing open descriptors down. Source calls run
 * inside short FsIds scopes, destination calls outside them, so new entries get the caller's ids.
 */
#include "helper_copy.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "platform/file_manager.h"

#include "helper_tree.h"

namespace Helper {

bool CopyTree(Roots const& roots, bool from_client, int from_dir, char const* name, int to_dir,
              char const* to_name, int depth) {
    struct stat st;
    int src = -1;
    {
        FsIds client(roots, from_client);
        if (fstatat(from_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place
            // since the stat.
            int const kind = S_ISDIR(st.st_mode) ? O_DIRECTORY : O_NONBLOCK;
            src = openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind);
            struct stat opened;
            // The same inode and device show that the entry opened is the one the stat saw; the
            // owner is tested on the descriptor, which a later rename cannot change.
            if (src < 0 || fstat(src, &opened) != 0 || opened.st_ino != st.st_ino ||
                opened.st_dev != st.st_dev ||
                !(from_client ? OwnedByClient(roots, opened) : opened.st_uid == geteuid())) {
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
            FsIds client(roots, from_client);
            n = readlinkat(from_dir, name, target, sizeof(target) - 1);
        }
        if (n <= 0) return false;
        target[n] = '\0';
        return symlinkat(target, to_dir, to_name) == 0;
    }
    // Still -1 here means no file, folder or link, such as a socket or device.
    if (src < 0) {
        errno = EPERM;
        return false;
    }
    bool ok;
    if (S_ISREG(st.st_mode)) {
        // Made with its final mode: the bits above are never there, not even for a moment.
        int const dst = openat(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        ok = dst >= 0;
        char buffer[64 * 1024];
        while (ok) {
            ssize_t n;
            {
                FsIds client(roots, from_client);
                n = read(src, buffer, sizeof(buffer));
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            // A write may take less than asked: of 65536 bytes read, 40000 may go first and 25536
            // from that offset next.
            for (ssize_t done = 0; ok && done < n;) {
                ssize_t const w = write(dst, buffer + done, usize(n - done));
                if (w < 0 && errno == EINTR) continue;
                ok = w > 0;
                done += w;
            }
        }
        // close comes first in the expression so that it runs even after a failure, and its own
        // error counts too.
        if (dst >= 0) ok = close(dst) == 0 && ok;
    } else {
        // Its maker fills it first; the mode only narrows after.
        ok = mkdirat(to_dir, to_name, mode | S_IRWXU) == 0;
        int const made = ok ? openat(to_dir, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        DIR* d = ok ? fdopendir(src) : nullptr;
        ok = made >= 0 && d && depth < k_max_depth;
        // The stream owns the descriptor now and closedir closes it; without this it would be
        // closed twice.
        if (d) src = -1;
        while (ok) {
            // readdir gives null both at the end and on an error, and only errno tells which, so
            // it is cleared before every call.
            errno = 0;
            dirent* e;
            {
                FsIds client(roots, from_client);
                e = readdir(d);
            }
            if (!e) {
                ok = errno == 0;
                break;
            }
            if (IsDotOrDotDot(e->d_name)) continue;
            ok = CopyTree(roots, from_client, dirfd(d), e->d_name, made, e->d_name, depth + 1);
        }
        ok = ok && ((mode & S_IRWXU) == S_IRWXU || fchmod(made, mode) == 0);
        if (d) closedir(d);
        if (made >= 0) close(made);
    }
    if (src >= 0) close(src);
    return ok;
}

bool CopyInto(Roots const& roots, bool from_client, int from_dir, char const* name, int to_dir,
              bool replace) {
    // A short name of the helper's own, so that any name that fits the folder can be copied.
    char temp[32];
    bool ok = false;
    for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
        u32 random = 0;
        if (getrandom(&random, sizeof(random), 0) != sizeof(random)) return false;
        snprintf(temp, sizeof(temp), ".larkspindle-%08x", unsigned(random));
        struct stat st;
        // A name found here is taken and another is drawn. One that appears later still makes
        // CopyTree fail, as it creates only new entries.
        if (fstatat(to_dir, temp, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        ok = true;
    }
    if (!ok) {
        errno = EEXIST;
        return false;
    }
    ok = CopyTree(roots, from_client, from_dir, name, to_dir, temp, 0);
    if (ok) {
        ok = replace ? renameat(to_dir, temp, to_dir, name) == 0
                     : syscall(SYS_renameat2, to_dir, temp, to_dir, name, RENAME_NOREPLACE) == 0;
    }
    if (!ok) {
        // The cleanup may change errno, and the caller needs the reason of the step that failed.
        int const saved = errno;
        RemoveTree(to_dir, temp, 0);
        errno = saved;
        return false;
    }
    FsIds client(roots, from_client);
    // The copy is in place by now, so the answer stays true whatever the removal gives.
    RemoveTree(from_dir, name, 0);
    return true;
}

} // namespace Helper
