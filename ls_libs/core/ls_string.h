#pragma once
// Small text services: number readers with an exact count of the bytes used, the DJB hash, strict
// UTF-8 widening, wildcard matching and presentation helpers.
#include <string_view>

#include "core/ls_dynamic_array.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS {

template <typename T> struct StringToNumberResult {
    T value;
    usize num_chars_read; // leading blanks included
};

struct NumberUnion {
    enum Type : u32 { Signed = 0, Unsigned = 1, Double = 2 };
    u32 type;
    union {
        i64 signed_value;
        u64 unsigned_value;
        double double_value;
    };
};

// Decimal digits after optional blanks; bytes after the digits are not looked at.
Outcome<StringToNumberResult<u64>> StringToUnsigned(Span<char const> text);
// As StringToUnsigned, with an optional '-' (no '+').
Outcome<StringToNumberResult<i64>> StringToSigned(Span<char const> text);
// A signed, unsigned or floating-point number, classified by the bytes it holds. Independent of the
// process locale.
Outcome<StringToNumberResult<NumberUnion>> StringToNumberUnion(Span<char const> text);

// The text without leading and/or trailing blanks (tab, line feed, carriage return, space).
Span<char const> TrimBlanks(Span<char const> text);
Span<char const> TrimLeadingBlanks(Span<char const> text);
Span<char const> TrimTrailingBlanks(Span<char const> text);

// h = h * 33 + byte, from 5381; bytes are taken as signed.
u32 HashDJB(Span<char const> text);
u32 HashDJBIgnoreCaseAscii(Span<char const> text);
u32 HashDJBIgnoreCaseAscii(char const* begin, char const* end);

// The strict UTF-8 sequence at the start of text: its code point and its length in bytes; the
// length is 0 when text is empty or does not start with a whole, valid sequence.
struct Utf8Sequence {
    u32 code_point;
    usize length;
};
Utf8Sequence DecodeUtf8Sequence(Span<char const> text);

// Unicode's general categories Cc, Cf, Zl and Zp (Unicode 15): the C0 and C1 controls, the
// invisible format characters (direction marks, embeddings and isolates, zero-width spaces and
// joiners, the byte-order mark, ...) and the line and paragraph separators. None of them shows as
// itself: in a name they hide or reorder what is seen, in a message they break or turn the text.
bool IsControlOrFormatCharacter(u32 code_point);
// Where text first holds such a character, or bytes that are not UTF-8; text.size() when nowhere.
usize FindControlOrFormatCharacter(Span<char const> text);
inline bool HoldsControlOrFormatCharacter(Span<char const> text) {
    return FindControlOrFormatCharacter(text) != text.size();
}
// Appends text from outside (a server, an archive, a client, a path) so that it shows as it is, on
// one line, and cannot act on a terminal or a text view: those characters and bytes become escapes
// ("\n", "\x1b", "\u202e", "\U000e0001"); everything else stays as it is.
void AppendEscapedText(DynamicArray<char>& out, Span<char const> text);
// The same in a new array in the thread's temporary allocator, for quoting into a message.
DynamicArray<char> TEscapedText(Span<char const> text);

// Strict UTF-8 decoding, one code point per element where wchar_t has 32 bits (UTF-16 otherwise).
// On invalid input the units decoded before the bad sequence stay in `out`.
Outcome<void> WidenAppend(DynamicArray<wchar_t>& out, Span<char const> text);
// Invalid UTF-8 gives an error, never a partial text.
Outcome<DynamicArray<wchar_t>> Widen(Span<char const> text);

// '*' matches any run of bytes, '?' exactly one; everything else matches itself.
bool MatchWildcard(Span<char const> pattern, Span<char const> text);

namespace V2 {
// Upper-cases the first byte and every byte after a space.
DynamicArray<char> TitleCase(Span<char const> text);
// '_' and '-' become spaces, blanks trimmed, space runs collapsed, then title case.
DynamicArray<char> PrettyName(Span<char const> text);
// "0 bytes", "1 KB", "1.50 KB", ... up to TB; empty from 1024 TB on.
DynamicArray<char> PrettyDataSize(double bytes);
} // namespace V2

namespace Legacy {
// The part before the last '/' or '\\'; the whole path when it has neither.
std::string_view Directory(std::string_view path);
bool IsPathSyntacticallyCorrect(std::string_view path);
} // namespace Legacy

} // namespace LS
