#pragma once
// The calling thread's call stack as text, for reports.
#include "core/ls_dynamic_array.h"
#include "core/ls_outcome.h"

namespace LS {

// One symbol line per frame, innermost first, each ended by a line feed; in the general-purpose
// allocator. Always a value.
Outcome<DynamicArray<char>> StacktraceString();

} // namespace LS
