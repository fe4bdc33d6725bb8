#pragma once
// Mapping a client's path text to the root that holds it: the open folder it is resolved beneath
// and the rest of the path.
#include "helper_descriptors.h"

namespace Helper {

// A folder the helper works in: its text (to tell which one a path is in), the open folder the
// path is resolved beneath, and that folder's text.
struct Base {
    Text path;
    int fd;
    Text fd_path;
};

Base InstallBase(Roots const& roots);
Base HomeBase(Roots const& roots);

// Which of the given folders holds path: the folder to resolve beneath and the rest of the path.
struct Located {
    int root = -1;
    Text rel;
    usize index = 0;
};

bool Locate(Text path, Base const* bases, usize count, Located& out);

// rel's last segment and the part before it.
void SplitLast(Text rel, Text& parent, Text& name);

// Creates the folders of rel below dir, one at a time, never through a symbolic link; own
// (checked and for folders made by the helper) asks that each be the helper's own.
Fd CreateBeneath(int dir, Text rel, bool own);

} // namespace Helper
