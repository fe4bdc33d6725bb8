/*
 * Judges a whole tree before a move. CheckTree stats the top entry, then walks the tree with a
 * visitor that tests owner, device and depth and hands what passes to Unfit, which goes by the
 * kind of entry and asks LinkStaysInside about links below the top. Answers are texts: empty means
 * fit, and the first refusal stops the walk.
 */
#include "helper_check.h"

#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "platform/file_manager.h"

#include "helper_tree.h"

namespace Helper {

namespace {

// Whether a link depth segments below a moved folder stays inside it: a relative target whose
// leading ".." segments do not climb out and that holds no ".." further on. The folders on its
// way are real ones, so the leading segments climb exactly that far.
bool LinkStaysInside(int dir, char const* name, int depth) {
    char target[Platform::k_max_path];
    ssize_t const n = readlinkat(dir, name, target, sizeof(target));
    // readlinkat cuts a long target without an error, so a result that fills the buffer counts as
    // cut and is refused.
    if (n <= 0 || usize(n) >= sizeof(target) || target[0] == '/') return false;
    // The link's own folder lies depth - 1 levels below the top. At depth 2 level starts at 1:
    // "../x" brings it to 0, still inside, while "../../x" brings it to -1 and is refused.
    int level = depth - 1;
    bool climbing = true;
    Text const text(target, usize(n));
    usize at = 0;
    for (Text segment = NextSegment(text, at); !segment.empty(); segment = NextSegment(text, at)) {
        if (segment == ".."_s) {
            if (!climbing || --level < 0) return false;
        } else if (!(segment == "."_s)) {
            climbing = false;
        }
    }
    return true;
}

} // namespace

String Unfit(int dir, char const* name, struct stat const& st, int depth, Text shown) {
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    if (!S_ISLNK(st.st_mode)) return LS::Format("\"{}\" is no file or folder"_s, shown);
    if (depth == 0) return LS::Format("\"{}\" is a symbolic link"_s, shown);
    if (!LinkStaysInside(dir, name, depth))
        return LS::Format("\"{}\" is a symbolic link pointing outside the folder moved"_s, shown);
    return {};
}

String CheckTree(Roots const& roots, int dir, Text name, Text shown) {
    String const cname = CText(name);
    String path(shown, LS::TempAllocator());
    String error;
    struct stat top;
    if (fstatat(dir, cname.data(), &top, AT_SYMLINK_NOFOLLOW) != 0)
        return LS::Format("\"{}\" does not exist"_s, shown);
    auto visit = [&roots, &error, &top](Text p, int d, char const* n, struct stat& st, int depth) {
        if (!OwnedByClient(roots, st))
            error = LS::Format("\"{}\" does not belong to you"_s, p);
        else if (st.st_dev != top.st_dev)
            error = LS::Format("\"{}\" is on another file system"_s, p);
        else if (S_ISDIR(st.st_mode) && depth >= k_max_depth)
            error = LS::Format("\"{}\" is nested too deeply"_s, p);
        else
            error = Unfit(d, n, st, depth, p);
        return error.empty();
    };
    bool const ok = WalkTree(dir, cname.data(), path, 0, visit);
    // A refusal ends the walk just as a read failure does, so error is looked at first to tell
    // them apart.
    if (!error.empty()) return error;
    if (!ok) return LS::Format("Could not read \"{}\": {}"_s, Text(path), Errno());
    return {};
}

} // namespace Helper
