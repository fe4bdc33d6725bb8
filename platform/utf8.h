#pragma once
// The one UTF-8 decoder, below core so that both layers use it. Well-formed as RFC 3629 says:
// no overlong forms, no surrogates, nothing above U+10FFFF.
#include "core/ls_types.h"

namespace Platform {

// Reads the code point that starts at text[pos] and moves pos past it; false, with pos left
// alone, when the bytes there are not well-formed.
bool DecodeUtf8(char const* text, usize size, usize& pos, u32& code_point);
// Whether all size bytes are well-formed UTF-8 (a NUL byte is the code point U+0000).
bool IsValidUtf8(char const* text, usize size);

} // namespace Platform
