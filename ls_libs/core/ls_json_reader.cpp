#include "core/ls_json_reader.h"

#include "core/ls_errors.h"
#include "core/ls_semantic_version.h"
#include "core/ls_string.h"

#include <bit>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LS::JSON {

namespace {

#define JSON_ERROR(message) Outcome<void>(CreateLSError(JsonError, LS_DEBUG_INFO_NOTE(message)))

// What the grammar expects next, for the innermost open container (or the top level).
enum : u8 {
    k_key_or_object_end = 0x01,
    k_after_member = 0x02,
    k_after_element = 0x04,
    k_colon = 0x08,
    k_member_value = 0x10,
    k_element_or_array_end = 0x20,
    k_top_level = 0x40,
    // After the top-level container has closed nothing more may follow.
    k_nothing = 0x00,
};

enum : u8 { k_object = 0, k_array = 1 };

// An open container. While a frame is the innermost one the reader keeps its expected bits in a
// local; `expected` holds them as they were when the container opened.
struct Frame {
    u8 kind;
    u8 expected;
};
static_assert(sizeof(Frame) == 2);

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsWordChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_';
}
inline bool IsNumberChar(char c) {
    return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The rest of a run of blanks that starts at p.
char const* SkipBlankRun(char const* p, char const* end) {
    ++p;
#if defined(__SSE2__)
    __m128i const space = _mm_set1_epi8(' ');
    __m128i const tab = _mm_set1_epi8('\t');
    __m128i const lf = _mm_set1_epi8('\n');
    __m128i const cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        unsigned const mask = static_cast<unsigned>(_mm_movemask_epi8(blank));
        if (mask != 0xFFFF) return p + __builtin_ctz(~mask);
        p += 16;
    }
#endif
    while (p != end && IsBlank(*p))
        ++p;
    return p;
}

inline char const* SkipBlanks(char const* p, char const* end) {
    // Every token character lies above the space; most runs are a line end and a few tabs.
    if (p == end || static_cast<unsigned char>(*p) > ' ' || !IsBlank(*p)) return p;
    return SkipBlankRun(p, end);
}

// The first '"' or '\\' at or after p, or end.
char const* FindQuoteOrBackslash(char const* p, char const* end) {
#if defined(__SSE2__)
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        unsigned const mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p != end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at p as a number, or -1.
int ReadHex4(char const* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        int const h = HexValue(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

char* AppendUtf8(char* out, u32 code_point) {
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code_point >> 6));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code_point >> 12));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code_point >> 18));
        *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// Decodes the content of a string that holds at least one backslash into the temporary allocator.
// Never longer than the content: every escape is at least as long as what it gives.
Outcome<void> DecodeEscapedString(Span<char const> content, Span<char const>& result) {
    ThreadTempAllocator& temp = TempAllocator();
    Span<u8> const block = temp.AllocateNew(content.size(), 1);
    char* out = reinterpret_cast<char*>(block.m_data);
    char const* p = content.begin();
    char const* const end = content.end();
    while (p != end) {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        // A backslash in the content is always followed by a character of the content: one at
        // its end would have escaped the closing quote.
        char const e = p[1];
        p += 2;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            *out++ = e;
            break;
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case 'u': {
            int const unit = end - p >= 4 ? ReadHex4(p) : -1;
            if (unit < 0) {
                temp.Free(block);
                return JSON_ERROR("Invalid escape characters");
            }
            p += 4;
            u32 code_point = static_cast<u32>(unit);
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                // A pair of escaped surrogates is one code point; a lone half is not text.
                int const low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? ReadHex4(p + 2) : -1;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<u32>(low) - 0xDC00);
                    p += 6;
                } else {
                    code_point = 0xFFFD;
                }
            } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                code_point = 0xFFFD;
            }
            out = AppendUtf8(out, code_point);
            break;
        }
        default:
            temp.Free(block);
            return JSON_ERROR("Invalid escape characters");
        }
    }
    // What the escapes saved goes back.
    usize const length = static_cast<usize>(out - reinterpret_cast<char const*>(block.m_data));
    result = {reinterpret_cast<char const*>(temp.Shrink(block, length).m_data), length};
    return k_success;
}

