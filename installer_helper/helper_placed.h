#pragma once
// What this helper placed: each entry's identity, looked up by path.
#include <sys/stat.h>

#include "helper_descriptors.h"

namespace Helper {

// Inode, size and modification time of anything but a folder; empty for a folder.
String Identity(struct stat const& st);

// Adds what one move put in place; a path known already takes its new identity.
void AddPlaced(Placed& placed, LS::DynamicArray<PlacedEntry>& moved);

// Whether path, as it stands, is what this helper placed there.
bool IsPlaced(Placed const& placed, Text path, struct stat const& st);

} // namespace Helper
