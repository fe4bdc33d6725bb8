#pragma once
// Plain appends for the fatal and trace texts, which must not depend on the formatter.
#include "core/ls_dynamic_array.h"

namespace LS {

// `text` right-aligned in `width` characters; a longer text is not cut.
inline void AppendPadded(DynamicArray<char>& out, Span<char const> text, usize width) {
    for (usize i = text.m_size; i < width; ++i)
        out.Append(' ');
    out.Append(text);
}

// `value` in decimal, right-aligned in `width` characters.
inline void AppendDecimal(DynamicArray<char>& out, i64 value, usize width = 0) {
    char digits[24];
    usize n = 0;
    u64 v = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) digits[sizeof digits - 1 - n++] = '-';
    AppendPadded(out, {digits + sizeof digits - n, n}, width);
}

} // namespace LS
