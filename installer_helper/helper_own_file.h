#pragma once
// The helper's own record file below the install folder.
#include "helper_descriptors.h"

namespace Helper {

// Whether path is the record or its temporary file, which no move may touch.
bool IsOwnRecord(Roots const& roots, Text path);

} // namespace Helper
