/*
 * Answers each question about a path with one system call, statvfs for the room and statx for the
 * identity, and leaves the caller's struct untouched when that call fails.
 */
#include "platform/file_system_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Platform {

bool FreeSpaceAt(char const* path, FreeSpace* out) {
    struct statvfs s;
    if (statvfs(path, &s) != 0) return false;
    // f_bavail counts blocks of f_frsize bytes; f_bsize stands in only when that is zero.
    out->block_size = s.f_frsize ? s.f_frsize : s.f_bsize;
    out->free_bytes = static_cast<u64>(s.f_bavail) * out->block_size;
    return true;
}

bool IdentityOfItem(char const* path, ItemIdentity* out) {
    struct statx s;
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &s) != 0)
        return false;
    // Major 8, minor 1 becomes 0x800000001, so distinct pairs cannot collide.
    out->device = (static_cast<u64>(s.stx_dev_major) << 32) | s.stx_dev_minor;
    out->inode = s.stx_ino;
    // stx_mask tells which fields the file system really filled in.
    out->birth_ns = (s.stx_mask & STATX_BTIME)
                        ? static_cast<u64>(s.stx_btime.tv_sec) * 1000000000ull + s.stx_btime.tv_nsec
                        : 0;
    out->directory = S_ISDIR(s.stx_mode);
    return true;
}

} // namespace Platform
