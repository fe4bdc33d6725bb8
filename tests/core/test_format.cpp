/*
 * Checks the text formatter through a table of small calls and a set of focused tests. Each table
 * row runs one call and expects either its exact text or the note of its error. The other tests
 * cover long numbers, Error arguments, the text kept after a fault, the choice of allocator, and
 * independence from the locale. The last test registers a logger and follows formatted messages
 * through the log functions; that logger stays registered afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "core/ls_format.h"
#include "core/ls_logger.h"
#include "core/ls_shared_pointer.h"
#include "core/support_comma_locale.h"

using namespace LS;

namespace {

// Uses pointer and length, so formatter output needs no terminator to be compared.
std::string Str(Span<char const> s) {
    return std::string(s.data(), s.size());
}

// The note of a format error, read from its debug text, which must name the engine's source file
// and a line.
std::string ErrorNote(Error const& e) {
    std::cmatch m;
    // The captured group is all that precedes ". File: ", so a debug text made of "Mismatched }"
    // plus the file and line yields just "Mismatched }". The line number may be any digits, so
    // edits to the formatter do not break the table.
    static std::regex const shape(R"(^(.*)\. File: \S*ls_format\.cpp\. Line: [0-9]+\.$)");
    // A wrong error gives a descriptive text instead of a note. It equals none of the expected
    // notes, so the caller's comparison fails and prints what really came back.
    if (e.type != &LSErrorCodeType::Instance() || e.code != InvalidFormatString ||
        !std::regex_match(e.extra_debug_info, m, shape))
        return std::string("unexpected error: ") + e.extra_debug_info;
    // The match holds pointers into the error's own debug text, so the note is copied out as a
    // string before returning.
    return m[1].str();
}

// `run` is a plain function pointer, which lets rows with different argument types share one
// table. Exactly one of `text` and `error_note` is set in each row, and `text` decides which
// branch the test takes.
struct FormatCase {
    char const* name;
    Outcome<DynamicArray<char>> (*run)();
    char const* text;       // expected text, or null when an error is expected
    char const* error_note; // expected note of the error
};

char const k_mismatched_open[] = "Mismatched {}";
char const k_mismatched_close[] = "Mismatched }";
char const k_more_placeholders[] = "More {} than args";
char const k_more_args[] = "More args than {}";
char const k_unknown[] = "Unknown options inside {}";
char const k_precision[] = "Expected numbers after . in format string";

// Wraps the call in a lambda without captures, which converts to the pointer type of `run`. The
// formatting thus happens inside the test and not while the table is initialised.
#define RUN(...) [] { return FormatWithOutcome(__VA_ARGS__); }

// Width is a minimum, counted in bytes and filled on the left: "{05}" turns -12, three characters,
// into "00-12", and a two-byte letter under "{4}" gets two blanks. A zero fill goes before the
// minus sign. Options that do not suit the argument, such as x on a double, are ignored. Faults
// follow the scan: "{x" without an argument reports the missing argument first, and only with one
// does it report the unclosed brace.
FormatCase const k_cases[] = {
    // Arguments in order, literal text, braces.
    {"one arg", RUN("foo {} bar"_s, 1), "foo 1 bar", nullptr},
    {"four args", RUN("{} {} {} {}"_s, 1, 2, 3, 99999), "1 2 3 99999", nullptr},
    {"text and number", RUN("{} :: {}"_s, "key", 100), "key :: 100", nullptr},
    {"no placeholders", RUN("plain text, no args"_s), "plain text, no args", nullptr},
    {"empty format", RUN(""_s), "", nullptr},
    {"escaped braces", RUN("{{}}"_s), "{}", nullptr},
    {"escaped then arg", RUN("{{}} {}"_s, 10), "{} 10", nullptr},
    {"arg then escaped", RUN("{} {{}}"_s, 10), "10 {}", nullptr},
    {"escaped with letters", RUN("{} {{fff}}"_s, 10), "10 {fff}", nullptr},
    // Hexadecimal, width and fill.
    {"hex", RUN("{x}"_s, 255), "ff", nullptr},
    {"hex width", RUN("{4x}"_s, 255), "  ff", nullptr},
    {"hex zero fill", RUN("{04x}"_s, 255), "00ff", nullptr},
    {"hex u64", RUN("{x}"_s, std::numeric_limits<u64>::max()), "ffffffffffffffff", nullptr},
    {"hex u8", RUN("{x}"_s, u8{200}), "c8", nullptr},
    {"u8 decimal", RUN("{}"_s, u8{200}), "200", nullptr},
    {"negative stays decimal", RUN("{x}"_s, -1), "-1", nullptr},
    {"negative i64 decimal", RUN("{x}"_s, i64{-255}), "-255", nullptr},
    {"i64 min", RUN("{}"_s, std::numeric_limits<i64>::min()), "-9223372036854775808", nullptr},
    {"int min", RUN("{x}"_s, std::numeric_limits<int>::min()), "-2147483648", nullptr},
    {"long long min", RUN("{}"_s, std::numeric_limits<long long>::min()), "-9223372036854775808", nullptr},
    {"int max", RUN("{}"_s, std::numeric_limits<int>::max()), "2147483647", nullptr},
    {"unsigned", RUN("{} {x}"_s, 4000000000u, 4000000000u), "4000000000 ee6b2800", nullptr},
    {"long long", RUN("{} {x}"_s, -5ll, 31ull), "-5 1f", nullptr},
    {"width 0", RUN("{0}"_s, 10), "10", nullptr},
    {"width 1", RUN("{1}"_s, 10), "10", nullptr},
    {"width 2", RUN("{2}"_s, 10), "10", nullptr},
    {"width 01", RUN("{01}"_s, 10), "10", nullptr},
    {"width 02", RUN("{02}"_s, 10), "10", nullptr},
    {"width 3", RUN("{3}"_s, 10), " 10", nullptr},
    {"width 4", RUN("{4}"_s, 10), "  10", nullptr},
    {"width 03", RUN("{03}"_s, 10), "010", nullptr},
    {"width 04", RUN("{04}"_s, 10), "0010", nullptr},
    {"fill before minus", RUN("{05}"_s, -12), "00-12", nullptr},
    {"blank before width", RUN("{ 4}"_s, 7), "   7", nullptr},
    {"width on text", RUN("[{6}]"_s, "ab"), "[    ab]", nullptr},
    {"width counts bytes", RUN("{4}"_s, "\xc3\xa9"), "  \xc3\xa9", nullptr},
    // Floating point: fixed by default, general with g, precision, stb's own spellings.
    {"precision", RUN("{.2}"_s, 0.2), "0.20", nullptr},
    {"float precision", RUN("{.1}"_s, 0.8187f), "0.8", nullptr},
    {"fill width precision", RUN("{07.2}"_s, 3.1111), "0003.11", nullptr},
    {"six decimals", RUN("{}"_s, 1.5), "1.500000", nullptr},
    {"general", RUN("{g} {g}"_s, 0.0001234, 1e20), "0.0001234 1e+20", nullptr},
    {"general precision", RUN("{g.3}"_s, 1234567.0), "1.23e+06", nullptr},
    {"hex ignored on double", RUN("{04x}"_s, 1.5), "1.500000", nullptr},
    {"stb rounds half up", RUN("{.1}"_s, 0.25), "0.3", nullptr},
    {"stb infinity", RUN("{}"_s, std::numeric_limits<double>::infinity()), "Inf", nullptr},
    {"later precision wins", RUN("{.5.1}"_s, 2.25), "2.3", nullptr},
    {"precision on integer ignored", RUN("{.2}"_s, 7), "7", nullptr},
    // Texts and pointers.
    {"empty span", RUN("[{}]"_s, Span<char const>{}), "[]", nullptr},
    {"c string", RUN("{}"_s, static_cast<char const*>("c text")), "c text", nullptr},
    {"literal", RUN("{}"_s, "string literal"), "string literal", nullptr},
    {"null c string", RUN("[{}]"_s, static_cast<char const*>(nullptr)), "[]", nullptr},
    {"general on text ignored", RUN("{g}"_s, "t"_s), "t", nullptr},
    {"pointer", RUN("{}"_s, reinterpret_cast<void const*>(0x1234abc)), "0x1234abc", nullptr},
    // Faults, in the order of the scan.
    {"too few args", RUN("{} {} {} {}"_s, 1), nullptr, k_more_placeholders},
    {"too many args", RUN("{}"_s, 1, 2, 3, 4), nullptr, k_more_args},
    {"unknown letter", RUN("{sefsefsef}"_s, 1), nullptr, k_unknown},
    {"blank before letter", RUN("{ x}"_s, 1), nullptr, k_unknown},
    {"width too large", RUN("{99999999999999999999}"_s, 1), nullptr, k_unknown},
    {"width from 2^31 pads nothing", RUN("{2147483648}"_s, 1), "1", nullptr},
    {"lone dot", RUN("{.}"_s, 1.0), nullptr, k_precision},
    {"dot then letter", RUN("{.x}"_s, 1.0), nullptr, k_precision},
    {"escape then lone close", RUN("{{}"_s, 1), nullptr, k_mismatched_close},
    {"lone close at end", RUN("{}}"_s, 1), nullptr, k_mismatched_close},
    {"lone close inside", RUN("a } b"_s), nullptr, k_mismatched_close},
    {"open at end", RUN("abc {"_s), nullptr, k_mismatched_open},
    {"open at end with arg", RUN("abc {"_s, 1), nullptr, k_mismatched_open},
    {"unclosed, no arg left", RUN("{x"_s), nullptr, k_more_placeholders},
    {"unclosed with arg", RUN("{x"_s, 1), nullptr, k_mismatched_open},
};

#undef RUN

TEST(Format, Language) {
    for (auto const& c : k_cases) {
        // Adds the row's name to any failure below, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        auto r = c.run();
        if (c.text) {
            ASSERT_FALSE(r.has_error) << r.error.extra_debug_info;
            EXPECT_EQ(Str(r.value), c.text);
        } else {
            ASSERT_TRUE(r.has_error) << Str(r.value);
            EXPECT_EQ(ErrorNote(r.error), c.error_note);
        }
    }
}

TEST(Format, ErrorsNameDistinctLines) {
    // "{" at the very end and an unclosed placeholder are separate faults of the scan.
    auto at_end = FormatWithOutcome("{"_s, 1);
    auto unclosed = FormatWithOutcome("{x"_s, 1);
    auto close_at_end = FormatWithOutcome("}"_s);
    auto close_inside = FormatWithOutcome("}x"_s);
    // All four must have failed before their debug texts are compared.
    ASSERT_TRUE(at_end.has_error && unclosed.has_error && close_at_end.has_error && close_inside.has_error);
    // Both notes read "Mismatched {}", so the texts can differ only in the line number they end
    // with. Sharing one error line between the two faults would break this check.
    EXPECT_STRNE(at_end.error.extra_debug_info, unclosed.error.extra_debug_info);
    EXPECT_STRNE(close_at_end.error.extra_debug_info, close_inside.error.extra_debug_info);
}

// In fixed notation 1e300 needs 301 digits, a point and six decimals, 308 characters in all, and
// is cut to 127. The leading digits are those of the nearest double, hence the 52 after the zeros.
TEST(Format, NumbersAreCutToTheirBuffer) {
    auto huge = Format("{}"_s, 1e300);
    EXPECT_EQ(huge.size(), 127u);
    EXPECT_EQ(Str(huge).substr(0, 19), "1000000000000000052");
    auto digits = Format("{.300}"_s, 1.0 / 3);
    EXPECT_EQ(digits.size(), 127u);
    EXPECT_EQ(Str(digits).substr(0, 6), "0.3333");
    // A precision far beyond what can be shown gives the same cut text.
    EXPECT_EQ(Str(Format("{.99999999999999999999}"_s, 1.0 / 3)), Str(digits));
    // Padding is worked out after the cut and is not limited by it: width 130 less 127 characters
    // leaves three zeros.
    auto padded = Format("{0130}"_s, 1e300);
    EXPECT_EQ(Str(padded), "000" + Str(huge));
}

TEST(Format, CharacterArrays) {
    // The array has 16 elements but its text ends at the first null, so only three characters may
    // be printed. The pointer and array below are not const, which checks that those argument
    // types are taken as text too.
    char buffer[16] = {};
    std::strcpy(buffer, "abc");
    EXPECT_EQ(Str(Format("[{}]"_s, buffer)), "[abc]");
    char mutable_text[] = "mutable";
    char* pointer = mutable_text;
    EXPECT_EQ(Str(Format("{} {}"_s, pointer, mutable_text)), "mutable mutable");
    DynamicArray<char> owned = Format("owned"_s);
    EXPECT_EQ(Str(Format("<{}>"_s, owned)), "<owned>");
}

// Without letters an error prints its description, code and debug text. The letter s selects the
// short description, c the code and d the debug text, and s wins over f in either order. With c
// alone the output still begins with the full stop that would close the description. Width applies
// to the finished text: "Does not exist." has 15 characters, so width 20 adds five blanks.
TEST(Format, ErrorLettersAndWidth) {
    Error const e = CreateLSError(DoesNotExist, ". File: f. Line: 3.");
    EXPECT_EQ(Str(Format("{}"_s, e)),
              "The file or folder does not exist.\nError code: LS-11. File: f. Line: 3.");
    EXPECT_EQ(Str(Format("{s}"_s, e)), "Does not exist.");
    EXPECT_EQ(Str(Format("{sc}"_s, e)), "Does not exist.\nError code: LS-11.");
    EXPECT_EQ(Str(Format("{fs}"_s, e)), "Does not exist.");
    EXPECT_EQ(Str(Format("{ssf}"_s, e)), "Does not exist.");
    EXPECT_EQ(Str(Format("{c}"_s, e)), ".\nError code: LS-11.");
    EXPECT_EQ(Str(Format("{d}"_s, e)), ". File: f. Line: 3.");
    EXPECT_EQ(Str(Format("[{20s}]"_s, e)), "[     Does not exist.]");
}

// Formatting straight to text does not report a fault; it keeps what was produced before it. With
// too few arguments that includes the blank after the first number, giving "1 ". Surplus arguments
// are noticed only once the text is complete, so "1" remains.
TEST(Format, FailuresKeepThePartialText) {
    EXPECT_EQ(Str(Format("{} {} {} {}"_s, 1)), "1 ");
    EXPECT_EQ(Str(Format("{}"_s, 1, 2, 3, 4)), "1");
    auto t = TFormat("{} {"_s, 5);
    EXPECT_EQ(Str(t), "5 ");
    DynamicArray<char> out;
    out.Append("kept "_s);
    // Appending must leave the earlier contents alone even when the format is faulty. The stray
    // brace comes last, so both numbers are already written when it is met.
    FormatAppend(out, "{} and {}}"_s, 1, 2);
    EXPECT_EQ(Str(out), "kept 1 and 2");
    // With an outcome the error comes back and no text.
    auto r = FormatWithOutcome("{} {} {} {}"_s, 1);
    ASSERT_TRUE(r.has_error);
    EXPECT_EQ(r.error, InvalidFormatString);
}

TEST(Format, Allocators) {
    auto d = Format("{}"_s, 1);
    EXPECT_EQ(d.m_allocator, &DefaultAllocator());
    // Declared before `t`, so it is destroyed after it, and the text does not outlive the scope of
    // its temporary memory.
    ScopedTempAllocatorUsage const scope;
    auto t = TFormat("{}"_s, 1);
    EXPECT_EQ(t.m_allocator, static_cast<Allocator*>(&TempAllocator()));
    EXPECT_EQ(Str(t), "1");
}

TEST(Format, NumbersIgnoreTheProcessLocale) {
    // stb_sprintf has its own separators, so a locale with a decimal comma changes nothing.
    locale_t const comma = NewCommaDecimalLocale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // uselocale changes the calling thread only. The old locale is put back before the new one is
    // freed, because freeing a locale still in use is undefined.
    locale_t const previous = uselocale(comma);
    std::string const text = Str(Format("{.2}"_s, 1.5));
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(text, "1.50");
}

struct CapturedLine {
    std::string text;
    LogCategory category;
    bool add_newline;
};

// Writes into a vector it does not own, so that vector must live as long as the logger can be
// called.
struct CapturingLogger final : Logger {
    std::vector<CapturedLine>* lines;
    explicit CapturingLogger(std::vector<CapturedLine>* l) : lines(l) {}
    void Log(Span<char const> message, LogCategory category, bool add_newline) override {
        lines->push_back({Str(message), category, add_newline});
    }
};

TEST(Format, LogFunctions) {
    // Static because the logger remains registered when this test returns, and later log calls
    // would otherwise write into a destroyed vector.
    static std::vector<CapturedLine> lines;
    AddLogger(SharedPointer<Logger>(SharedPointer<CapturingLogger>::Create(DefaultAllocator(), &lines)));
    LogInfo("chmod failed for {}, {}"_s, "/tmp/x"_s, CreateLSError(AccessDenied, ""));
    LogWarning("{} no device fingerprint could be created"_s, "DeviceFingerprint");
    LogError("XPC error"_s);
    LogError("{} {}"_s, 1); // a malformed format still logs what came before the fault
    // Stops here on a wrong count, since the checks below index the four lines directly.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].category, LogCategory::Info);
    // Only the beginning is compared, because an error formatted with "{}" goes on with its code
    // and debug text.
    EXPECT_EQ(lines[0].text.rfind("chmod failed for /tmp/x, You do not have access", 0), 0u);
    EXPECT_EQ(lines[1].category, LogCategory::Warning);
    EXPECT_EQ(lines[1].text, "DeviceFingerprint no device fingerprint could be created");
    EXPECT_EQ(lines[2].category, LogCategory::Error);
    EXPECT_EQ(lines[2].text, "XPC error");
    EXPECT_EQ(lines[3].text, "1 ");
    for (auto const& l : lines)
        EXPECT_TRUE(l.add_newline);
}

} // namespace
