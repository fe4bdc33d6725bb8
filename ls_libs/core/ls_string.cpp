#include "core/ls_string.h"

#include <cmath>
#include <cstring>

#include "core/ls_c_locale.h"
#include "platform/utf8.h"

namespace LS {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

usize SkipBlanks(Span<char const> text, usize pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    return pos;
}

// Reads at least one digit from `pos`. `limit` and `max_last_digit` give the largest magnitude: a
// value above limit, or equal to it with a digit above max_last_digit, is too large. On success
// `pos` is just past the digits.
Outcome<u64> ReadDigits(Span<char const> text, usize& pos, u64 limit, int max_last_digit) {
    if (pos == text.size() || !IsDigit(text[pos])) return CreateLSError(StringIsNotANumber, LS_DEBUG_INFO);
    u64 value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        int const digit = text[pos] - '0';
        // Tested before the multiplication, so the value cannot wrap. With limit
        // 1844674407370955161 and last digit 5, 18446744073709551615 passes and one ending in 6 is
        // refused.
        if (value > limit || (value == limit && digit > max_last_digit))
            return CreateLSError(NumberTooLargeForType, LS_DEBUG_INFO);
        value = value * 10 + static_cast<u64>(digit);
        ++pos;
    }
    return value;
}

bool IsAllBlanks(Span<char const> text) {
    for (char c : text)
        if (!IsBlank(c)) return false;
    return true;
}

template <typename Byte> u32 HashBytes(char const* begin, char const* end) {
    u32 h = 5381;
    for (char const* p = begin; p < end; ++p) {
        char const c = Byte::Map(*p);
        // Bytes from 0x80 up count as negative numbers, whether or not plain char is signed: 0xE9
        // adds -23. Changing this would change the hash of non-ASCII text. For "a" the result is
        // 5381 * 33 + 97 = 177670.
        h = h * 33 + static_cast<u32>(static_cast<i32>(static_cast<signed char>(c)));
    }
    return h;
}
struct ByteAsIs {
    static char Map(char c) { return c; }
};
struct ByteLowered {
    static char Map(char c) { return AsciiLower(c); }
};

void AppendCodePoint(DynamicArray<wchar_t>& out, u32 code_point) {
    if constexpr (sizeof(wchar_t) >= 4) {
        out.Append(static_cast<wchar_t>(code_point));
    } else {
        if (code_point < 0x10000) {
            out.Append(static_cast<wchar_t>(code_point));
        } else {
            // Two-byte wchar_t needs a surrogate pair: 0x1F600 gives v = 0xF600, then 0xD83D and
            // 0xDE00.
            u32 const v = code_point - 0x10000;
            out.Append(static_cast<wchar_t>(0xD800 + (v >> 10)));
            out.Append(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
        }
    }
}

Error const& TextEncodingError() {
    static Error const text_encoding_error = CreateLSError(TextEncodingInvalid, LS_DEBUG_INFO);
    return text_encoding_error;
}

void ApplyTitleCase(DynamicArray<char>& s) {
    // Letters inside a word keep their case: "my FILE" becomes "My FILE".
    for (usize i = 0; i < s.size(); ++i)
        if (i == 0 || s[i - 1] == ' ') s[i] = AsciiUpper(s[i]);
}

} // namespace

Outcome<StringToNumberResult<u64>> StringToUnsigned(Span<char const> text) {
    usize pos = SkipBlanks(text, 0);
    auto digits = ReadDigits(text, pos, 1844674407370955161ull, 5);
    if (digits.has_error) return digits.error;
    // The count includes leading blanks: " 42x" gives 42 with 3 characters read. A sign is not
    // accepted.
    return StringToNumberResult<u64>{digits.value, pos};
}

Outcome<StringToNumberResult<i64>> StringToSigned(Span<char const> text) {
    // Guarantees a non-blank character, so text[pos] below is within the text.
    if (IsAllBlanks(text)) return CreateLSError(StringIsNotANumber, LS_DEBUG_INFO);
    usize pos = SkipBlanks(text, 0);
    bool const negative = text[pos] == '-';
    if (negative) ++pos;
    // The negative range reaches one further: 9223372036854775808 is accepted after a minus sign
    // only.
    auto digits = ReadDigits(text, pos, 922337203685477580ull, negative ? 8 : 7);
    if (digits.has_error) return digits.error;
    // The subtraction is done unsigned, so the smallest i64 comes out right; its magnitude does
    // not fit a positive i64.
    i64 const value = negative ? static_cast<i64>(0 - digits.value) : static_cast<i64>(digits.value);
    return StringToNumberResult<i64>{value, pos};
}

