#pragma once
// C strings the platform layer keeps for itself.
#include "core/ls_types.h"

namespace Platform {

// A malloc'd, NUL-terminated copy of size bytes; null when memory runs out.
char* CopyText(char const* text, usize size);
// The same for a C string; null for null.
char* CopyText(char const* text);

} // namespace Platform
