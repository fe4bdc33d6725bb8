/*
 * Holds entries in a folder of the helper's own while they are checked, then gives them back or
 * clears them away. OpenStaging comes first, Take brings entries in, and CheckTaken and
 * MountedBelow judge them there. The taken list says what came in and how, and frozen keeps the
 * earlier owners and modes, which GiveBack needs to undo a refusal. GiveBack has to run before
 * CloseStaging, which deletes whatever is still in the folder, the client's own entries included.
 */
#include "helper_staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"

#include "helper_check.h"
#include "helper_copy.h"
#include "helper_tree.h"

namespace Helper {

namespace {

// Short, so that any name that fits the destination fits below it.
constexpr char k_staging_name[] = ".larkspindle-moving";

// The reason comes from errno, so callers set or restore it before they call.
String CouldNotMove(Text shown, Text to_text) {
    return LS::Format("Could not move \"{}\" into \"{}\": {}"_s, shown, to_text, Errno());
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and backslash in octal.
String EscapedMountPath(Text path) {
    String out(LS::TempAllocator());
    for (char ch : path) {
        // Space is 40 in octal, so "/a b" becomes "/a\040b", the form MountedBelow compares with.
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\\') {
            char octal[8];
            snprintf(octal, sizeof(octal), "\\%03o", unsigned(u8(ch)));
            out.Append(LS::FromNullTerminated(octal));
        } else {
            out.Append(ch);
        }
    }
    return out;
}

} // namespace

String OpenStaging(int to_dir, Text to_path, Text to_text, Staging& s) {
    s.parent = to_dir;
    s.path = String(to_path, LS::DefaultAllocator());
    if (!(to_path == "/"_s)) s.path.Append('/');
    s.path.Append(LS::FromNullTerminated(k_staging_name));
    // One left by a helper that was stopped is the helper's own: it goes.
    struct stat st;
    if (fstatat(to_dir, k_staging_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode) || !OwnedByHelper(st) || (st.st_mode & 07777) != 0700)
            return LS::Format("\"{}\" already exists in \"{}\""_s, LS::FromNullTerminated(k_staging_name),
                              to_text);
        RemoveTree(to_dir, k_staging_name, 0);
    }
    // If the removal above left anything behind, this fails because the name exists, and the move
    // stops.
    if (mkdirat(to_dir, k_staging_name, 0700) != 0) return CouldNotMove(to_text, to_text);
    s.dir = Fd(openat(to_dir, k_staging_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The name could have been given to another folder between mkdirat and openat, so the opened
    // one is checked again. A check that fails without a failed call sets no errno, hence the
    // fixed EPERM.
    if (!s.dir || fstat(s.dir.fd, &st) != 0 || !OwnedByHelper(st) || (st.st_mode & 07777) != 0700) {
        errno = EPERM;
        return CouldNotMove(to_text, to_text);
    }
    return {};
}

String Take(Roots const& roots, Staging& s, int from_dir, Text name, Text shown, Text to_text, bool fresh) {
    String const c = CText(name);
    if (!fresh) {
        // Only out of a folder the client may take from itself (its own, or one it may write).
        bool allowed;
        {
            // The client's rights end with this block: the rename below needs the helper's, since
            // the staging folder admits only its owner.
            FsIds client(roots, true);
            struct stat holder;
            // Owning the folder is enough even when its mode forbids writing, because an owner can
            // change the mode.
            allowed = (fstat(from_dir, &holder) == 0 && OwnedByClient(roots, holder)) ||
                      faccessat(from_dir, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
            if (!allowed) errno = EACCES;
        }
        if (!allowed) return CouldNotMove(shown, to_text);
        if (syscall(SYS_renameat2, from_dir, c.data(), s.dir.fd, c.data(), RENAME_NOREPLACE) == 0) {
            s.taken.Append({String(name, LS::DefaultAllocator()), false});
            return {};
        }
        // Only a source on another file system falls through to the copy; any other failure ends
        // the attempt.
        if (errno != EXDEV) return CouldNotMove(shown, to_text);
    }
    if (!CopyTree(roots, true, from_dir, c.data(), s.dir.fd, c.data(), 0)) {
        // RemoveTree clears the partial copy and may change errno, so the copy's own reason is
        // kept aside.
        int const saved = errno;
        RemoveTree(s.dir.fd, c.data(), 0);
        errno = saved;
        return CouldNotMove(shown, to_text);
    }
    s.taken.Append({String(name, LS::DefaultAllocator()), true});
    return {};
}

String CheckTaken(Roots const& roots, Staging& s, TakenEntry const& e, Text shown, int top_depth) {
    String const c = CText(Text(e.name));
    String path(shown, LS::TempAllocator());
    String error;
    uid_t const uid = geteuid();
    gid_t const gid = getegid();
    auto visit = [&](Text p, int d, char const* n, struct stat& st, int depth) {
        if (e.copied ? st.st_uid != uid : !OwnedByClient(roots, st)) {
            error = LS::Format("\"{}\" does not belong to you"_s, p);
            return false;
        }
        if (!e.copied && roots.check_owner) {
            // Once the helper's, the client can no longer change it, nor what is in it.
            if (fchownat(d, n, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return false;
            // st still holds the values read before the change of owner, so these are what
            // GiveBack restores.
            s.frozen.Append({u64(st.st_ino), u32(st.st_uid), u32(st.st_gid), u32(st.st_mode & 07777)});
            // Read again because the change of owner can clear mode bits, and the client could
            // alter the mode until then. WalkTree shares this st and goes by the new values.
            if (fstatat(d, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        }
        if (S_ISDIR(st.st_mode) && depth >= k_max_depth)
            error = LS::Format("\"{}\" is nested too deeply"_s, p);
        else
            error = Unfit(d, n, st, depth, p);
        if (!error.empty()) return false;
        // A copy is made with its final mode; the client's own entries lose the other bits here.
        mode_t const mode = st.st_mode & k_landing_mode;
        // Links are left out, since fchmodat without a flag would change the link's target.
        if (!e.copied && !S_ISLNK(st.st_mode) && (st.st_mode & 07777) != mode && fchmodat(d, n, mode, 0) != 0)
            return false;
        return true;
    };
    bool const ok = WalkTree(s.dir.fd, c.data(), path, top_depth, visit);
    if (!error.empty()) return error;
    if (!ok) return LS::Format("Could not read \"{}\": {}"_s, Text(path), Errno());
    return {};
}

bool MountedBelow(Staging const& s) {
    String const folder = EscapedMountPath(Text(s.path));
    FILE* const f = fopen("/proc/self/mountinfo", "re");
    // A table that cannot be opened counts as a mount found, so doubt leads to refusal.
    if (!f) return true;
    bool found = false;
    char* line = nullptr;
    size_t capacity = 0;
    while (!found && getline(&line, &capacity, f) > 0) {
        // The fifth field is the mount point.
        char const* p = line;
        // Four spaces are skipped: in "36 35 98:0 / /mnt rw" that leaves p at "/mnt".
        for (int field = 0; field < 4 && p; ++field) {
            p = strchr(p, ' ');
            if (p) ++p;
        }
        if (!p) continue;
        char const* const end = strpbrk(p, " \n");
        found = StartsWithFolder(Text(p, end ? usize(end - p) : strlen(p)), Text(folder));
    }
    free(line);
    fclose(f);
    return found;
}

void GiveBack(Staging& s, int from_dir) {
    std::sort(s.frozen.begin(), s.frozen.end(),
              [](FrozenEntry const& a, FrozenEntry const& b) { return a.inode < b.inode; });
    auto restore = [&s](Text, int d, char const* n, struct stat& st, int) {
        FrozenEntry const key{u64(st.st_ino), 0, 0, 0};
        auto const it =
            std::lower_bound(s.frozen.begin(), s.frozen.end(), key,
                             [](FrozenEntry const& a, FrozenEntry const& b) { return a.inode < b.inode; });
        // The check may have stopped before reaching this entry; it was never changed and needs no
        // restoring.
        if (it == s.frozen.end() || it->inode != u64(st.st_ino)) return true;
        // Owner first, then mode: a change of owner can clear the set-user and set-group bits that
        // the mode brings back.
        fchownat(d, n, it->uid, it->gid, AT_SYMLINK_NOFOLLOW);
        if (!S_ISLNK(st.st_mode)) fchmodat(d, n, it->mode, 0);
        return true;
    };
    for (TakenEntry const& e : s.taken) {
        String const c = CText(Text(e.name));
        if (!e.copied) {
            String path(LS::TempAllocator());
            if (!s.frozen.empty()) WalkTree(s.dir.fd, c.data(), path, 0, restore);
            // Without replacing, so something new under the old name in the source folder
            // survives, and the staged entry is removed instead.
            if (syscall(SYS_renameat2, s.dir.fd, c.data(), from_dir, c.data(), RENAME_NOREPLACE) == 0)
                continue;
        }
        RemoveTree(s.dir.fd, c.data(), 0);
    }
    s.taken.Clear();
}

void RemoveCopiedSources(Roots const& roots, Staging const& s, int from_dir) {
    FsIds client(roots, true);
    for (TakenEntry const& e : s.taken) {
        // A renamed entry left no source behind; whatever has its name there now is something
        // else.
        if (!e.copied) continue;
        String const c = CText(Text(e.name));
        RemoveTree(from_dir, c.data(), 0);
    }
}

void CloseStaging(Staging& s) {
    s.dir.Close();
    if (s.parent >= 0) RemoveTree(s.parent, k_staging_name, 0);
}

} // namespace Helper
