#include "helper_own_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"

#include "helper_paths.h"

namespace Helper {

bool IsOwnRecord(Roots const& roots, Text path) {
    if (roots.record.empty()) return false;
    Text parent, name;
    SplitLast(Text(roots.record), parent, name);
    String temp = LS::Format("{}/.{}.new"_s, parent, name);
    return path == Text(roots.record) || path == Text(temp);
}

namespace {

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
