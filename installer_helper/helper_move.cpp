// One move, top to bottom: map the paths to their roots, check the whole tree, land it, write it
// down.
#include <fcntl.h>
#include <sys/stat.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"

#include "helper_check.h"
#include "helper_land.h"
#include "helper_paths.h"
#include "helper_placed.h"

namespace Helper {

String MoveIntoFolder(Roots const& roots, Placed& placed, Text from, Text to) {
    String from_path, to_path, error;
    if (!MapPath(roots, from, from_path, error) || !MapPath(roots, to, to_path, error)) return error;
    Base const from_bases[] = {HomeBase(roots)};
    Base const to_bases[] = {InstallBase(roots), HomeBase(roots)};
    Located source, target;
    if (!Locate(from_path, from_bases, 1, source) || source.rel.empty()) return Outside(from);
    if (!Locate(to_path, to_bases, 2, target)) return Outside(to);
    bool const to_system = target.index == 0;

    Text parent, name;
    SplitLast(source.rel, parent, name);
    String const cname = CText(name);
    Fd from_parent, from_dir, to_dir;
    struct stat st;
    {
        FsIds client(roots, true);
        from_parent = OpenBeneath(source.root, parent, O_PATH | O_DIRECTORY);
        if (!from_parent || fstatat(from_parent.fd, cname.data(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return LS::Format("\"{}\" does not exist"_s, from);
        // Everything is checked before anything moves.
        error = CheckTree(roots, from_parent.fd, name, from);
        if (!error.empty()) return error;
        if (S_ISDIR(st.st_mode)) {
            from_dir = OpenBeneath(from_parent.fd, name, O_RDONLY | O_DIRECTORY);
            if (!from_dir) return LS::Format("Could not open \"{}\": {}"_s, from, Errno());
        }
    }
    {
        FsIds side(roots, !to_system);
        to_dir = OpenBeneath(target.root, target.rel, O_PATH | O_DIRECTORY);
    }
    if (!to_dir) return LS::Format("The folder \"{}\" does not exist"_s, to);

    MoveContext c{roots,         placed,    to,
                  Text(to_path), to_system, LS::DynamicArray<PlacedEntry>(LS::DefaultAllocator())};
    auto const pass = [&](bool move) {
        String rel(LS::TempAllocator());
        if (from_dir) return Merge(c, from_dir.fd, to_dir.fd, rel, 0, move);
        rel.Append(name);
        return Place(c, from_parent.fd, to_dir.fd, name, rel, 0, move);
    };
    String answer = pass(false);
    if (IsSuccess(Text(answer))) answer = pass(true);
    AddPlaced(placed, c.moved);
    return answer;
}

} // namespace Helper
