/*
 * Supplies the text helpers and the path opening that the rest of the helper builds on.
 * OpenBeneath and OpenFolderNoLinks both go through OpenHow, where the kernel itself enforces the
 * limits while it resolves the path.
 */
#include "helper_descriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include "core/ls_allocators.h"

namespace Helper {

String Success() {
    return String("success"_s, LS::DefaultAllocator());
}

Text Errno() {
    return LS::FromNullTerminated(strerror(errno));
}

String CText(Text t) {
    String s(t, LS::TempAllocator());
    // The NUL counts in the size: "abc" gives 4, so the result suits system calls, not
    // comparisons.
    s.Append('\0');
    return s;
}

// For "a//b" from 0 this gives "a" with at 1, then "b" with at 4, then empty.
Text NextSegment(Text path, usize& at) {
    while (at < path.size() && path[at] == '/')
        ++at;
    usize const start = at;
    while (at < path.size() && path[at] != '/')
        ++at;
    return path.SubSpan(start, at - start);
}

bool IsSuccess(Text answer) {
    return answer == "success"_s;
}

namespace {

long OpenHow(int dir, char const* path, int flags, u64 resolve) {
    open_how how{};
    how.flags = u64(flags | O_CLOEXEC);
    how.resolve = resolve;
    long r;
    // The kernel answers EAGAIN when a rename during the lookup keeps it from vouching for a ".."
    // step; trying again settles it.
    do {
        r = syscall(SYS_openat2, dir, path, &how, sizeof(how));
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return r;
}

} // namespace

Fd OpenBeneath(int dir, Text rel, int flags) {
    // An empty path would fail with ENOENT, while "." opens dir itself anew.
    String const c = CText(rel.empty() ? "."_s : rel);
    return Fd(
        int(OpenHow(dir, c.data(), flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)));
}

Fd OpenFolderNoLinks(Text path) {
    String const c = CText(path);
    return Fd(
        int(OpenHow(AT_FDCWD, c.data(), O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)));
}

bool OwnedByClient(Roots const& roots, struct stat const& st) {
    return !roots.check_owner || st.st_uid == roots.client_uid;
}

bool OwnedByHelper(struct stat const& st) {
    return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

} // namespace Helper
