#pragma once
// The "{}" formatting language. Each "{}" takes the next argument; "{{" and "}}" are braces; inside
// the braces: an optional '0' fill and a width (right-aligned), 'x' (hexadecimal), 'g' (general
// floating point), ".N" (precision) and the error letters 'f', 's', 'c', 'd'.
#include "core/ls_allocators.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_errors.h"
#include "core/ls_logger.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS {

struct FormatOptions {
    bool general = false;
    bool hex = false;
    Span<char const> precision{}; // ".N", the dot included; empty when not given
    bool is_char_array = false;
    usize char_array_length = 0;
    u32 error_flags = k_error_default_flags;
};

// The options of a bare "{}".
inline constexpr FormatOptions k_plain_format_options{};

using FormatFunction = void (*)(DynamicArray<char>& out, void const* value, FormatOptions options);

struct FormatArg {
    FormatFunction format_function;
    u64 char_array_size; // N for a char[N] argument, else 0
    void const* value;
};

// The formatter of one argument type; it only appends to `out`. Types without a specialisation
// cannot be formatted.
template <typename T> struct FormatterSpecialisation;

#define LS_DECLARE_FORMATTER(type)                                                                           \
    template <> struct FormatterSpecialisation<type> {                                                       \
        static void Format(DynamicArray<char>& out, void const* value, FormatOptions options);               \
    }

LS_DECLARE_FORMATTER(unsigned char);
LS_DECLARE_FORMATTER(int);
LS_DECLARE_FORMATTER(unsigned int);
LS_DECLARE_FORMATTER(long);
LS_DECLARE_FORMATTER(unsigned long);
LS_DECLARE_FORMATTER(long long);
LS_DECLARE_FORMATTER(unsigned long long);
LS_DECLARE_FORMATTER(double);
LS_DECLARE_FORMATTER(float);
LS_DECLARE_FORMATTER(void const*);
LS_DECLARE_FORMATTER(char const*);
LS_DECLARE_FORMATTER(char*);
LS_DECLARE_FORMATTER(Span<char const>);
LS_DECLARE_FORMATTER(DynamicArray<char>);
LS_DECLARE_FORMATTER(Error);

#undef LS_DECLARE_FORMATTER

// The shared body of the floating-point formatters; `value` points at a T.
template <typename T> void FormatFloat(DynamicArray<char>& out, void const* value, FormatOptions options);

// The text "{}" gives for the number.
inline void AppendDecimal(DynamicArray<char>& out, i64 value) {
    FormatterSpecialisation<i64>::Format(out, &value, k_plain_format_options);
}

template <typename T> FormatArg MakeFormatArg(T const& value) {
    return {&FormatterSpecialisation<T>::Format, 0, &value};
}
template <usize N> FormatArg MakeFormatArg(char const (&value)[N]) {
    return {&FormatterSpecialisation<char const*>::Format, N, value};
}

// The engine: appends to `out`; on failure what was appended before the fault stays.
Outcome<void> FormatAppendInternal(DynamicArray<char>& out, Span<char const> format,
                                   Span<FormatArg const> args);

// Calls `f` with the arguments as a Span<FormatArg const> built on the stack.
template <typename F, typename... Args> decltype(auto) WithFormatArgs(F&& f, Args const&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return f(Span<FormatArg const>{});
    } else {
        FormatArg const list[] = {MakeFormatArg(args)...};
        return f(Span<FormatArg const>{list, sizeof...(Args)});
    }
}

// A malformed format is dropped: the text before the fault stays.
template <typename... Args>
void FormatAppend(DynamicArray<char>& out, Span<char const> format, Args const&... args) {
    (void)WithFormatArgs([&](Span<FormatArg const> list) { return FormatAppendInternal(out, format, list); },
                         args...);
}

// A new text in `allocator`; a malformed format gives the text before the fault.
DynamicArray<char> FormatArgsInto(Allocator& allocator, Span<char const> format, Span<FormatArg const> args);

// A new text in the thread's default allocator.
template <typename... Args> DynamicArray<char> Format(Span<char const> format, Args const&... args) {
    return WithFormatArgs(
        [&](Span<FormatArg const> list) { return FormatArgsInto(DefaultAllocator(), format, list); },
        args...);
}

// A new text in the thread's temporary allocator: it must not outlive the temporary scope.
template <typename... Args> DynamicArray<char> TFormat(Span<char const> format, Args const&... args) {
    return WithFormatArgs(
        [&](Span<FormatArg const> list) { return FormatArgsInto(TempAllocator(), format, list); }, args...);
}

Outcome<DynamicArray<char>> FormatArgsWithOutcome(Span<char const> format, Span<FormatArg const> args);

// Like Format, but a malformed format gives its error and no text.
template <typename... Args>
Outcome<DynamicArray<char>> FormatWithOutcome(Span<char const> format, Args const&... args) {
    return WithFormatArgs([&](Span<FormatArg const> list) { return FormatArgsWithOutcome(format, list); },
                          args...);
}

// Formats in the temporary allocator and sends the text to every active logger.
void LogFormatted(LogCategory category, Span<char const> format, Span<FormatArg const> args);

template <typename... Args> void LogInfo(Span<char const> format, Args const&... args) {
    WithFormatArgs([&](Span<FormatArg const> list) { LogFormatted(LogCategory::Info, format, list); },
                   args...);
}
template <typename... Args> void LogWarning(Span<char const> format, Args const&... args) {
    WithFormatArgs([&](Span<FormatArg const> list) { LogFormatted(LogCategory::Warning, format, list); },
                   args...);
}
template <typename... Args> void LogError(Span<char const> format, Args const&... args) {
    WithFormatArgs([&](Span<FormatArg const> list) { LogFormatted(LogCategory::Error, format, list); },
                   args...);
}

} // namespace LS