// Appends the run of decimal digits at p to `mantissa`; p ends behind the run.
inline void ReadDigits(char const*& p, char const* end, u64& mantissa) {
    // Up to eight digits at once where the text has eight more bytes: numbers then cost no branch
    // per digit. Longer runs are rare; their rest is read one digit at a time.
    if (end - p >= 8) {
        u64 word;
        std::memcpy(&word, p, 8);
        u64 const values = word ^ 0x3030303030303030ull; // digits become 0 to 9
        u64 const high_bit = 0x8080808080808080ull;
        u64 const not_digit = (values | ((values & ~high_bit) + 0x7676767676767676ull)) & high_bit;
        unsigned const count = not_digit ? static_cast<unsigned>(__builtin_ctzll(not_digit)) / 8 : 8;
        if (count == 0) return;
        // The digits into the low-order places (the first text byte is the lowest byte), then
        // combined pairwise.
        u64 v = values << (8 * (8 - count));
        v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
        v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
        v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
        static constexpr u64 k_scale[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        mantissa = mantissa * k_scale[count] + v;
        p += count;
        if (count < 8) return;
    }
    while (p != end && IsDigit(*p))
        mantissa = mantissa * 10 + static_cast<u64>(*p++ - '0');
}

constexpr f64 k_exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common number forms, read directly: integers of up to 19 digits, and decimals whose digits
// fit in 53 bits with a power of ten up to 22, for which one multiplication or division is exactly
// rounded. Gives the same result as the general number reader, which takes every other run. On
// success p ends behind the number.
bool ReadCommonNumber(char const*& p_, char const* end, EventType& type, EventValue& value) {
    char const* p = p_;
    bool const negative = *p == '-';
    if (negative) ++p;
    char const* const int_start = p;
    u64 mantissa = 0;
    ReadDigits(p, end, mantissa);
    long const int_digits = p - int_start;
    if (int_digits == 0 || int_digits > 19) return false;
    bool integer = true;
    long fraction_digits = 0;
    int exponent = 0;
    if (p != end && *p == '.') {
        integer = false;
        char const* const fraction_start = ++p;
        ReadDigits(p, end, mantissa);
        fraction_digits = p - fraction_start;
        if (fraction_digits == 0 || int_digits + fraction_digits > 19) return false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        integer = false;
        ++p;
        bool exponent_negative = false;
        if (p != end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
        char const* const exponent_start = p;
        while (p != end && IsDigit(*p) && p - exponent_start < 4)
            exponent = exponent * 10 + (*p++ - '0');
        if (p == exponent_start) return false;
        if (exponent_negative) exponent = -exponent;
    }
    // The run must end here, as the general reader would see it.
    if (p != end && IsNumberChar(*p)) return false;

    if (integer) {
        if (negative) {
            if (mantissa > 9223372036854775808ull) return false;
            type = EventType::Int;
            value.int_value = static_cast<i64>(0 - mantissa);
        } else if (mantissa <= 9223372036854775806ull) {
            type = EventType::Int;
            value.int_value = static_cast<i64>(mantissa);
        } else {
            type = EventType::UInt;
            value.uint_value = mantissa;
        }
    } else {
        long const power = exponent - fraction_digits;
        if (mantissa > (u64{1} << 53) || power < -22 || power > 22) return false;
        f64 d = static_cast<f64>(mantissa);
        d = power < 0 ? d / k_exact_powers_of_ten[-power] : d * k_exact_powers_of_ten[power];
        type = EventType::Double;
        // The sign bit set without a branch (d is not negative here).
        value.double_value = std::bit_cast<f64>(std::bit_cast<u64>(d) | (static_cast<u64>(negative) << 63));
    }
    p_ = p;
    return true;
}

// Reads a number that ReadCommonNumber did not take, starting at p; p ends behind its run.
Outcome<void> ReadOtherNumber(char const*& p, char const* end, EventType& type, EventValue& value) {
    char const* const start = p;
    while (p != end && IsNumberChar(*p))
        ++p;
    Span<char const> const run{start, static_cast<usize>(p - start)};
    auto const result = StringToNumberUnion(run);
    if (result.HasError()) return result.GetError();
    if (result.Value().num_chars_read != run.size())
        return JSON_ERROR("The number is not in a correct format");
    NumberUnion const& n = result.Value().value;
    switch (n.type) {
    case NumberUnion::Signed:
        type = EventType::Int;
        value.int_value = n.signed_value;
        break;
    case NumberUnion::Unsigned:
        if (n.unsigned_value <= 9223372036854775806ull) {
            type = EventType::Int;
            value.int_value = static_cast<i64>(n.unsigned_value);
        } else {
            type = EventType::UInt;
            value.uint_value = n.unsigned_value;
        }
        break;
    default:
        type = EventType::Double;
        value.double_value = n.double_value;
        break;
    }
    return k_success;
}

// Delivery of a value (anything but a container's start or end) to the last handler.
inline void DeliverValue(EventHandler& h, DynamicArray<EventHandler>& handlers, Event const& event) {
    if (h.level < h.skip_level)
        h.function(handlers, event);
    else if (h.level == h.skip_level)
        h.skip_level = INT32_MAX;
}

// The nesting rules for a container's start or end, on the handler at `index`, the last of the
// stack. The handler is addressed by its position: a handler function may push handlers, which
// can move the stack.
inline void DeliverContainerEvent(DynamicArray<EventHandler>& handlers, usize index, Event const& event) {
    bool const start = event.type == EventType::ObjectStart || event.type == EventType::ArrayStart;
    for (;;) {
        EventHandler* h = &handlers[index];
        if (start) {
            if (h->level++ == 0) {
                Event started;
                started.type = EventType::HandlingStarted;
                h->function(handlers, started);
                return;
            }
        } else {
            if (--h->level == 0) {
                Event ended;
                ended.type = EventType::HandlingEnded;
                h->function(handlers, ended);
                // Drops the handler, and anything it may have pushed for a container that has
                // ended with its own, then hands the end on to the handler below.
                if (handlers.size() < index) return; // the function removed handlers itself
                handlers.Resize(index);
                if (index == 0) return;
                --index;
                continue;
            }
        }

        if (h->level < h->skip_level) {
            if (start) {
                // Room for the handler the function may push, so that the stack does not move
                // while the function runs.
                handlers.Reserve(handlers.size() + 1);
                h = &handlers[index];
            }
            bool const handled = h->function(handlers, event);
            if (index >= handlers.size()) return;
            h = &handlers[index];
            if (start && !handled) h->skip_level = h->level - 1;
        } else if (h->level == h->skip_level) {
            h->skip_level = INT32_MAX;
        }
        return;
    }
}

struct Reader {
    char const* p;
    char const* end;
    ReaderSettings settings;
    DynamicArray<EventHandler>& handlers;
    DynamicArray<Frame>& frames;

    // A container's start or end.
    void Deliver(Span<char const> key, EventType type) {
        if (handlers.empty()) return;
        Event event;
        event.key = key;
        event.type = type;
        DeliverContainerEvent(handlers, handlers.size() - 1, event);
    }

    // Skips a comment starting at the '/' at p.
    Outcome<void> SkipComment() {
        if (end - p < 3) return JSON_ERROR("No end of comment"); // fewer than two characters after the slash
        if (p[1] == '/') {
            for (p += 2; p != end; ++p)
                if (*p == '\n' || *p == '\r') return k_success;
            return JSON_ERROR("No end of comment");
        }
        if (p[1] == '*') {
            for (p += 2; end - p >= 2; ++p) {
                if (p[0] == '*' && p[1] == '/') {
                    p += 2;
                    return k_success;
                }
            }
            return JSON_ERROR("No end of comment");
        }
        return JSON_ERROR("Unexpected character");
    }

    // Reads the string whose opening quote is at p; p ends behind the closing quote.
    Outcome<void> ReadString(Span<char const>& result) {
        char const* const start = p + 1;
        char const* q = FindQuoteOrBackslash(start, end);
        if (q != end && *q == '"') {
            result = {start, static_cast<usize>(q - start)};
            p = q + 1;
            return k_success;
        }
        while (q != end && *q == '\\') {
            if (end - q < 2) {
                q = end;
                break;
            }
            q = FindQuoteOrBackslash(q + 2, end);
        }
        if (q == end) return JSON_ERROR("Expected quote at end of string");
        p = q + 1;
        return DecodeEscapedString({start, static_cast<usize>(q - start)}, result);
    }

    Outcome<void> Run() {
        u8 expected = k_top_level;
        bool previous_was_comma = false;
        Span<char const> pending_key{};
        auto const close_container = [&](bool object) {
            ++p;
            previous_was_comma = false;
            Deliver({}, object ? EventType::ObjectEnd : EventType::ArrayEnd);
            --frames.m_data.m_size; // frames are plain data
            if (frames.empty())
                expected = k_nothing;
            else
                expected = frames.Last().kind == k_array ? k_after_element : k_after_member;
            pending_key = {};
        };
        auto const take_comma = [&] {
            ++p;
            expected = expected & k_after_element ? k_element_or_array_end : k_key_or_object_end;
            pending_key = {};
            previous_was_comma = true;
        };

        for (;;) {
            p = SkipBlanks(p, end);
            if (p == end) {
                if (!frames.empty()) return JSON_ERROR("Unexpected end of file");
                return k_success;
            }

            EventType type = EventType::Null;
            EventValue value;
            bool have_value = true; // else a container was just closed
            switch (*p) {
            case '{':
            case '[': {
                bool const object = *p == '{';
                if (!(expected & (k_member_value | k_element_or_array_end | k_top_level)))
                    return object ? JSON_ERROR("Unexpected open brace")
                                  : JSON_ERROR("Unexpected open bracket");
                ++p;
                previous_was_comma = false;
                expected = object ? k_key_or_object_end : k_element_or_array_end;
                frames.Append(Frame{object ? k_object : k_array, expected});
                Deliver(pending_key, object ? EventType::ObjectStart : EventType::ArrayStart);
                pending_key = {};
                continue;
            }
            case '}':
            case ']': {
                bool const object = *p == '}';
                if (!(expected & (object ? (k_key_or_object_end | k_after_member)
                                         : (k_element_or_array_end | k_after_element))))
                    return object ? JSON_ERROR("Unexpected close brace")
                                  : JSON_ERROR("Unexpected close bracket");
                if (previous_was_comma && !settings.allow_trailing_commas)
                    return JSON_ERROR("Trailing commas are not allowed");
                close_container(object);
                have_value = false;
                break;
            }
            case ',':
                if (!(expected & (k_after_member | k_after_element))) return JSON_ERROR("Unexpected comma");
                take_comma();
                continue;
            case ':':
                if (expected != k_colon) return JSON_ERROR("Unexpected colon");
                ++p;
                expected = k_member_value;
                previous_was_comma = false;
                continue;
            case '"': {
                Span<char const> text;
                if (auto const o = ReadString(text); o.HasError()) return o;
                previous_was_comma = false;
                if (expected == k_key_or_object_end) {
                    pending_key = text;
                    expected = k_colon;
                    continue;
                }
                if (!(expected & (k_member_value | k_element_or_array_end)))
                    return JSON_ERROR("Unexpected string");
                type = EventType::String;
                value.text = text;
                break;
            }
            case '/':
                if (!settings.allow_comments) return JSON_ERROR("Unexpected character");
                if (auto const o = SkipComment(); o.HasError()) return o;
                continue;
            default: {
                char const c = *p;
                char const* const start = p;
                if (IsDigit(c) || c == '-') {
                    if (!ReadCommonNumber(p, end, type, value))
                        if (auto const o = ReadOtherNumber(p, end, type, value); o.HasError()) return o;
                } else if (IsLetter(c)) {
                    while (p != end && IsWordChar(*p))
                        ++p;
                    usize const n = static_cast<usize>(p - start);
                    if (n == 4 && std::memcmp(start, "true", 4) == 0) {
                        type = EventType::Bool;
                        value.bool_value = true;
                    } else if (n == 5 && std::memcmp(start, "false", 5) == 0) {
                        type = EventType::Bool;
                        value.bool_value = false;
                    } else if (n == 4 && std::memcmp(start, "null", 4) == 0) {
                        type = EventType::Null;
                    } else {
                        return JSON_ERROR("Unknown alphanumeric value");
                    }
                } else {
                    return JSON_ERROR("Unexpected character");
                }
                previous_was_comma = false;
                if (!(expected & (k_member_value | k_element_or_array_end)))
                    return JSON_ERROR("Unexpected value");
                break;
            }
            }

            // A value: a member's or an element.
            if (have_value) {
                expected = expected & k_element_or_array_end ? k_after_element : k_after_member;
                if (!handlers.empty()) {
                    Event event;
                    event.key = pending_key;
                    event.type = type;
                    event.value = value;
                    DeliverValue(handlers.Last(), handlers, event);
                }
            }
            // A value or a closed container is most often followed by a comma or by the end of its
            // container. Taken here, the dispatch above sees mostly the starts of values, which it
            // predicts better.
            for (;;) {
                p = SkipBlanks(p, end);
                if (p == end) break;
                if (*p == ',' && (expected & (k_after_member | k_after_element))) {
                    take_comma();
                    break;
                }
                if ((*p == ']' && expected == k_after_element) || (*p == '}' && expected == k_after_member)) {
                    close_container(*p == '}');
                    continue;
                }
                break;
            }
        }
    }
};

// Pushes a handler for a container that has not begun, moving the function once (straight into
// the stack, not through a temporary).
void PushHandler(DynamicArray<EventHandler>& handlers, EventHandlerFunction&& function) {
    handlers.Reserve(handlers.size() + 1);
    new (handlers.data() + handlers.size()) EventHandler{0, INT32_MAX, std::move(function)};
    ++handlers.m_data.m_size;
}

} // namespace

void EventHandler::HandleEvent(DynamicArray<EventHandler>& handlers, Event const& event) {
    bool const container = event.type == EventType::ObjectStart || event.type == EventType::ArrayStart ||
                           event.type == EventType::ObjectEnd || event.type == EventType::ArrayEnd;
    if (!container) return DeliverValue(*this, handlers, event);
    DeliverContainerEvent(handlers, static_cast<usize>(this - handlers.data()), event);
}

Outcome<void> Parse(Span<char const> text, EventHandlerFunction&& handler, ReaderSettings settings) {
    FixedSizeAllocator<760> stack_allocator{&TempAllocator()};
    DynamicArray<EventHandler> handlers{stack_allocator};
    handlers.Reserve(10);
    DynamicArray<Frame> frames{stack_allocator};
    frames.Reserve(20);
    PushHandler(handlers, std::move(handler));

    Reader reader{text.begin(), text.end(), settings, handlers, frames};
    return reader.Run();
}

bool SetIfMatching(Event const& event, Span<char const> name, Optional<SemanticVersion<u8>>& out) {
    if (event.type != EventType::String || !detail::KeyMatches(event, name)) return false;
    out = CreateSemanticVersionFromString<u8>(event.value.text);
    return true;
}

bool SetIfMatchingContainer(EventType start, DynamicArray<EventHandler>& handlers, Event const& event,
                            Span<char const> name, EventHandlerFunction&& handler) {
    if (event.type != start || !detail::KeyMatches(event, name)) return false;
    PushHandler(handlers, std::move(handler));
    handlers.Last().HandleEvent(handlers, event);
    return true;
}

bool SetIfMatchingObject(DynamicArray<EventHandler>& handlers, Event const& event, Span<char const> name,
                         EventHandlerFunction&& handler) {
    return SetIfMatchingContainer(EventType::ObjectStart, handlers, event, name, std::move(handler));
}

bool SetIfMatchingArray(DynamicArray<EventHandler>& handlers, Event const& event, Span<char const> name,
                        EventHandlerFunction&& handler) {
    return SetIfMatchingContainer(EventType::ArrayStart, handlers, event, name, std::move(handler));
}

bool SetIfMatchingArray(DynamicArray<EventHandler>& handlers, Event const& event, Span<char const> name,
                        DynamicArray<DynamicArray<char>>& out, Allocator& a) {
    // Checked first so that a refused event costs no holder.
    if (event.type != EventType::ArrayStart || !detail::KeyMatches(event, name)) return false;
    EventHandlerFunction strings(
        [out = &out, a = &a](DynamicArray<EventHandler>&, Event const& e) {
            if (e.type != EventType::String) return false;
            DynamicArray<char> text(*a);
            text.Reserve(e.value.text.size() > 4 ? e.value.text.size() : 4);
            text.Append(e.value.text);
            out->Append(std::move(text));
            return true;
        },
        *handlers.m_allocator);
    return SetIfMatchingArray(handlers, event, name, std::move(strings));
}

} // namespace LS::JSON
