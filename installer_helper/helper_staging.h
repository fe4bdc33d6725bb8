#pragma once
// Taking a tree out of the client's reach before it is checked: into a folder of the helper's own
// (its user's, 0700) in the destination folder, so on the destination's file system. Each entry of
// the client's there is made the helper's own before its folder's entries are read, so nothing
// the client does after the first move changes what is checked, and what is checked is what lands.
#include <sys/stat.h>

#include "helper_descriptors.h"

namespace Helper {

// One entry taken: its name (the same in the source folder and in the staging folder) and whether
// it is a copy the helper wrote (the source then stays until the move is done) or the client's own.
struct TakenEntry {
    String name;
    bool copied = false;
};

// An entry of the client's that the helper made its own, and what it was, so that a refused move
// gives it back as it was.
struct FrozenEntry {
    u64 inode = 0;
    u32 uid = 0, gid = 0, mode = 0;
};

struct Staging {
    Fd dir;
    int parent = -1;
    String path; // its mapped path, to find file systems mounted below it
    LS::DynamicArray<TakenEntry> taken;
    LS::DynamicArray<FrozenEntry> frozen;
};

// Makes the staging folder in to_dir (to_path its mapped path). An error text, or empty.
String OpenStaging(int to_dir, Text to_path, Text to_text, Staging& s);

// Takes the entry name of from_dir into the staging folder: renamed, or copied as new files when
// fresh or on another file system. An error text, or empty.
String Take(Roots const& roots, Staging& s, int from_dir, Text name, Text shown, Text to_text, bool fresh);

// Checks the whole tree of a taken entry in the staging folder: every entry the client's (or, for a
// copy, the helper's), made the helper's own and writable by no one else before anything in it is
// read, and fit to move; top_depth is the entry's below the moved folder. An error text, or empty.
String CheckTaken(Roots const& roots, Staging& s, TakenEntry const& e, Text shown, int top_depth);

// Whether a file system is mounted anywhere below the staging folder (another device in the taken
// tree, also one mounted while it was checked); true when that cannot be read.
bool MountedBelow(Staging const& s);

// After a refusal: what is left of each entry the client's goes back to from_dir as it was; what
// cannot go back, and every copy, is removed.
void GiveBack(Staging& s, int from_dir);

// After the move: the sources of the copies are removed, with the client's rights.
void RemoveCopiedSources(Roots const& roots, Staging const& s, int from_dir);

// Removes the staging folder and what is left in it.
void CloseStaging(Staging& s);

} // namespace Helper
