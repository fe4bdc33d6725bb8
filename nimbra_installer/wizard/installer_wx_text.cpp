#include "installer_wx_text.h"

#include "core/ls_allocators.h"

namespace {

constexpr u32 k_replacement_character = 0xFFFD;

// The length of the UTF-8 sequence at the start of `bytes` and its code point; 0 when it is no
// well-formed sequence (a stray or missing continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF).
usize DecodeOne(LS::Span<char const> bytes, u32& code_point) {
    u8 const lead = u8(bytes[0]);
    usize length;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        code_point = lead & 0x1F;
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        code_point = lead & 0x0F;
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        code_point = lead & 0x07;
        length = 4;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (usize i = 1; i < length; ++i) {
        u8 const next = u8(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    if (length == 3 && (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF))) return 0;
    if (length == 4 && (code_point < 0x10000 || code_point > 0x10FFFF)) return 0;
    return length;
}

} // namespace

wxString WideString(LS::Span<char const> utf8) {
    wxString result;
    result.reserve(utf8.size());
    for (usize i = 0; i < utf8.size();) {
        u32 code_point = 0;
        usize const length = DecodeOne(utf8.SubSpan(i), code_point);
        if (length == 0) {
            result += wxUniChar(k_replacement_character);
            ++i;
            continue;
        }
        result += wxUniChar(code_point);
        i += length;
    }
    return result;
}

LS::DynamicArray<char> TUtf8Text(wxString const& text) {
    LS::DynamicArray<char> result(LS::TempAllocator());
    wxScopedCharBuffer const utf8 = text.utf8_str();
    if (utf8.data()) result.Append(LS::Span<char const>(utf8.data(), utf8.length()));
    return result;
}
