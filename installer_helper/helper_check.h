#pragma once
// What a moved tree may hold, and the check of a whole tree before anything moves.
#include <sys/stat.h>

#include "helper_descriptors.h"

namespace Helper {

// What may be in a moved tree: a file, a folder, or, below the top, a link that stays inside it.
// An error text for anything else; empty when it may.
String Unfit(int dir, char const* name, struct stat const& st, int depth, Text shown);

// Checks the whole tree of the entry name of dir before anything moves: everything the client's,
// on the one file system, and fit to move. An error text, or empty.
String CheckTree(Roots const& roots, int dir, Text name, Text shown);

} // namespace Helper
