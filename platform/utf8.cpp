#include "platform/utf8.h"

namespace Platform {

bool DecodeUtf8(char const* text, usize size, usize& pos, u32& code_point) {
    auto const* s = reinterpret_cast<unsigned char const*>(text) + pos;
    usize const n = size - pos;
    if (n == 0) return false;
    u32 const lead = s[0];
    if (lead < 0x80) {
        code_point = lead;
        ++pos;
        return true;
    }
    // The allowed range of the second byte, by lead byte; later bytes are 0x80-0xBF.
    usize length;
    u32 second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return false;
    }
    if (n < length || s[1] < second_low || s[1] > second_high) return false;
    u32 value = lead & (0xFFu >> (length + 1));
    for (usize k = 1; k < length; ++k) {
        u32 const c = s[k];
        if (c < 0x80 || c > 0xBF) return false;
        value = (value << 6) | (c & 0x3F);
    }
    code_point = value;
    pos += length;
    return true;
}

bool IsValidUtf8(char const* text, usize size) {
    usize pos = 0;
    u32 code_point;
    while (pos < size)
        if (!DecodeUtf8(text, size, pos, code_point)) return false;
    return true;
}

} // namespace Platform
