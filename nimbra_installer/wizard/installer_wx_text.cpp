#include "installer_wx_text.h"

#include "core/ls_allocators.h"
#include "core/ls_string.h"

namespace {

constexpr u32 k_replacement_character = 0xFFFD;

} // namespace

wxString WideString(LS::Span<char const> utf8) {
    wxString result;
    result.reserve(utf8.size());
    for (usize i = 0; i < utf8.size();) {
        LS::Utf8Sequence const sequence = LS::DecodeUtf8Sequence(utf8.SubSpan(i));
        if (sequence.length == 0) {
            result += wxUniChar(k_replacement_character);
            ++i;
            continue;
        }
        result += wxUniChar(sequence.code_point);
        i += sequence.length;
    }
    return result;
}

LS::DynamicArray<char> TUtf8Text(wxString const& text) {
    LS::DynamicArray<char> result(LS::TempAllocator());
    wxScopedCharBuffer const utf8 = text.utf8_str();
    if (utf8.data()) result.Append(LS::Span<char const>(utf8.data(), utf8.length()));
    return result;
}
