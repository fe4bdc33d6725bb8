#pragma once
// Errors as values: a code, the family it belongs to, and where it was made.
#include <type_traits>

#include "core/ls_types.h"

#include "core/ls_dynamic_array.h"

#define LS_DEBUG_STRINGIFY_(x) #x
#define LS_DEBUG_STRINGIFY(x) LS_DEBUG_STRINGIFY_(x)

// The static debug text of an error made here: ". File: <source>. Line: <n>.". The build maps the
// source path to its repository-relative form, so no build folder ends up in an error text.
#define LS_DEBUG_INFO ". File: " __FILE__ ". Line: " LS_DEBUG_STRINGIFY(__LINE__) "."
// The same with a leading note, usually the name of the call that failed: LS_DEBUG_INFO_NOTE("fwrite").
#define LS_DEBUG_INFO_NOTE(note) note LS_DEBUG_INFO

namespace LS {

class ErrorCodeType;
template <typename T> struct Outcome; // core/ls_outcome.h

struct Error {
    i64 code = 0;
    ErrorCodeType const* type = nullptr;
    char const* extra_debug_info = "";
};

// Rendering flags of ErrorCodeType::ConvertToString; the letters are those of the format language.
constexpr u32 k_error_full_text = 1;  // f
constexpr u32 k_error_short_text = 2; // s, wins over f
constexpr u32 k_error_code_line = 4;  // c
constexpr u32 k_error_debug_text = 8; // d
constexpr u32 k_error_default_flags = k_error_full_text | k_error_code_line | k_error_debug_text;

// A family of error codes. Instances live for the whole process and are never destroyed through
// this interface, hence no virtual destructor.
class ErrorCodeType {
public:
    virtual char const* CodeTypeId() const = 0;
    virtual void AppendStringifiedCode(i64 code, DynamicArray<char>& out) const = 0;
    virtual void AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const;

    // Renders the error into out (callers pass an empty array). Never fails.
    void ConvertToString(Error const& error, DynamicArray<char>& out, u32 flags) const;

protected:
    constexpr ErrorCodeType() = default;
    ~ErrorCodeType() = default;
};

enum LSErrorType : int {
    TextEncodingInvalid = 0,
    BufferTooSmall = 1,
    InvalidFormatString = 2,
    UnknownDll = 3,
    NumberTooLargeForType = 4,
    StringIsNotANumber = 5,
    OperationCancelled = 6,
    InvalidArguments = 7,
    CannotFindExePath = 8,
    ClipboardUnavailable = 9,
    JsonError = 10,
    DoesNotExist = 11,
    AlreadyExists = 12,
    TooManyFilesOpen = 13,
    TooManyFilesInFolder = 14,
    AccessDenied = 15,
    AlreadyAFile = 16,
    AlreadyAFolder = 17,
    UnknownFileType = 18,
    FailedWritingFile = 19,
    FailedReadingFile = 20,
};

class LSErrorCodeType final : public ErrorCodeType {
public:
    static LSErrorCodeType const& Instance();
    char const* CodeTypeId() const override;
    void AppendStringifiedCode(i64 code, DynamicArray<char>& out) const override;
    void AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const override;
};

// HTTP status codes: "HTTP status <code>".
class HttpErrorCodeType final : public ErrorCodeType {
public:
    static HttpErrorCodeType const& Instance();
    char const* CodeTypeId() const override;
    void AppendStringifiedCode(i64 code, DynamicArray<char>& out) const override;
    void AppendShortStringifiedCode(i64 code, DynamicArray<char>& out) const override;
};

// errno values that have no "LS" code of their own; the text is the C library's.
class ErrnoErrorCodeType final : public ErrorCodeType {
public:
    static ErrnoErrorCodeType const& Instance();
    char const* CodeTypeId() const override;
    void AppendStringifiedCode(i64 code, DynamicArray<char>& out) const override;
};

Error CreateLSError(LSErrorType code, char const* extra_debug_info);
ErrorCodeType const& ErrorTypeForErrorEnumType(LSErrorType);
Error CreateHttpError(int status, char const* extra_debug_info);
ErrorCodeType const& HttpCodeType();
// ENOENT, EACCES and ENFILE become "LS" codes; any other value stays as it is under "PX".
Error CreateErrnoError(i64 errno_value, char const* extra_debug_info);

// The calling thread's call stack: one symbol line per frame, innermost first, each ended by a line
// feed, in the general-purpose allocator. Always a value.
Outcome<DynamicArray<char>> StacktraceString();

inline bool operator==(Error const& a, Error const& b) {
    return a.type == b.type && a.code == b.code;
}

// An error equals an enumerator of a code family when it is of that family and has that code. A
// family ties its enumeration to its type by an ErrorTypeForErrorEnumType overload.
template <typename E>
requires std::is_enum_v<E> && requires(E e) {
    ErrorTypeForErrorEnumType(e);
}
bool operator==(Error const& error, E code) {
    return error.type == &ErrorTypeForErrorEnumType(code) && error.code == static_cast<i64>(code);
}

} // namespace LS
