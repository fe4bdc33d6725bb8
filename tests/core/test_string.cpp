/*
 * Checks the text helpers: number readers, hashing, UTF-8 decoding, wildcards, display forms,
 * trimming, version parsing and the escaping of control characters. Nearly all tests are tables of
 * input and expected result, with View handing a std::string over by length, so that embedded NULs
 * and bad bytes reach the code under test. Failure rows check the error code and, for the number
 * readers and Widen, the shape of the debug text. The last test compares the character table with
 * the Unicode data of an installed python3 and skips itself when there is none.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/ls_allocators.h"
#include "core/ls_semantic_version.h"
#include "core/ls_string.h"
#include "core/support_comma_locale.h"

using namespace LS;

namespace {

std::string Str(Span<char const> s) {
    return std::string(s.data(), s.size());
}
// The span borrows the string's storage, so a temporary string may be passed only where the span
// is used up within the same full expression.
Span<char const> View(std::string const& s) {
    return {s.data(), s.size()};
}

// Number readers' errors name ls_string and a line.
bool IsStringError(Error const& e, LSErrorType code) {
    // Static, so the expression is compiled once. It accepts any line number, which lets the
    // reader's source move without breaking the tests.
    static std::regex const shape(R"(^\. File: \S*ls_string\.cpp\. Line: [0-9]+\.$)");
    return e == code && std::regex_match(e.extra_debug_info, shape);
}

// Shares an int field with LSErrorType values, so it must differ from every error code used in the
// tables.
constexpr int k_ok = -1;

// In a row that expects an error, value and read are not looked at.
struct NumberCase {
    std::string text;
    int error; // k_ok or the expected LSErrorType
    u64 value; // the bit pattern for signed values
    usize read;
};

// The array is taken by reference so that N is deduced from the table. An ASSERT that fails
// returns from this helper, which skips the remaining rows; SCOPED_TRACE names the text that was
// being read.
template <usize N, typename Reader> void CheckNumberCases(NumberCase const (&cases)[N], Reader reader) {
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = reader(View(c.text));
        if (c.error == k_ok) {
            ASSERT_FALSE(r.has_error);
            // A signed result is cast to its 64-bit pattern, so -12 compares as 2^64 - 12, just as
            // the table stores it.
            EXPECT_EQ(static_cast<u64>(r.value.value), c.value);
            EXPECT_EQ(r.value.num_chars_read, c.read);
        } else {
            ASSERT_TRUE(r.has_error);
            EXPECT_TRUE(IsStringError(r.error, LSErrorType(c.error))) << r.error.extra_debug_info;
        }
    }
}

TEST(String, StringToUnsigned) {
    // The count covers skipped blanks and digits but not what follows: "  42abc" reads 2 + 2 = 4.
    // The limit is tested on both sides, 2^64 - 1 passing and 2^64 failing. A sign is refused even
    // when positive, and a vertical tab is not a blank.
    NumberCase const cases[] = {
        {"100", k_ok, 100, 3},
        {"0", k_ok, 0, 1},
        {"18446744073709551615", k_ok, 18446744073709551615ull, 20},
        {"  42abc", k_ok, 42, 4},
        {"\t\r\n 7", k_ok, 7, 5},
        {"007 8", k_ok, 7, 3},
        {"18446744073709551616", NumberTooLargeForType, 0, 0},
        {"99999999999999999999", NumberTooLargeForType, 0, 0},
        {"", StringIsNotANumber, 0, 0},
        {"   ", StringIsNotANumber, 0, 0},
        {"this is a string", StringIsNotANumber, 0, 0},
        {"+5", StringIsNotANumber, 0, 0},
        {"-5", StringIsNotANumber, 0, 0},
        {"\v5", StringIsNotANumber, 0, 0},
    };
    CheckNumberCases(cases, StringToUnsigned);
}

TEST(String, StringToSigned) {
    // The range is lopsided: -9223372036854775808 fits, while the same digits without the minus
    // are one too many. The minus must touch its digits, and it counts as read, so "  -12x" gives
    // 2 + 1 + 2 = 5.
    NumberCase const cases[] = {
        {"-0", k_ok, 0, 2},
        {"-1", k_ok, static_cast<u64>(-1), 2},
        {"  -12x", k_ok, static_cast<u64>(-12), 5},
        {"-9223372036854775808", k_ok, static_cast<u64>(std::numeric_limits<i64>::min()), 20},
        {"9223372036854775807", k_ok, 9223372036854775807ull, 19},
        {"-9223372036854775809", NumberTooLargeForType, 0, 0},
        {"9223372036854775808", NumberTooLargeForType, 0, 0},
        {"-", StringIsNotANumber, 0, 0},
        {"-a", StringIsNotANumber, 0, 0},
        {"- 5", StringIsNotANumber, 0, 0},
        {"+5", StringIsNotANumber, 0, 0},
        {"", StringIsNotANumber, 0, 0},
        {" \t", StringIsNotANumber, 0, 0},
    };
    CheckNumberCases(cases, StringToSigned);
    // A lone '-' and blanks only are faults of different places.
    EXPECT_STRNE(StringToSigned("-"_s).error.extra_debug_info, StringToSigned(" "_s).error.extra_debug_info);
}

TEST(String, StringToNumberUnion) {
    // The form of the text picks the type: bare digits give Unsigned, a leading minus Signed, and
    // a point or exponent Double. "0x10" is refused as a whole instead of being read as 0. The row
    // of "1." and 126 zeros is 128 bytes long and fails for its length, although its value is just
    // 1.
    struct {
        std::string text;
        int error;
        u32 type;
        double value; // signed and unsigned values are small enough to compare as doubles
        usize read;
    } const cases[] = {
        {"10", k_ok, NumberUnion::Unsigned, 10, 2},
        {"-10", k_ok, NumberUnion::Signed, -10, 3},
        {"238942349.230", k_ok, NumberUnion::Double, 238942349.230, 13},
        {"0.1e+5", k_ok, NumberUnion::Double, 0.1e+5, 6},
        {"0.1E-5", k_ok, NumberUnion::Double, 0.1E-5, 6},
        {"0.1e5", k_ok, NumberUnion::Double, 0.1e5, 5},
        {" -2.5", k_ok, NumberUnion::Double, -2.5, 5},
        {"1.5 2", k_ok, NumberUnion::Double, 1.5, 3},
        {"1.7976931348623157E+309", NumberTooLargeForType, 0, 0, 0},
        {"-1.7976931348623157E+309", NumberTooLargeForType, 0, 0, 0},
        {"1." + std::string(126, '0'), NumberTooLargeForType, 0, 0, 0},
        {"0x10", StringIsNotANumber, 0, 0, 0},
        {"abc", StringIsNotANumber, 0, 0, 0},
        {"", StringIsNotANumber, 0, 0, 0},
        {"e", StringIsNotANumber, 0, 0, 0},
        {"--1", StringIsNotANumber, 0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = StringToNumberUnion(View(c.text));
        // Handled first, with a continue, because the value may be read only when there is no
        // error.
        if (c.error != k_ok) {
            ASSERT_TRUE(r.has_error);
            EXPECT_TRUE(IsStringError(r.error, LSErrorType(c.error))) << r.error.extra_debug_info;
            continue;
        }
        ASSERT_FALSE(r.has_error) << r.error.extra_debug_info;
        NumberUnion const& n = r.value.value;
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(r.value.num_chars_read, c.read);
        // Reads only the union member that the type tag names.
        double const got = n.type == NumberUnion::Signed     ? static_cast<double>(n.signed_value)
                           : n.type == NumberUnion::Unsigned ? static_cast<double>(n.unsigned_value)
                                                             : n.double_value;
        // Exact comparison is intended: the table's literals and the texts are the same decimals,
        // and both must round to the same double.
        EXPECT_EQ(got, c.value);
    }
    // A 127-byte double text still fits the reader's buffer.
    auto r = StringToNumberUnion(View("1." + std::string(125, '0')));
    ASSERT_FALSE(r.has_error);
    EXPECT_EQ(r.value.num_chars_read, 127u);
}

TEST(String, NumbersIgnoreTheProcessLocale) {
    locale_t const comma = NewCommaDecimalLocale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // uselocale changes the calling thread only, so tests or helpers on other threads are not
    // affected.
    locale_t const previous = uselocale(comma);
    char plain[16];
    // The control sample: it proves that the C library really prints a comma here. Without it the
    // test could pass under a locale that never took effect.
    std::snprintf(plain, sizeof(plain), "%.1f", 2.5);
    auto n = StringToNumberUnion("2.5"_s);
    auto size = V2::PrettyDataSize(1536);
    // Restored before the first ASSERT, since a failing one returns at once and would leave the
    // comma locale in force for later tests. It must also come before freelocale, because a locale
    // in use may not be freed.
    uselocale(previous);
    freelocale(comma);
    ASSERT_STREQ(plain, "2,5"); // the locale is in force for the C library
    ASSERT_FALSE(n.has_error);
    EXPECT_EQ(n.value.value.double_value, 2.5);
    // A reader that followed the locale would stop at the point and report 1 character.
    EXPECT_EQ(n.value.num_chars_read, 3u);
    EXPECT_EQ(Str(size), "1.50 KB");
}

TEST(String, HashDJB) {
    EXPECT_EQ(HashDJB(""_s), 5381u);
    // The hash starts at 5381 and takes hash * 33 + byte for each character: 5381 * 33 + 97 =
    // 177670.
    EXPECT_EQ(HashDJB("a"_s), 177670u);
    EXPECT_EQ(HashDJB("ab"_s), 177670u * 33 + 98);
    // Bytes above 0x7F count as negative.
    EXPECT_EQ(HashDJB("\xff"_s), 5381u * 33 - 1);
    EXPECT_EQ(HashDJB("\x80"_s), 5381u * 33 - 128);
    EXPECT_EQ(HashDJBIgnoreCaseAscii("HeLLo"_s), HashDJB("hello"_s));
    // Only ASCII letters are folded. These bytes are an upper-case accented letter in UTF-8, and
    // they hash unchanged.
    EXPECT_EQ(HashDJBIgnoreCaseAscii("\xc3\x89"_s), HashDJB("\xc3\x89"_s));
    char const text[] = "AbC";
    EXPECT_EQ(HashDJBIgnoreCaseAscii(text, text + 3), HashDJB("abc"_s));
    // An end before the start counts as an empty range and gives the start value, instead of
    // running through memory.
    EXPECT_EQ(HashDJBIgnoreCaseAscii(text + 2, text), 5381u);
}

TEST(String, Widen) {
    // Each code point becomes one element, even above U+FFFF. For the two-byte row, 0xC3 gives 3
    // and 0xA9 gives 0x29, so 3 * 64 + 0x29 = 0xE9. The refused rows include longer forms than
    // needed, the surrogate U+D800 (ed a0 80) and U+110000 (f4 90 80 80), the first value past the
    // end of Unicode.
    struct {
        char const* name;
        std::string text;
        std::vector<u32> expected; // empty with ok = false: an encoding error
        bool ok;
    } const cases[] = {
        {"ascii", "string", {'s', 't', 'r', 'i', 'n', 'g'}, true},
        {"empty", "", {}, true},
        {"two bytes", "\xc3\xa9", {0xE9}, true},
        {"three bytes", "\xe2\x82\xac", {0x20AC}, true},
        {"four bytes", "\xf0\x9f\x98\x80", {0x1F600}, true},
        {"largest", "\xf4\x8f\xbf\xbf", {0x10FFFF}, true},
        {"mixed", "a\xc3\xa9\xe2\x82\xac", {'a', 0xE9, 0x20AC}, true},
        {"lone continuation", "\x80", {}, false},
        {"overlong", "\xc0\x80", {}, false},
        {"overlong three", "\xe0\x80\x80", {}, false},
        {"surrogate", "\xed\xa0\x80", {}, false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", {}, false},
        {"lead F5", "\xf5\x80\x80\x80", {}, false},
        {"cut off", "ok\xe2\x82", {}, false},
        {"bad continuation", "\xe2\x28\xa1", {}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Widen(View(c.text));
        if (!c.ok) {
            ASSERT_TRUE(r.has_error);
            EXPECT_EQ(r.error, TextEncodingInvalid);
            EXPECT_TRUE(std::regex_search(r.error.extra_debug_info,
                                          std::regex(R"(ls_string\.cpp\. Line: [0-9]+\.$)")));
            continue;
        }
        ASSERT_FALSE(r.has_error);
        std::vector<u32> got(r.value.begin(), r.value.end());
        EXPECT_EQ(got, c.expected);
    }
    // The appending form keeps what came before the bad sequence.
    DynamicArray<wchar_t> out;
    // A failed append is not rolled back, so a caller that wants all or nothing has to shrink the
    // array itself.
    EXPECT_TRUE(WidenAppend(out, "ab\xff"_s).has_error);
    EXPECT_EQ(out.size(), 2u);
}

TEST(String, MatchWildcard) {
    // The pattern must cover the whole text. A star takes any run, even an empty one, a question
    // mark exactly one character, and a dot is literal, so ".*-file" is not a regular expression.
    // For "*a*b" on "xaxxb" the stars take "x" and "xx"; with one more "x" at the end nothing is
    // left to match it.
    struct {
        char const* pattern;
        char const* text;
        bool match;
    } const cases[] = {
        {"*foo*", "foobar", true},
        {".*-file", ".text-file", true},
        {"*.nimbra*", "1.nimbra", true},
        {"*.nimbra*", "1.nimbra-brisel", true},
        {"*.nimbra*", "1.nimbra-none", true},
        {"*.nimbra*", "foo.py", false},
        {"?", "", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbx", false},
        {"ABC", "abc", false},
        {"**x", "yx", true},
        {"a*", "a", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(MatchWildcard(FromNullTerminated(c.pattern), FromNullTerminated(c.text)), c.match)
            << c.pattern << " / " << c.text;
}

TEST(String, Presentation) {
    // TitleCase keeps blanks exactly as they are, and a tab does not start a new word. PrettyName
    // treats underscores and hyphens as gaps, folds a run of them into one space and drops those
    // at the ends: "_a--b__c_" gives "A B C".
    struct {
        DynamicArray<char> (*function)(Span<char const>);
        char const* in;
        char const* out;
    } const cases[] = {
        {V2::TitleCase, "lower case words", "Lower Case Words"},
        {V2::TitleCase, "l", "L"},
        {V2::TitleCase, "   lots   of    spaces", "   Lots   Of    Spaces"},
        {V2::TitleCase, "   ", "   "},
        {V2::TitleCase, "", ""},
        {V2::TitleCase, "tab\tseparated", "Tab\tseparated"},
        {V2::PrettyName, "what_the_hell_365", "What The Hell 365"},
        {V2::PrettyName, "  ", ""},
        {V2::PrettyName, "_a--b__c_", "A B C"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Str(c.function(FromNullTerminated(c.in))), c.out) << c.in;
}

TEST(String, PrettyDataSize) {
    // Whole amounts show no decimals, others show two: 1536 / 1024 gives "1.50 KB" and 1152 / 1024
    // = 1.125 shows as "1.12 KB". TB is the largest unit used, and 1024 TB gives empty text.
    struct {
        double bytes;
        char const* text;
    } const cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1152, "1.12 KB"},
        {1536, "1.50 KB"},
        {1073741824, "1 GB"},
        {5.5 * 1024 * 1024, "5.50 MB"},
        {1023.0 * 1024 * 1024 * 1024 * 1024, "1023 TB"},
        {1024.0 * 1024 * 1024 * 1024 * 1024, ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Str(V2::PrettyDataSize(c.bytes)), c.text) << c.bytes;
}

TEST(String, LegacyDirectory) {
    // Differs from Path::Directory: a name without a separator comes back whole instead of empty,
    // and "/file" loses its root. Both kinds of slash separate.
    EXPECT_EQ(Legacy::Directory("a/b/c"), "a/b");
    EXPECT_EQ(Legacy::Directory("/file"), "");
    EXPECT_EQ(Legacy::Directory("file"), "file");
    EXPECT_EQ(Legacy::Directory("a\\b"), "a");
    EXPECT_TRUE(Legacy::IsPathSyntacticallyCorrect("::"));
}

TEST(String, TrimBlanks) {
    EXPECT_EQ(Str(TrimBlanks(" \t\r\nx y\n "_s)), "x y");
    // Blanks are space, tab, carriage return and line feed, the same set that the number readers
    // skip; a vertical tab stops the trimming.
    EXPECT_EQ(Str(TrimBlanks("\v x \v"_s)), "\v x \v");
    EXPECT_EQ(Str(TrimBlanks("   "_s)), "");
    EXPECT_EQ(Str(TrimLeadingBlanks("  x  "_s)), "x  ");
    EXPECT_EQ(Str(TrimTrailingBlanks("  x  "_s)), "  x");
}

TEST(SemanticVersion, FromString) {
    // All three numbers are required and must fit the u8 type, so 255 passes and 256 fails. Blanks
    // may surround the dots and precede the beta number, but "-Beta" is case-sensitive and needs a
    // number, and a blank after that number is refused.
    struct {
        char const* text;
        bool ok;
        u8 major, minor, patch;
        int beta; // -1: none
    } const cases[] = {
        {"1.0.0-Beta2", true, 1, 0, 0, 2},
        {" 2 . 0 . 3 ", true, 2, 0, 3, -1},
        {"255.255.255-Beta255", true, 255, 255, 255, 255},
        {"1.2.3-Beta 4", true, 1, 2, 3, 4},
        {"1.2.3 -Beta4", true, 1, 2, 3, 4},
        {"", false, 0, 0, 0, -1},
        {"1.2", false, 0, 0, 0, -1},
        {"1.2.3.4", false, 0, 0, 0, -1},
        {"1.2.", false, 0, 0, 0, -1},
        {"1.2.3-beta2", false, 0, 0, 0, -1},
        {"1.2.3-Beta", false, 0, 0, 0, -1},
        {"1.2.-Beta3", false, 0, 0, 0, -1},
        {"1.256.0", false, 0, 0, 0, -1},
        {"256.0.0", false, 0, 0, 0, -1},
        {"1.0.0-Beta256", false, 0, 0, 0, -1},
        {"1.0.0-Beta2 ", false, 0, 0, 0, -1},
        {"1.0.999999999999999999999", false, 0, 0, 0, -1},
        {".1.2", false, 0, 0, 0, -1},
        {"1.-2.3", false, 0, 0, 0, -1},
        {"1.2.3x", false, 0, 0, 0, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = CreateSemanticVersionFromString<u8>(FromNullTerminated(c.text));
        ASSERT_EQ(v.has_value, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        // Must be an ASSERT, as the beta is dereferenced next.
        ASSERT_EQ(v->beta.has_value, c.beta >= 0);
        if (c.beta >= 0) {
            EXPECT_EQ(*v->beta, c.beta);
        }
    }
}

// Text from outside shows as one line that cannot act on a terminal or a text view.
TEST(EscapedText, ControlFormatAndSeparatorCharactersAndBadBytesBecomeEscapes) {
    // The input is a std::string because one row holds a NUL and is built with an explicit length
    // of 5.
    struct Case {
        std::string text;
        char const* shown;
    };
    Case const cases[] = {
        {"plain j\xc3\xb6 \xf0\x9f\x98\x80 \\n", "plain j\xc3\xb6 \xf0\x9f\x98\x80 \\n"},
        {"a\nerror: FORGED", "a\\nerror: FORGED"},
        {"\r\t", "\\r\\t"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x85\xc2\x9b", "c1\\u0085\\u009b"},
        {"Nimbra\xe2\x80\xaeos.exe", "Nimbra\\u202eos.exe"},
        {"\xe2\x80\xaa\xe2\x81\xa9", "\\u202a\\u2069"},
        {"bad \xff byte, cut \xe2\x80", "bad \\xff byte, cut \\xe2\\x80"},
        // The line and paragraph separators, invisible format characters, and those beyond U+FFFF
        // with all their digits.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"\xe2\x80\x8e\xd8\x9c\xe2\x80\x8b\xef\xbb\xbf\xc2\xad", "\\u200e\\u061c\\u200b\\ufeff\\u00ad"},
        {"\xf3\xa0\x80\x81\xf0\x9d\x85\xb3", "\\U000e0001\\U0001d173"},
        // Spaces and letters that show as themselves stay.
        {"no\xc2\xa0"
         "break \xe2\x80\xaf \xce\xa3 \xe5\xbc\xa6",
         "no\xc2\xa0"
         "break \xe2\x80\xaf \xce\xa3 \xe5\xbc\xa6"},
    };
    for (Case const& c : cases) {
        // Declared before the array that uses the temporary allocator, so the array is destroyed
        // before its memory is given back.
        ScopedTempAllocatorUsage scope;
        DynamicArray<char> shown(TempAllocator());
        AppendEscapedText(shown, View(c.text));
        EXPECT_EQ(std::string(shown.data(), shown.size()), c.shown);
        // The predicate must be true exactly when escaping changes the text, which includes rows
        // with bad bytes.
        EXPECT_EQ(HoldsControlOrFormatCharacter(View(c.text)), c.text != c.shown);
    }
}

// The table of control, format and separator characters is the system's Unicode data: every code
// point that python's unicodedata puts in Cc, Cf, Zl or Zp, and no other. Code points that data
// does not yet know (an older Unicode than the table's) may be in the table only when a later
// version put them there.
TEST(ControlOrFormatCharacters, AreExactlyTheUnicodeCategoriesCcCfZlZp) {
    // Prints the Unicode version on one line, then a line with one character per code point: 1 for
    // the four categories, ? for unassigned, 0 for the rest. The script is placed inside double
    // quotes in a shell command, so it may hold no double quote, dollar sign or backtick.
    char const* const script =
        "import unicodedata\n"
        "print(unicodedata.unidata_version)\n"
        "print(''.join('1' if unicodedata.category(chr(c)) in ('Cc', 'Cf', 'Zl', 'Zp') else\n"
        "              '?' if unicodedata.category(chr(c)) == 'Cn' else '0' for c in range(0x110000)))\n";
    std::string const command = "/usr/bin/python3 -c \"" + std::string(script) + "\" 2>/dev/null";
    // The deleter closes the pipe on the early return of a skip as well; unique_ptr does not call
    // it for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[65536];
    // A pipe that could not be opened counts as zero bytes read, which leaves the output empty and
    // leads to the skip below.
    while (size_t n = pipe ? fread(buffer, 1, sizeof(buffer), pipe.get()) : 0)
        out.append(buffer, n);
    size_t const line_end = out.find('\n');
    if (line_end == std::string::npos || out.size() < line_end + 1 + 0x110000)
        GTEST_SKIP() << "python3 with unicodedata is not available";
    std::string const version = out.substr(0, line_end);
    // Cut to exactly 0x110000 characters, without the final newline, so that the index is the code
    // point.
    std::string const categories = out.substr(line_end + 1, 0x110000);
    // Unicode 15.0 added the Egyptian hieroglyph format controls U+13439 to U+1343F.
    int const major = std::atoi(version.c_str());
    auto added_after = [major](u32 c) { return major < 15 && c >= 0x13439 && c <= 0x1343F; };
    size_t mismatches = 0;
    for (u32 c = 0; c < 0x110000; ++c) {
        bool const in_table = IsControlOrFormatCharacter(c);
        char const data = categories[c];
        // An assigned code point must match the data exactly. An unassigned one must be absent
        // from the table, except for the hieroglyph controls when the data is older than 15: with
        // version 14, U+13439 is ? and may still be in the table.
        bool const ok = data == '?' ? !in_table || added_after(c) : in_table == (data == '1');
        // Reports the first ten mismatches in detail and only counts the others, so a wrong range
        // does not flood the log.
        if (!ok && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << "U+" << c << ": table " << in_table << ", Unicode " << version << " "
                          << data;
    }
    EXPECT_EQ(mismatches, 0u);
    // The table's own additions are known to it.
    EXPECT_TRUE(IsControlOrFormatCharacter(0x1343F));
}

} // namespace
