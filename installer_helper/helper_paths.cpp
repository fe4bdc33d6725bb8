/*
 * Turns a client's path text into an open folder and the rest of the path below it. MapPath
 * rebuilds the text and shifts it into a sandbox; Locate then picks the base by comparing text
 * alone, which relies on MapPath having refused dot segments. SplitLast and CreateBeneath work on
 * the relative rest.
 */
#include "helper_paths.h"

#include <cerrno>
#include <fcntl.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "platform/file_manager.h"

namespace Helper {

Base InstallBase(Roots const& roots) {
    return {Text(roots.install), roots.root_fd, Text(roots.root)};
}
Base HomeBase(Roots const& roots) {
    return {Text(roots.home), roots.home_fd, Text(roots.home)};
}

bool Locate(Text path, Base const* bases, usize count, Located& out) {
    for (usize i = 0; i < count; ++i) {
        Base const& b = bases[i];
        if (b.path.empty() || b.fd < 0 || !StartsWithFolder(path, b.path)) continue;
        // The cut follows fd_path, not path: with root "/box" and install "/box/Library",
        // "/box/Library/Audio" skips 5 and leaves "Library/Audio". A root of "/" is its own slash,
        // so 1 is enough.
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
    // Leaves out the slash: "a/b/c" gives "a/b" and "c", while "c" alone has an empty parent.
    parent = i ? rel.SubSpan(0, i - 1) : Text{};
}

Fd CreateBeneath(int dir, Text rel, bool own) {
    Fd current = OpenBeneath(dir, ""_s, O_PATH | O_DIRECTORY);
    usize at = 0;
    for (Text segment = NextSegment(rel, at); current && !segment.empty(); segment = NextSegment(rel, at)) {
        String const c = CText(segment);
        if (mkdirat(current.fd, c.data(), 0755) != 0 && errno != EEXIST) return Fd();
        current = OpenBeneath(current.fd, segment, O_PATH | O_DIRECTORY);
        struct stat st;
        // Tested on the open descriptor, so the folder checked is the one the next segment is made
        // in.
        if (own && current && (fstat(current.fd, &st) != 0 || !OwnedByHelper(st))) {
            errno = EPERM;
            return Fd();
        }
    }
    return current;
}

String Outside(Text path) {
    return LS::Format("The path \"{}\" is outside the folders this helper installs into"_s, path);
}

bool StartsWithFolder(Text path, Text folder) {
    // The general test below would want a slash at index 1 and refuse "/Library".
    if (folder.size() == 1 && folder[0] == '/') return !path.empty() && path[0] == '/';
    if (path.size() < folder.size() || !(path.SubSpan(0, folder.size()) == folder)) return false;
    // Keeps "/Library2" out of "/Library".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool MapPath(Roots const& roots, Text text, String& out, String& error) {
    out.Clear();
    if (text.empty() || text[0] != '/') {
        error = LS::Format("The path \"{}\" is not absolute"_s, text);
        return false;
    }
    usize at = 0;
    for (Text segment = NextSegment(text, at); !segment.empty(); segment = NextSegment(text, at)) {
        if (segment == "."_s || segment == ".."_s) {
            error = LS::Format("The path \"{}\" holds a \".\" or \"..\" segment"_s, text);
            return false;
        }
        out.Append('/');
        out.Append(segment);
    }
    if (out.empty()) out.Append('/');
    // In a sandbox the all-users folders live below its root.
    bool const sandboxed = !(Text(roots.root) == "/"_s);
    // With root "/box", "/Library/Audio" becomes "/box/Library/Audio". The second test keeps a
    // path from being prefixed twice when the root itself is under /Library.
    if (sandboxed && StartsWithFolder(Text(out), "/Library"_s) &&
        !StartsWithFolder(Text(out), Text(roots.root))) {
        String mapped(Text(roots.root), LS::DefaultAllocator());
        mapped.Append(Text(out));
        out = static_cast<String&&>(mapped);
    }
    // Measured last, because the root's prefix counts too.
    if (out.size() >= Platform::k_max_path) {
        error = LS::Format("The path \"{}\" is too long"_s, text);
        return false;
    }
    return true;
}

} // namespace Helper
