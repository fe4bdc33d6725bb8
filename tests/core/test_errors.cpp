/*
 * Pins down the exact text errors render to, and how they are made and compared. The largest test
 * is a table: each row builds an Error, passes it to ConvertToString with a set of flags and
 * compares the whole string. A small error type defined here supplies its own texts, so that
 * trimming and the closing stop can be tested apart from real messages. The remaining tests cover
 * errno conversion, equality, the debug text macros, an error raised by the formatter, and the
 * stack trace.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "core/ls_errors.h"
#include "core/ls_format.h"
#include "core/ls_outcome.h"

using namespace LS;

namespace {

// Takes a span, so a DynamicArray can be passed without first copying it into another form.
std::string Str(Span<char const> s) {
    return std::string(s.data(), s.size());
}

// A family whose texts are given by the test, to reach the trimming rules.
struct TextCodeType final : ErrorCodeType {
    // Only the pointer is kept. The instances below pass string literals, which live as long as
    // the program.
    char const* full;
    char const* short_text; // null: the base default (the full text)
    constexpr TextCodeType(char const* f, char const* s) : full(f), short_text(s) {}
    char const* CodeTypeId() const override { return "TT"; }
    // The code is ignored, so a row can use any number without changing the message.
    void AppendStringifiedCode(i64, DynamicArray<char>& out) const override {
        out.Append(FromNullTerminated(full));
    }
    // The qualified call in the null case reaches the base version directly; an unqualified one
    // would dispatch back here without end.
    void AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const override {
        if (short_text)
            out.Append(FromNullTerminated(short_text));
        else
            ErrorCodeType::AppendShortStringifiedCode(code, out);
    }
};

// With nothing to say, the message renders as a lone stop.
TextCodeType const k_empty_text{"", nullptr};
// A text that already ends in a stop does not get a second one.
TextCodeType const k_ends_in_stop{"Already done.", nullptr};
// Blanks go from both ends before the stop is considered: the full text becomes "Spaced out."
// unchanged otherwise, and " short \n" becomes "short" and then "short.".
TextCodeType const k_trailing_blanks{"  Spaced out.\t\r\n ", " short \n"};
// A vertical tab is not among the trimmed blanks, so both stay and the stop comes after the last
// one.
TextCodeType const k_other_space{"\vVertical\v", nullptr};

struct RenderCase {
    char const* name;
    ErrorCodeType const* type;
    i64 code;
    char const* debug;
    u32 flags;
    char const* expected;
};

// Short names keep the table rows readable; the flags are combined with |.
constexpr u32 F = k_error_full_text, S = k_error_short_text, C = k_error_code_line, D = k_error_debug_text;
// Begins with a stop, like a debug text without a note. After a code line that stop closes it:
// "LS-11" is followed by ". File: f. Line: 3.".
char const k_debug[] = ". File: f. Line: 3.";

// The parts come in a fixed order: message, code line, debug text. The short text wins when both
// texts are asked for, and with flags of 0 only a stop is left. Debug text loses its outer blanks
// and one leading stop, then gets ". " in front, so "fwrite. File: f. Line: 9." gives ". fwrite.
// File: f. Line: 9." and an empty text gives ". ". In "TT--7" the first hyphen separates and the
// second is the minus sign.
RenderCase const k_render_cases[] = {
    {"default", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, k_error_default_flags,
     "The file or folder does not exist.\nError code: LS-11. File: f. Line: 3."},
    {"short", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, S, "Does not exist."},
    {"short and code", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, S | C,
     "Does not exist.\nError code: LS-11."},
    {"short wins over full", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, F | S, "Does not exist."},
    {"code line alone", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, C, ".\nError code: LS-11."},
    {"debug alone", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, D, ". File: f. Line: 3."},
    {"nothing", &LSErrorCodeType::Instance(), DoesNotExist, k_debug, 0, "."},
    {"debug with note and blanks", &LSErrorCodeType::Instance(), 0, "  .  fopen. File: f. Line: 3.  ", D,
     ". fopen. File: f. Line: 3."},
    {"debug of a lone stop", &LSErrorCodeType::Instance(), 0, ".", D, ". "},
    {"empty debug", &LSErrorCodeType::Instance(), 0, "", D, ". "},
    {"blank debug", &LSErrorCodeType::Instance(), 0, " \t\n ", D, ". "},
    {"note without leading stop", &LSErrorCodeType::Instance(), 0, "fwrite. File: f. Line: 9.", D,
     ". fwrite. File: f. Line: 9."},
    {"empty text", &k_empty_text, 1, "", F, "."},
    {"text ends in stop", &k_ends_in_stop, 1, "", F | C, "Already done.\nError code: TT-1."},
    {"trailing blanks trimmed", &k_trailing_blanks, 1, "", F, "Spaced out."},
    {"short trimmed", &k_trailing_blanks, 1, "", S, "short."},
    {"short defaults to full", &k_ends_in_stop, 1, "", S, "Already done."},
    {"only the four blanks", &k_other_space, 1, "", F, "\vVertical\v."},
    {"negative code", &k_empty_text, -7, "", C, ".\nError code: TT--7."},
    {"http", &HttpErrorCodeType::Instance(), 404, ". File: w. Line: 1.", k_error_default_flags,
     "HTTP status 404.\nError code: HT-404. File: w. Line: 1."},
    {"http short", &HttpErrorCodeType::Instance(), 401, "", S, "HTTP status 401."},
    {"ls code outside the table", &LSErrorCodeType::Instance(), 21, "", F, "Unknown error."},
    {"ls negative code", &LSErrorCodeType::Instance(), -1, "", S, "Unknown error."},
    {"json text", &LSErrorCodeType::Instance(), JsonError, "", F,
     "We cannot understand the contents of the file or data received. It does not appear to be in the JSON "
     "format. If you have manually edited a file, please ensure it is valid JSON."},
    {"access denied text", &LSErrorCodeType::Instance(), AccessDenied, "", F,
     "You do not have access to the file or folder. This may be because the file/folder is only accesible to "
     "certain users, programs or the operating system. It could also be due to the file/folder already being "
     "used "
     "by another program. Try closing all other programs and/or restarting your computer."},
    {"unknown file type", &LSErrorCodeType::Instance(), UnknownFileType, "", F | C,
     "The path is not the type that we expected it - a standard file or a folder.\nError code: LS-18."},
    {"first and last codes", &LSErrorCodeType::Instance(), TextEncodingInvalid, "", S,
     "Text encoding invalid."},
    {"last code", &LSErrorCodeType::Instance(), FailedReadingFile, "", S, "Failed reading file."},
    {"internal error", &LSErrorCodeType::Instance(), UnknownDll, "", F, "Internal error."},
};

TEST(Errors, Rendering) {
    for (auto const& c : k_render_cases) {
        // Adds the row's name to any failure reported in this pass of the loop.
        SCOPED_TRACE(c.name);
        Error const e{c.code, c.type, c.debug};
        DynamicArray<char> out;
        e.type->ConvertToString(e, out, c.flags);
        EXPECT_EQ(Str(out), c.expected);
    }
}

TEST(Errors, ErrnoMapping) {
    // The first three numbers are translated to shared codes; the last two keep their value under
    // the errno type.
    struct {
        i64 value;
        ErrorCodeType const* type;
        i64 code;
    } const cases[] = {
        {ENOENT, &LSErrorCodeType::Instance(), DoesNotExist},
        {EACCES, &LSErrorCodeType::Instance(), AccessDenied},
        {ENFILE, &LSErrorCodeType::Instance(), TooManyFilesOpen},
        {ENOSPC, &ErrnoErrorCodeType::Instance(), ENOSPC},
        {EEXIST, &ErrnoErrorCodeType::Instance(), EEXIST},
    };
    char const* const debug = LS_DEBUG_INFO_NOTE("open");
    for (auto const& c : cases) {
        Error const e = CreateErrnoError(c.value, debug);
        EXPECT_EQ(e.type, c.type) << c.value;
        EXPECT_EQ(e.code, c.code) << c.value;
        // Compares addresses, not characters: the caller's pointer must be passed through as it
        // is.
        EXPECT_EQ(e.extra_debug_info, debug);
    }
    // The C library's text, full and short alike.
    Error const e = CreateErrnoError(ENOSPC, "");
    std::string const text = Str(Format("{f}"_s, e));
    // The C library's text has no closing stop here, so rendering adds one.
    EXPECT_EQ(text, std::string(std::strerror(ENOSPC)) + ".");
    EXPECT_EQ(Str(Format("{s}"_s, e)), text);
    EXPECT_EQ(Str(Format("{c}"_s, e)), ".\nError code: PX-28.");
    // The value does not fit in 32 bits. Its wording is not fixed, only that some text comes out.
    EXPECT_FALSE(Format("{f}"_s, CreateErrnoError(123456789012, "")).empty());
}

TEST(Errors, Identity) {
    // A default Error has a null type, so the type must be checked before it is called; the debug
    // text is an empty string, not null.
    Error const none{};
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.type, nullptr);
    EXPECT_STREQ(none.extra_debug_info, "");

    Error const a = CreateLSError(DoesNotExist, "x");
    EXPECT_TRUE(a == DoesNotExist);
    EXPECT_TRUE(DoesNotExist == a);
    EXPECT_FALSE(a == AccessDenied);
    // Equality looks at type and code and ignores where the error was made.
    EXPECT_TRUE(a == CreateLSError(DoesNotExist, "another place"));
    // 11 is also the number behind DoesNotExist, as in "LS-11", so only the type keeps these two
    // apart.
    EXPECT_FALSE(CreateHttpError(11, "") == DoesNotExist);
    EXPECT_FALSE(CreateHttpError(11, "") == a);
    EXPECT_EQ(&HttpCodeType(), &HttpErrorCodeType::Instance());
    EXPECT_EQ(&ErrorTypeForErrorEnumType(AccessDenied), &LSErrorCodeType::Instance());
    EXPECT_STREQ(LSErrorCodeType::Instance().CodeTypeId(), "LS");
    EXPECT_STREQ(HttpErrorCodeType::Instance().CodeTypeId(), "HT");
    EXPECT_STREQ(ErrnoErrorCodeType::Instance().CodeTypeId(), "PX");
}

TEST(Errors, DebugTextNamesThisFileAndLine) {
    Error const e = CreateLSError(FailedWritingFile, LS_DEBUG_INFO_NOTE("fwrite"));
    // Counts back to the line directly above. A line put between the two would make the expected
    // number wrong.
    int const line = __LINE__ - 1;
    // The path is spelled out relative to the source root, so moving or renaming this file means
    // changing the strings in this test.
    std::string const expected =
        "fwrite. File: tests/core/test_errors.cpp. Line: " + std::to_string(line) + ".";
    EXPECT_EQ(std::string(e.extra_debug_info), expected);
    EXPECT_TRUE(std::regex_match(LS_DEBUG_INFO,
                                 std::regex(R"(\. File: tests/core/test_errors\.cpp\. Line: [0-9]+\.)")));
    // Rendered: the leading ". " of a text without a note goes.
    std::string const rendered = Str(Format("{d}"_s, CreateLSError(FailedWritingFile, LS_DEBUG_INFO)));
    EXPECT_EQ(rendered.rfind(". File: tests/core/test_errors.cpp. Line: ", 0), 0u) << rendered;
}

TEST(Errors, FormatErrorRendering) {
    // One placeholder and two arguments: the surplus argument is the mistake that produces the
    // error.
    auto r = FormatWithOutcome("{}"_s, 1, 2);
    ASSERT_TRUE(r.has_error);
    std::string const text = Str(Format("{}"_s, r.error));
    // The formatter's line number is left open, so edits in that file do not break the match.
    // regex_match needs the whole text to fit.
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            R"(Internal error\.\nError code: LS-2\. More args than \{\}\. File: ls_libs/core/ls_format\.cpp\. Line: [0-9]+\.)")))
        << text;
    // The short text names the actual problem, while the full text says only "Internal error.".
    EXPECT_EQ(Str(Format("{s}"_s, r.error)), "Invalid format string.");
}

TEST(Errors, Stacktrace) {
    auto trace = StacktraceString();
    ASSERT_FALSE(trace.has_error);
    DynamicArray<char> const& text = trace.value;
    // The caller gets memory of the global allocator, which the array remembers for its release.
    EXPECT_EQ(text.m_allocator, &GeneralPurposeAllocator::GlobalInstance());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.Last(), '\n');
    // The function is among the innermost frames (a sanitizer may put its own first); the
    // executable exports its symbols.
    std::string const s = Str(text);
    // Each pass moves end to the next newline, so three passes cut the text after three lines.
    // With fewer lines end becomes npos, and substr then takes everything.
    usize end = 0;
    for (int line = 0; line < 3 && end != std::string::npos; ++line)
        end = s.find('\n', end + 1);
    EXPECT_NE(s.substr(0, end).find("StacktraceString"), std::string::npos) << s;
}

} // namespace