Outcome<StringToNumberResult<NumberUnion>> StringToNumberUnion(Span<char const> text) {
    if (text.empty()) return CreateLSError(StringIsNotANumber, LS_DEBUG_INFO);
    u32 type = NumberUnion::Unsigned;
    for (char c : text) {
        if (IsBlank(c) || IsDigit(c)) continue;
        // Double is final once chosen, and a minus only turns Unsigned into Signed. So "-5" is
        // Signed, "1e-3" and "-1.5" are Double, and "+5" is Double too.
        if (c == '+' || c == '.' || c == 'E' || c == 'e')
            type = NumberUnion::Double;
        else if (c == '-') {
            if (type == NumberUnion::Unsigned) type = NumberUnion::Signed;
        } else
            return CreateLSError(StringIsNotANumber, LS_DEBUG_INFO);
    }

    NumberUnion n{};
    n.type = type;
    if (type == NumberUnion::Signed) {
        auto r = StringToSigned(text);
        if (r.has_error) return r.error;
        n.signed_value = r.value.value;
        return StringToNumberResult<NumberUnion>{n, r.value.num_chars_read};
    }
    if (type == NumberUnion::Unsigned) {
        auto r = StringToUnsigned(text);
        if (r.has_error) return r.error;
        n.unsigned_value = r.value.value;
        return StringToNumberResult<NumberUnion>{n, r.value.num_chars_read};
    }

    char buffer[128];
    // The conversion needs a terminating NUL, which the view lacks, so the text is copied; 127
    // characters is the longest that fits.
    if (text.size() >= sizeof(buffer)) return CreateLSError(NumberTooLargeForType, LS_DEBUG_INFO);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    char* end = buffer;
    double const value = StringToDoubleCLocale(buffer, &end);
    // Letters other than E and e were refused above, so infinity means a number out of range, such
    // as "1e999".
    if (std::isinf(value)) return CreateLSError(NumberTooLargeForType, LS_DEBUG_INFO);
    if (end == buffer) return CreateLSError(StringIsNotANumber, LS_DEBUG_INFO);
    n.double_value = value;
    return StringToNumberResult<NumberUnion>{n, static_cast<usize>(end - buffer)};
}

Span<char const> TrimLeadingBlanks(Span<char const> text) {
    usize start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    return text.SubSpan(start);
}

Span<char const> TrimTrailingBlanks(Span<char const> text) {
    usize end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return text.SubSpan(0, end);
}

Span<char const> TrimBlanks(Span<char const> text) {
    return TrimTrailingBlanks(TrimLeadingBlanks(text));
}

u32 HashDJB(Span<char const> text) {
    return HashBytes<ByteAsIs>(text.begin(), text.end());
}

u32 HashDJBIgnoreCaseAscii(Span<char const> text) {
    return HashBytes<ByteLowered>(text.begin(), text.end());
}

u32 HashDJBIgnoreCaseAscii(char const* begin, char const* end) {
    return HashBytes<ByteLowered>(begin, end);
}

Utf8Sequence DecodeUtf8Sequence(Span<char const> text) {
    usize length = 0;
    u32 code_point = 0;
    if (!Platform::DecodeUtf8(text.data(), text.size(), length, code_point)) return {0, 0};
    return {code_point, length};
}

namespace {

struct CodePointRange {
    u32 first, last;
};

// Every code point of the categories Cc, Cf, Zl and Zp in Unicode 15.0, in order. A test compares
// it with the system's Unicode data over all code points.
constexpr CodePointRange k_control_and_format_ranges[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

} // namespace

bool IsControlOrFormatCharacter(u32 code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return false;
    usize low = 0, high = sizeof(k_control_and_format_ranges) / sizeof(k_control_and_format_ranges[0]);
    while (low < high) {
        usize const middle = (low + high) / 2;
        CodePointRange const range = k_control_and_format_ranges[middle];
        if (code_point < range.first)
            high = middle;
        else if (code_point > range.last)
            low = middle + 1;
        else
            return true;
    }
    return false;
}

usize FindControlOrFormatCharacter(Span<char const> text) {
    for (usize i = 0; i < text.size();) {
        Utf8Sequence const sequence = DecodeUtf8Sequence(text.SubSpan(i));
        if (sequence.length == 0 || IsControlOrFormatCharacter(sequence.code_point)) return i;
        i += sequence.length;
    }
    return text.size();
}

void AppendEscapedText(DynamicArray<char>& out, Span<char const> text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    for (usize i = 0; i < text.size();) {
        Utf8Sequence const sequence = DecodeUtf8Sequence(text.SubSpan(i));
        u32 const c = sequence.code_point;
        if (sequence.length != 0 && !IsControlOrFormatCharacter(c)) {
            out.Append(text.SubSpan(i, sequence.length));
            i += sequence.length;
            continue;
        }
        if (sequence.length == 1 && (c == '\n' || c == '\r' || c == '\t')) {
            char const escape[2] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : 't'};
            out.Append(Span<char const>(escape, 2));
        } else if (sequence.length > 1) {
            // Four hex digits where they suffice, else eight, as C and Python write them.
            usize const digits = c > 0xFFFF ? 8 : 4;
            char escape[10] = {'\\', c > 0xFFFF ? 'U' : 'u'};
            for (usize d = 0; d < digits; ++d)
                escape[2 + d] = k_hex[(c >> (4 * (digits - 1 - d))) & 15];
            out.Append(Span<char const>(escape, 2 + digits));
        } else {
            // A control byte, or one that starts no valid sequence: escaped alone.
            auto const byte = static_cast<unsigned char>(text[i]);
            char const escape[4] = {'\\', 'x', k_hex[byte >> 4], k_hex[byte & 15]};
            out.Append(Span<char const>(escape, 4));
        }
        i += sequence.length ? sequence.length : 1;
    }
}

