#pragma once
// Putting a checked tree in place: merged into folders there, replacing only what this helper
// placed, made root's and written down.
#include "helper_descriptors.h"

namespace Helper {

// One move: what it may replace, its destination as the client named it and as mapped (where
// every placed path starts), whether that is in the system folders, whether the source is the
// client's (or the helper's own, taken out of the client's reach), and what it put in place so far.
struct MoveContext {
    Roots const& roots;
    Placed const& placed;
    Text to_text;
    Text to_path;
    bool to_system;
    bool from_client;
    LS::DynamicArray<PlacedEntry> moved;
};

// The entry name of from_dir into to_dir, rel naming it below the destination: moved in when
// nothing is there, merged into a folder there, or put in the place of what this helper placed
// there; anything else there is refused. The first pass (move false) only checks.
String Place(MoveContext& c, int from_dir, int to_dir, Text name, String& rel, int depth, bool move);

// Merges the contents of from_dir into to_dir, entry by entry.
String Merge(MoveContext& c, int from_dir, int to_dir, String& rel, int depth, bool move);

} // namespace Helper
