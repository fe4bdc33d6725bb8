// One move, top to bottom: map the paths to their roots, check the whole tree where the client
// can still see it (so that a tree unfit to move is refused with nothing moved), take it out of
// the client's reach and check it again there, land it, write it down.
#include <fcntl.h>
#include <sys/stat.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"

#include "helper_check.h"
#include "helper_land.h"
#include "helper_paths.h"
#include "helper_placed.h"
#include "helper_staging.h"
#include "helper_tree.h"

namespace Helper {

namespace {

// Both passes, the first only checking: the entry name of from_dir, or with no name everything
// in from_dir, into to_dir.
String Passes(MoveContext& c, int from_dir, Text name, int to_dir) {
    auto const pass = [&](bool move) {
        String rel(LS::TempAllocator());
        if (name.empty()) return Merge(c, from_dir, to_dir, rel, 0, move);
        rel.Append(name);
        return Place(c, from_dir, to_dir, name, rel, 0, move);
    };
    String answer = pass(false);
    if (IsSuccess(Text(answer))) answer = pass(true);
    return answer;
}

// Into the client's own folders, with the client's rights: nothing to take out of its reach.
String MoveDirectly(MoveContext& c, int from_dir, Text name, int to_dir) {
    return Passes(c, from_dir, name, to_dir);
}

// Code is loaded by every user's host program: what lands in the plug-in folders are new files
// the helper wrote, which no descriptor the client opened before reaches.
bool NeedsNewFiles(Roots const& roots, Text to_path) {
    String plugins(Text(roots.install), LS::TempAllocator());
    plugins.Append("/Audio/Plug-ins"_s);
    return StartsWithFolder(to_path, Text(plugins));
}

// Into the system folders: taken out of the client's reach, checked there as a whole, and only
// then put in place; refused, with what was taken given back, when anything fails the check.
String MoveIntoSystem(MoveContext& c, int from_dir, Text name, int to_dir, Text from) {
    Staging s;
    String error = OpenStaging(to_dir, c.to_path, c.to_text, s);
    if (!error.empty()) return error;
    LS::DynamicArray<String> names(LS::TempAllocator());
    if (name.empty()) {
        bool listed;
        {
            FsIds client(c.roots, true);
            listed = ListFolder(from_dir, names);
        }
        if (!listed) error = LS::Format("Could not read \"{}\": {}"_s, from, Errno());
    } else {
        names.Append(String(name, LS::TempAllocator()));
    }
    bool const fresh = NeedsNewFiles(c.roots, c.to_path);
    auto const shown = [&](Text entry) {
        return name.empty() ? LS::Format("{}/{}"_s, from, entry) : String(from, LS::TempAllocator());
    };
    for (usize i = 0; error.empty() && i < names.size(); ++i)
        error = Take(c.roots, s, from_dir, Text(names[i]), Text(shown(Text(names[i]))), c.to_text, fresh);
    for (usize i = 0; error.empty() && i < s.taken.size(); ++i)
        error = CheckTaken(c.roots, s, s.taken[i], Text(shown(Text(s.taken[i].name))), name.empty() ? 1 : 0);
    // Last, so that a file system mounted while the tree was checked is found too.
    if (error.empty() && MountedBelow(s)) error = LS::Format("\"{}\" is on another file system"_s, from);
    String answer;
    if (error.empty()) {
        c.from_client = false;
        answer = Passes(c, s.dir.fd, name, to_dir);
    } else {
        answer = static_cast<String&&>(error);
    }
    if (IsSuccess(Text(answer)))
        RemoveCopiedSources(c.roots, s, from_dir);
    else
        GiveBack(s, from_dir);
    CloseStaging(s);
    return answer;
}

} // namespace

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
    int const source_dir = from_dir ? from_dir.fd : from_parent.fd;

    MoveContext c{roots,
                  placed,
                  to,
                  Text(to_path),
                  to_system,
                  true,
                  LS::DynamicArray<PlacedEntry>(LS::DefaultAllocator())};
    String answer = to_system ? MoveIntoSystem(c, source_dir, from_dir ? Text{} : name, to_dir.fd, from)
                              : MoveDirectly(c, source_dir, from_dir ? Text{} : name, to_dir.fd);
    AddPlaced(placed, c.moved);
    return answer;
}

} // namespace Helper
