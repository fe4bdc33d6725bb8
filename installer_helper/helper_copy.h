#pragma once
// Copying a tree across file systems by descriptors.
#include <sys/stat.h>

#include "helper_descriptors.h"

namespace Helper {

// Set-id, sticky and group or other write bits never land in the system folders.
constexpr mode_t k_landing_mode = 0755;

// Copies the entry name of from_dir to the new entry to_name of to_dir, by descriptors at every
// level, never following a link; a file or folder made is its maker's and loses the bits above.
// The source side is read with the client's rights (from_client), or is the helper's own.
bool CopyTree(Roots const& roots, bool from_client, int from_dir, char const* name, int to_dir,
              char const* to_name, int depth);

// Across file systems: a copy beside the destination under a temporary name of the helper's own,
// put in its place once whole, then the source removed (with the client's rights when
// from_client). The copy goes when a step fails.
bool CopyInto(Roots const& roots, bool from_client, int from_dir, char const* name, int to_dir, bool replace);

} // namespace Helper