DynamicArray<char> TEscapedText(Span<char const> text) {
    DynamicArray<char> out(TempAllocator());
    AppendEscapedText(out, text);
    return out;
}

Outcome<void> WidenAppend(DynamicArray<wchar_t>& out, Span<char const> text) {
    for (usize i = 0; i < text.size();) {
        Utf8Sequence const sequence = DecodeUtf8Sequence(text.SubSpan(i));
        if (sequence.length == 0) return TextEncodingError();
        AppendCodePoint(out, sequence.code_point);
        i += sequence.length;
    }
    return k_success;
}

Outcome<DynamicArray<wchar_t>> Widen(Span<char const> text) {
    DynamicArray<wchar_t> result;
    auto r = WidenAppend(result, text);
    if (r.has_error) return r.error;
    return result;
}

// Matches the whole text, case-sensitively and byte by byte, so '?' takes one byte. After a
// mismatch the latest '*' takes one more byte and matching resumes behind it; earlier stars need
// no retry. With "a*c" and "abcbc", the star first takes "b", then grows to "bcb" so that the last
// "c" ends the text.
bool MatchWildcard(Span<char const> pattern, Span<char const> text) {
    usize p = 0, t = 0;
    usize star = ~usize{0}; // index of the most recent '*' in the pattern
    usize star_text = 0;    // where that star's run of the text ends so far
    while (t < text.size()) {
        // The star is tested first; otherwise a '*' in the text would match it as a plain
        // character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != ~usize{0}) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace V2 {

DynamicArray<char> TitleCase(Span<char const> text) {
    DynamicArray<char> result;
    result.Append(text);
    ApplyTitleCase(result);
    return result;
}

DynamicArray<char> PrettyName(Span<char const> text) {
    DynamicArray<char> result;
    result.Append(text);
    for (char& c : result)
        if (c == '_') c = ' ';
    for (char& c : result)
        if (c == '-') c = ' ';
    result.TrimWhitespace();
    usize kept = 0;
    for (usize i = 0; i < result.size(); ++i) {
        // Runs of spaces shrink to one, in place: kept never passes i, so no unread character is
        // overwritten. "my_file--name" ends as "My File Name".
        if (result[i] == ' ' && kept > 0 && result[kept - 1] == ' ') continue;
        result[kept++] = result[i];
    }
    result.Resize(kept);
    ApplyTitleCase(result);
    return result;
}

DynamicArray<char> PrettyDataSize(double bytes) {
    static char const* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    usize unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0])) {
        bytes *= 1.0 / 1024;
        ++unit;
    }
    DynamicArray<char> result;
    // From 1024 TB up there is no larger unit, and the result is empty.
    if (bytes >= 1024) return result;
    char buffer[64];
    // Whole amounts get no decimals: 2048 gives "2 KB", 1536 gives "1.50 KB".
    if (PrintCLocale(buffer, sizeof(buffer), bytes == std::trunc(bytes) ? "%.0f %s" : "%.2f %s", bytes,
                     units[unit]) > 0)
        result.Append(Span<char const>{buffer, std::strlen(buffer)});
    return result;
}

} // namespace V2

namespace Legacy {

// Cuts at the last slash of either kind and drops it: "/a/b" gives "/a", "/a" gives an empty view.
// A path without a slash comes back whole.
std::string_view Directory(std::string_view path) {
    usize const slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) return path;
    return path.substr(0, slash);
}

bool IsPathSyntacticallyCorrect(std::string_view) {
    return true;
}

} // namespace Legacy

} // namespace LS
