// Feeds arbitrary bytes to the text services that read outside input (numbers, versions, UTF-8,
// wildcards, escaping) and to the format engine as a format, checking the promises each makes.
#include "core/ls_format.h"
#include "core/ls_semantic_version.h"
#include "core/ls_string.h"

#include <cstdlib>
#include <cstring>

using namespace LS;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

template <typename T> void CheckRead(Outcome<StringToNumberResult<T>> const& r, usize size) {
    if (!r.has_error)
        Require(r.value.num_chars_read > 0 && r.value.num_chars_read <= size);
    else
        Require(r.error == StringIsNotANumber || r.error == NumberTooLargeForType);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(u8 const* data, usize size) {
    Span<char const> const text{reinterpret_cast<char const*>(data), size};
    ScopedTempAllocatorUsage const temp_scope;

    CheckRead(StringToUnsigned(text), size);
    CheckRead(StringToSigned(text), size);
    CheckRead(StringToNumberUnion(text), size);

    if (auto v = CreateSemanticVersionFromString<u8>(text)) {
        // What is read back from its own text form is the same version.
        auto again = Format("{}.{}.{}"_s, v->major, v->minor, v->patch);
        if (v->beta) FormatAppend(again, "-Beta{}"_s, *v->beta);
        auto w = CreateSemanticVersionFromString<u8>(again);
        Require(w && w->major == v->major && w->minor == v->minor && w->patch == v->patch &&
                w->beta.has_value == v->beta.has_value && (!v->beta || *w->beta == *v->beta));
    }

    auto wide = Widen(text);
    if (!wide.has_error) {
        Require(wide.value.size() <= size);
        for (wchar_t c : wide.value)
            Require(static_cast<u32>(c) <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
    } else {
        Require(wide.error == TextEncodingInvalid);
    }

    // Escaped, outside text shows as itself: nothing of the refused class is left in it, and text
    // that held nothing of it is unchanged.
    DynamicArray<char> const escaped = TEscapedText(text);
    Require(!HoldsControlOrFormatCharacter(escaped));
    Require(HoldsControlOrFormatCharacter(text) || ToSpan(escaped) == text);

    // The first half as a pattern, the rest as the text.
    (void)MatchWildcard(text.SubSpan(0, size / 2), text.SubSpan(size / 2));
    (void)HashDJB(text);

    // The bytes as a format with one argument of each kind; a failure is one of the engine's. Long
    // runs of digits would ask for widths of up to 2 GB, so such formats are left out.
    usize digits = 0;
    for (char c : text) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 5) return 0;
    }
    Error const error = CreateLSError(DoesNotExist, LS_DEBUG_INFO);
    auto formatted = FormatWithOutcome(text, 42, -7ll, 2.5, "text", error, u8{3}, text);
    if (formatted.has_error) Require(formatted.error == InvalidFormatString);
    return 0;
}
