/*
 * Turns error codes into readable text and creates Error values for the LS, HTTP and errno
 * families. Each family is a single static instance whose address is stored in the Error, and the
 * comparison operators rely on that address to tell families apart. ConvertToString lays out the
 * message, and the virtual methods of the family supply its wording and its identifier.
 */
#include "core/ls_errors.h"

#include <cerrno>
#include <cstring>

#include "core/ls_format.h"
#include "core/ls_string.h"

namespace LS {

namespace {

struct CountedText {
    char const* text;
    usize size;
};

// N counts the terminating NUL, which is left out: "JSON error" has N = 11 and a size of 10.
template <usize N> constexpr CountedText Text(char const (&text)[N]) {
    return {text, N - 1};
}

// The position is the LSErrorType value, so the order must follow the enumeration: DoesNotExist is
// 11 and finds "Does not exist" at index 11.
constexpr CountedText k_ls_short_texts[] = {
    Text("Text encoding invalid"), Text("Buffer too small"),    Text("Invalid format string"),
    Text("Unknown Dll"),           Text("Number too large"),    Text("Not a number"),
    Text("Operation cancelled"),   Text("Invalid arguments"),   Text("Cannot find exe path"),
    Text("Clipboard unavailable"), Text("JSON error"),          Text("Does not exist"),
    Text("Already exists"),        Text("Too many files open"), Text("Too many files in folder"),
    Text("Access denied"),         Text("Already a file"),      Text("Already a folder"),
    Text("Unknown file type"),     Text("Failed writing file"), Text("Failed reading file"),
};

// Uses the same indices as the short texts. Adjacent literals without a comma between them form
// one entry.
constexpr CountedText k_ls_full_texts[] = {
    Text("The text or filepath is corrupt somehow. Ensure that the text or filepath you have inserted is "
         "correct "
         "and retry."),
    Text("A miscalculation was made regarding how much memory something should need."),
    Text("Internal error."),
    Text("Internal error."),
    Text("Internal error."),
    Text("Internal error."),
    Text("Internal error."),
    Text("Internal error."),
    Text("Internal error."),
    Text("Internal error."),
    Text("We cannot understand the contents of the file or data received. It does not appear to be in the "
         "JSON "
         "format. If you have manually edited a file, please ensure it is valid JSON."),
    Text("The file or folder does not exist."),
    Text("The file or folder already exists."),
    Text("There are too many files open. Try closing all other programs and/or restarting your computer."),
    Text("The folder that we are searching contains too many files. Try choosing a different folder."),
    Text("You do not have access to the file or folder. This may be because the file/folder is only "
         "accesible to "
         "certain users, programs or the operating system. It could also be due to the file/folder already "
         "being "
         "used by another program. Try closing all other programs and/or restarting your computer."),
    Text("We were expecting the path to be a folder, however it already exists as a file. Try renaming the "
         "file "
         "and retrying."),
    Text("We were expecting the path to be a file, however it already exists as a folder. Try renaming the "
         "folder "
         "and retrying."),
    Text("The path is not the type that we expected it - a standard file or a folder."),
    Text("We could not save data to the file. Try closing all other programs and/or restarting your "
         "computer."),
    Text("We could not load information from the file. Try closing all other programs and/or restarting your "
         "computer."),
};

constexpr usize k_num_ls_codes = sizeof(k_ls_full_texts) / sizeof(k_ls_full_texts[0]);
// Catches an entry missing from either table, but not two entries in the wrong order. A new
// enumerator needs a text in both tables and a new count here.
static_assert(k_num_ls_codes == 21 && sizeof(k_ls_short_texts) == sizeof(k_ls_full_texts));

void AppendFromTable(CountedText const (&table)[k_num_ls_codes], i64 code, DynamicArray<char>& out) {
    // The sign is tested before the cast to unsigned. Codes outside 0 to 20 get a fixed text
    // instead of reading past the table.
    if (code < 0 || static_cast<u64>(code) >= k_num_ls_codes) {
        out.Append("Unknown error"_s);
        return;
    }
    out.Append(Span<char const>{table[code].text, table[code].size});
}

} // namespace

// A family without short texts of its own falls back to its full text.
void ErrorCodeType::AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const {
    AppendStringifiedCode(code, out);
}

void ErrorCodeType::ConvertToString(Error const& error, DynamicArray<char>& out, u32 flags) const {
    // With neither text flag set no message is written, and the output starts with the lone period
    // added below.
    if (flags & k_error_short_text)
        AppendShortStringifiedCode(error.code, out);
    else if (flags & k_error_full_text)
        AppendStringifiedCode(error.code, out);
    // Trimming and the period check look at all of `out`, so text already in it would be affected
    // too. The emptiness test must come first because Last() needs an element.
    out.TrimWhitespace();
    if (out.empty() || out.Last() != '.') out.Append('.');
    // The two fixed lines are appended piece by piece: errors are rendered often (every log line
    // that reports one), and this is the same text as "\nError code: {}-{}." and " {}".
    if (flags & k_error_code_line) {
        out.Append("\nError code: "_s);
        // The identifier comes from the family this is called on, not from error.type.
        // DoesNotExist gives the line "Error code: LS-11.".
        out.Append(Span<char const>{CodeTypeId(), std::strlen(CodeTypeId())});
        out.Append('-');
        AppendDecimal(out, error.code);
        out.Append('.');
    }
    if (flags & k_error_debug_text) {
        char const* const info = error.extra_debug_info ? error.extra_debug_info : "";
        Span<char const> debug = TrimBlanks({info, std::strlen(info)});
        // LS_DEBUG_INFO starts with a period meant to follow a note. Without a note it would
        // double the period already written, so ". File: a.cpp. Line: 5." is added as " File:
        // a.cpp. Line: 5.", while "fwrite. File: a.cpp. Line: 5." stays whole.
        if (!debug.empty() && debug[0] == '.') debug = TrimLeadingBlanks(debug.SubSpan(1));
        out.Append(' ');
        out.Append(debug);
    }
}

LSErrorCodeType const& LSErrorCodeType::Instance() {
    // Must stay a single object: equality of errors compares this address, not the identifier
    // text.
    static LSErrorCodeType const instance;
    return instance;
}
char const* LSErrorCodeType::CodeTypeId() const {
    return "LS";
}
void LSErrorCodeType::AppendStringifiedCode(i64 code, DynamicArray<char>& out) const {
    AppendFromTable(k_ls_full_texts, code, out);
}
void LSErrorCodeType::AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const {
    AppendFromTable(k_ls_short_texts, code, out);
}

HttpErrorCodeType const& HttpErrorCodeType::Instance() {
    static HttpErrorCodeType const instance;
    return instance;
}
char const* HttpErrorCodeType::CodeTypeId() const {
    return "HT";
}
// Any number is accepted without a range check; 404 gives "HTTP status 404".
void HttpErrorCodeType::AppendStringifiedCode(i64 code, DynamicArray<char>& out) const {
    out.Append("HTTP status "_s); // "HTTP status {}"
    AppendDecimal(out, code);
}
void HttpErrorCodeType::AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const {
    AppendStringifiedCode(code, out);
}

ErrnoErrorCodeType const& ErrnoErrorCodeType::Instance() {
    static ErrnoErrorCodeType const instance;
    return instance;
}
char const* ErrnoErrorCodeType::CodeTypeId() const {
    return "PX";
}

// Only the pointer to the debug text is stored, so the text must outlive the error; the literals
// made by LS_DEBUG_INFO do.
Error CreateLSError(LSErrorType code, char const* extra_debug_info) {
    return {static_cast<i64>(code), &LSErrorCodeType::Instance(), extra_debug_info};
}

// The argument's value is ignored. Its type selects the overload, which is how `error ==
// DoesNotExist` finds the family to compare with.
ErrorCodeType const& ErrorTypeForErrorEnumType(LSErrorType) {
    return LSErrorCodeType::Instance();
}

Error CreateHttpError(int status, char const* extra_debug_info) {
    return {static_cast<i64>(status), &HttpErrorCodeType::Instance(), extra_debug_info};
}

ErrorCodeType const& HttpCodeType() {
    return HttpErrorCodeType::Instance();
}

// The value is passed in, not read from errno. ENOENT becomes LS code 11, so callers can test for
// DoesNotExist without knowing the platform's number, which is not kept. An unmapped value such as
// EEXIST keeps its number and does not compare equal to AlreadyExists, because the family differs.
Error CreateErrnoError(i64 errno_value, char const* extra_debug_info) {
    switch (errno_value) {
    case ENOENT:
        return CreateLSError(DoesNotExist, extra_debug_info);
    case EACCES:
        return CreateLSError(AccessDenied, extra_debug_info);
    case ENFILE:
        return CreateLSError(TooManyFilesOpen, extra_debug_info);
    default:
        return {errno_value, &ErrnoErrorCodeType::Instance(), extra_debug_info};
    }
}

} // namespace LS
