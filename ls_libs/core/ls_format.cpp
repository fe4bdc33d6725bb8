#include "core/ls_format.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/ls_string.h"
#include "stb_sprintf.h"

namespace LS {

namespace {

// A printed number is cut to 127 bytes. The buffer is larger because stb_sprintf prints straight
// into a buffer of STB_SPRINTF_MIN bytes or more, but through an extra copy into a smaller one.
constexpr usize k_max_number_length = 127;
constexpr usize k_number_buffer_size = STB_SPRINTF_MIN;
static_assert(k_number_buffer_size > k_max_number_length);

// Appends what stbsp_snprintf printed. It reports the length the whole text would have had, so
// the count is cut to what the buffer holds and then to the longest number text.
void AppendPrinted(DynamicArray<char>& out, char const* buffer, int printed) {
    if (printed <= 0) return;
    usize length = static_cast<usize>(printed);
    if (length > k_number_buffer_size - 1) length = k_number_buffer_size - 1;
    if (length > k_max_number_length) length = k_max_number_length;
    out.Append(Span<char const>{buffer, length});
}

template <typename T>
void FormatInteger(DynamicArray<char>& out, T value, bool hex, char const* decimal_format,
                   char const* hex_format) {
    char buffer[k_number_buffer_size];
    bool use_hex = hex;
    if constexpr (std::is_signed_v<T>) {
        use_hex = hex && value >= 0; // negative numbers stay decimal
        // stb_sprintf negates a negative value, which overflows for the smallest one.
        if (value == std::numeric_limits<T>::min()) {
            auto const magnitude = 0ull - static_cast<unsigned long long>(value);
            AppendPrinted(out, buffer, stbsp_snprintf(buffer, sizeof(buffer), "-%llu", magnitude));
            return;
        }
    }
    AppendPrinted(out, buffer,
                  stbsp_snprintf(buffer, sizeof(buffer), use_hex ? hex_format : decimal_format, value));
}

template <typename T> T Read(void const* value) {
    return *static_cast<T const*>(value);
}

void AppendNullTerminated(DynamicArray<char>& out, char const* text) {
    if (text) out.Append(Span<char const>{text, std::strlen(text)});
}

// Every digit after the first byte of a ".N" text; more digits than the buffer could show change
// nothing, so the value is capped.
int PrecisionValue(Span<char const> precision) {
    constexpr int k_max_precision = 1000;
    int value = 0;
    for (usize i = 1; i < precision.size(); ++i) {
        value = value * 10 + (precision[i] - '0');
        if (value > k_max_precision) return k_max_precision;
    }
    return value;
}

Error FormatError(char const* debug_info) {
    return CreateLSError(InvalidFormatString, debug_info);
}

// What the braces said. Kept as separate scalars: the options handed to a formatter are built
// from them in one go at the call.
struct Placeholder {
    Span<char const> precision{};
    usize width = 0;
    u32 error_flags = k_error_default_flags;
    char fill = ' ';
    bool general = false;
    bool hex = false;
};

constexpr u64 k_max_width = u64{1} << 31;

// Reads the text between the braces; gives the debug text of a fault, or null.
char const* ParseOptions(Span<char const> text, Placeholder& p) {
    if (text[0] == '0') p.fill = '0';
    usize pos = 0;
    if (IsBlank(text[0]) || (text[0] >= '0' && text[0] <= '9')) {
        if (auto width = StringToUnsigned(text); !width.has_error) {
            // A width of 2^31 or more is surely a slip; it pads nothing rather than take gigabytes.
            if (width.value.value < k_max_width) p.width = width.value.value;
            pos = width.value.num_chars_read;
        }
    }
    u32 error_flags = 0;
    while (pos < text.size()) {
        switch (text[pos]) {
        case 'c':
            error_flags |= k_error_code_line;
            break;
        case 'd':
            error_flags |= k_error_debug_text;
            break;
        case 'f':
            error_flags |= k_error_full_text;
            break;
        case 's':
            error_flags |= k_error_short_text;
            break;
        case 'g':
            p.general = true;
            break;
        case 'x':
            p.hex = true;
            break;
        case '.': {
            usize end = pos + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            if (end == pos + 1) return LS_DEBUG_INFO_NOTE("Expected numbers after . in format string");
            p.precision = text.SubSpan(pos, end - pos);
            pos = end;
            continue;
        }
        default:
            return LS_DEBUG_INFO_NOTE("Unknown options inside {}");
        }
        ++pos;
    }
    if (error_flags != 0) p.error_flags = error_flags;
    return nullptr;
}

// Right-aligns the `appended` bytes at the end of `out` in a field of `width` bytes.
void Pad(DynamicArray<char>& out, usize appended, usize width, char fill) {
    if (appended >= width) return;
    usize const pad = width - appended;
    usize const start = out.size() - appended;
    out.Resize(out.size() + pad);
    std::memmove(out.data() + start + pad, out.data() + start, appended);
    std::memset(out.data() + start, fill, pad);
}

constexpr usize k_usual_error_size = 256;

// Room for the format and a little per argument (more for an error), so most texts need one
// allocation.
usize ExpectedSize(Span<char const> format, Span<FormatArg const> args) {
    usize size = format.size();
    for (FormatArg const& arg : args)
        size += arg.format_function == &FormatterSpecialisation<Error>::Format ? k_usual_error_size : 8;
    return size;
}

bool IsBrace(char c) {
    return c == '{' || c == '}';
}

} // namespace

Outcome<void> FormatAppendInternal(DynamicArray<char>& out, Span<char const> format,
                                   Span<FormatArg const> args) {
    char const* p = format.begin();
    char const* const end = format.end();
    usize arg_index = 0;
    out.Reserve(out.size() + ExpectedSize(format, args));
    while (p != end) {
        char const* run = p;
        while (p != end && !IsBrace(*p))
            ++p;
        if (p != run) out.Append(Span<char const>{run, static_cast<usize>(p - run)});
        if (p == end) break;

        if (*p == '}') {
            if (p + 1 == end) return FormatError(LS_DEBUG_INFO_NOTE("Mismatched }"));
            if (p[1] != '}') return FormatError(LS_DEBUG_INFO_NOTE("Mismatched }"));
            out.Append('}');
            p += 2;
            continue;
        }

        if (p + 1 == end) return FormatError(LS_DEBUG_INFO_NOTE("Mismatched {}"));
        if (p[1] == '{') {
            out.Append('{');
            p += 2;
            continue;
        }
        if (arg_index == args.size()) return FormatError(LS_DEBUG_INFO_NOTE("More {} than args"));
        char const* const options_begin = p + 1;
        char const* close = options_begin;
        while (close != end && *close != '}')
            ++close;
        if (close == end) return FormatError(LS_DEBUG_INFO_NOTE("Mismatched {}"));

        FormatArg const& arg = args[arg_index++];
        bool const is_char_array = arg.char_array_size != 0;
        usize const before = out.size();
        Placeholder placeholder;
        if (close == options_begin && !is_char_array) {
            // The usual "{}": the options come ready-made, not assembled just before the call.
            arg.format_function(out, arg.value, k_plain_format_options);
        } else {
            if (close != options_begin) {
                if (char const* fault =
                        ParseOptions({options_begin, static_cast<usize>(close - options_begin)}, placeholder))
                    return FormatError(fault);
            }
            arg.format_function(out, arg.value,
                                FormatOptions{placeholder.general, placeholder.hex, placeholder.precision,
                                              is_char_array,
                                              is_char_array ? static_cast<usize>(arg.char_array_size - 1) : 0,
                                              placeholder.error_flags});
        }
        Pad(out, out.size() - before, placeholder.width, placeholder.fill);
        p = close + 1;
    }
    if (arg_index != args.size()) return FormatError(LS_DEBUG_INFO_NOTE("More args than {}"));
    return k_success;
}

DynamicArray<char> FormatArgsInto(Allocator& allocator, Span<char const> format, Span<FormatArg const> args) {
    DynamicArray<char> result(allocator);
    (void)FormatAppendInternal(result, format, args); // the text before a fault stays
    return result;
}

Outcome<DynamicArray<char>> FormatArgsWithOutcome(Span<char const> format, Span<FormatArg const> args) {
    DynamicArray<char> result;
    if (auto r = FormatAppendInternal(result, format, args); r.has_error) return r.error;
    return result;
}

void LogFormatted(LogCategory category, Span<char const> format, Span<FormatArg const> args) {
    DynamicArray<char> text(TempAllocator());
    (void)FormatAppendInternal(text, format, args); // the text before a fault is logged
    Log(text, category, true);
}

template <typename T> void FormatFloat(DynamicArray<char>& out, void const* value, FormatOptions options) {
    double const v = static_cast<double>(Read<T>(value));
    char buffer[k_number_buffer_size];
    int printed;
    if (options.precision.empty())
        printed = stbsp_snprintf(buffer, sizeof(buffer), options.general ? "%g" : "%f", v);
    else
        printed = stbsp_snprintf(buffer, sizeof(buffer), options.general ? "%.*g" : "%.*f",
                                 PrecisionValue(options.precision), v);
    AppendPrinted(out, buffer, printed);
}
template void FormatFloat<double>(DynamicArray<char>&, void const*, FormatOptions);
template void FormatFloat<float>(DynamicArray<char>&, void const*, FormatOptions);

void FormatterSpecialisation<unsigned char>::Format(DynamicArray<char>& out, void const* value,
                                                    FormatOptions o) {
    FormatInteger(out, static_cast<unsigned>(Read<unsigned char>(value)), o.hex, "%hhu", "%hhx");
}
void FormatterSpecialisation<int>::Format(DynamicArray<char>& out, void const* value, FormatOptions o) {
    FormatInteger(out, Read<int>(value), o.hex, "%d", "%x");
}
void FormatterSpecialisation<unsigned int>::Format(DynamicArray<char>& out, void const* value,
                                                   FormatOptions o) {
    FormatInteger(out, Read<unsigned int>(value), o.hex, "%u", "%x");
}
void FormatterSpecialisation<long>::Format(DynamicArray<char>& out, void const* value, FormatOptions o) {
    FormatInteger(out, Read<long>(value), o.hex, "%ld", "%lx");
}
void FormatterSpecialisation<unsigned long>::Format(DynamicArray<char>& out, void const* value,
                                                    FormatOptions o) {
    FormatInteger(out, Read<unsigned long>(value), o.hex, "%lu", "%lx");
}
void FormatterSpecialisation<long long>::Format(DynamicArray<char>& out, void const* value, FormatOptions o) {
    FormatInteger(out, Read<long long>(value), o.hex, "%lld", "%llx");
}
void FormatterSpecialisation<unsigned long long>::Format(DynamicArray<char>& out, void const* value,
                                                         FormatOptions o) {
    FormatInteger(out, Read<unsigned long long>(value), o.hex, "%llu", "%llx");
}
void FormatterSpecialisation<double>::Format(DynamicArray<char>& out, void const* value, FormatOptions o) {
    FormatFloat<double>(out, value, o);
}
void FormatterSpecialisation<float>::Format(DynamicArray<char>& out, void const* value, FormatOptions o) {
    FormatFloat<float>(out, value, o);
}
void FormatterSpecialisation<void const*>::Format(DynamicArray<char>& out, void const* value, FormatOptions) {
    char buffer[k_number_buffer_size];
    auto const address = static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(Read<void const*>(value)));
    AppendPrinted(out, buffer, stbsp_snprintf(buffer, sizeof(buffer), "0x%jx", address));
}
void FormatterSpecialisation<char const*>::Format(DynamicArray<char>& out, void const* value,
                                                  FormatOptions o) {
    if (o.is_char_array) {
        // A character array is usually a literal; a buffer holding a shorter text ends at its NUL.
        auto const* text = static_cast<char const*>(value);
        out.Append(Span<char const>{text, strnlen(text, o.char_array_length)});
    } else {
        AppendNullTerminated(out, Read<char const*>(value));
    }
}
void FormatterSpecialisation<char*>::Format(DynamicArray<char>& out, void const* value, FormatOptions) {
    AppendNullTerminated(out, Read<char*>(value));
}
void FormatterSpecialisation<Span<char const>>::Format(DynamicArray<char>& out, void const* value,
                                                       FormatOptions) {
    out.Append(Read<Span<char const>>(value));
}
void FormatterSpecialisation<DynamicArray<char>>::Format(DynamicArray<char>& out, void const* value,
                                                         FormatOptions) {
    out.Append(Span<char const>{static_cast<DynamicArray<char> const*>(value)->m_data});
}
void FormatterSpecialisation<Error>::Format(DynamicArray<char>& out, void const* value, FormatOptions o) {
    Error const& error = *static_cast<Error const*>(value);
    if (!error.type) return;
    if (out.empty()) {
        // The trimming applies to the whole array, which here is the error's text alone.
        error.type->ConvertToString(error, out, o.error_flags);
        return;
    }
    // Rendered apart. A stack buffer holds any usual text, so nothing is left behind in the
    // temporary allocator when `out` lives there too.
    FixedSizeAllocator<2 * k_usual_error_size> stack(&TempAllocator());
    DynamicArray<char> text(stack);
    text.Reserve(k_usual_error_size);
    error.type->ConvertToString(error, text, o.error_flags);
    out.Append(Span<char const>{text.m_data});
}

} // namespace LS
