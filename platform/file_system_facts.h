#pragma once
// What the file system tells about a path beyond its type: the room left on it, and which item
// stands there (so that something recorded earlier is recognised, not just its name).
#include "core/ls_types.h"

namespace Platform {

struct FreeSpace {
    u64 free_bytes = 0; // what an unprivileged writer may still use
    u64 block_size = 0; // the unit files take room in
};

// The room on the file system that holds path.
bool FreeSpaceAt(char const* path, FreeSpace* out);

// Which item stands at a path: equal identities are the same file or folder, made once.
struct ItemIdentity {
    u64 device = 0;
    u64 inode = 0;
    u64 birth_ns = 0; // creation time where the file system keeps it, else 0
    bool directory = false;
};

// The identity of the item at path itself (a symbolic link is not followed).
bool IdentityOfItem(char const* path, ItemIdentity* out);

} // namespace Platform
