#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "platform/file_manager.h"

#include "helper_paths.h"

namespace Helper {

namespace {

// Some systems keep the homes elsewhere behind a link (/home to /var/home).
constexpr int k_max_links = 40;

// A link the user cannot change: root's, in a folder of root's that no one else may write.
bool IsRootsLink(int dir, struct stat const& link) {
    struct stat holder;
    return link.st_uid == 0 && fstat(dir, &holder) == 0 && holder.st_uid == 0 &&
           !(holder.st_mode & (S_IWGRP | S_IWOTH));
}

// The home folder at the absolute path, resolved one segment at a time from "/", following a
// symbolic link on the way only where it is root's (IsRootsLink); the folder is then held by its
// descriptor.
Fd OpenHome(Text path) {
    String rest(path, LS::TempAllocator());
    Fd dir = OpenFolderNoLinks("/"_s);
    int links = 0;
    usize i = 0;
    while (dir) {
        Text const part = NextSegment(Text(rest), i);
        if (part.empty()) break;
        String const segment = CText(part);
        struct stat st;
        if (fstatat(dir.fd, segment.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fd();
        if (!S_ISLNK(st.st_mode)) {
            dir = Fd(openat(dir.fd, segment.data(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            continue;
        }
        char target[Platform::k_max_path];
        ssize_t const n = readlinkat(dir.fd, segment.data(), target, sizeof(target));
        if (++links > k_max_links || !IsRootsLink(dir.fd, st) || n <= 0 || usize(n) >= sizeof(target))
            return Fd();
        // The link's target takes its place; the rest of the path follows it.
        String next(Text(target, usize(n)), LS::TempAllocator());
        next.Append('/');
        next.Append(Text(rest).SubSpan(i));
        rest = static_cast<String&&>(next);
        i = 0;
        if (target[0] == '/') dir = OpenFolderNoLinks("/"_s);
    }
    return dir;
}

} // namespace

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
    Fd home = OpenHome(Text(mapped));
    struct stat st;
    if (!home || fstat(home.fd, &st) != 0 || !OwnedByClient(roots, st)) return true;
    roots.home = static_cast<String&&>(mapped);
    roots.home_fd = home.fd;
    home.fd = -1;
    return true;
}

String SetHome(Roots& roots, Text path) {
    String mapped, error;
    if (!MapPath(roots, path, mapped, error)) return error;
    Fd home;
    struct stat st;
    {
        FsIds client(roots, true);
        home = OpenHome(Text(mapped));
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

} // namespace Helper
