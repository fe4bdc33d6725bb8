/*
 * Turns a sequence of Write calls into JSON text appended to the caller's array. Before each item,
 * the state left by the previous one decides whether a comma, a line break or nothing goes in
 * front; the item then records its own state for the next. Key calls lead to a value or container
 * call, which sees k_key and adds no separator. Call order is not checked, so wrong nesting gives
 * wrong text.
 */
#include "core/ls_json_writer.h"

#include "stb_sprintf.h"

namespace LS::JSON {

namespace {

// Only the last thing written is remembered, not whether the enclosing container is an object or
// an array. The caller must therefore pair each Begin with the matching End.
enum : u32 { k_nothing_yet = 0, k_opened = 1, k_closed = 2, k_value = 3, k_key = 4 };

void AppendTabs(Writer* w, i32 count) {
    static constexpr char k_tabs[8] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    // Appends up to eight tabs per round: a count of 11 gives 8, then 3, and 0 gives nothing.
    for (; count > 0; count -= 8)
        w->out->Append(Span<char const>{k_tabs, count < 8 ? static_cast<usize>(count) : 8});
}

// In pretty mode a new line at the current depth; nothing in compact mode.
void Break(Writer* w) {
    if (!w->pretty) return;
    w->out->Append('\n');
    AppendTabs(w, w->indent);
}

void OpenContainer(Writer* w, char bracket) {
    switch (w->state) {
    case k_closed:
    case k_value:
        w->out->Append(',');
        Break(w);
        break;
    case k_opened:
        Break(w);
        break;
    default:
        break; // first in the document, or behind its key
    }
    // Depth and state change after the bracket, so the first child is indented one level deeper
    // and gets no comma.
    w->out->Append(bracket);
    ++w->indent;
    w->state = k_opened;
}

void CloseContainer(Writer* w, char bracket) {
    if (w->state == k_opened) {
        --w->indent; // empty: {} or []
    } else if (w->pretty) {
        // The depth drops between the line break and the tabs, which puts the bracket level with
        // the line that opened the container: at depth 2 it gets one tab.
        w->out->Append('\n');
        --w->indent;
        AppendTabs(w, w->indent);
    } else {
        --w->indent;
    }
    w->out->Append(bracket);
    w->state = k_closed;
}

void ValueSeparator(Writer* w) {
    if (w->state == k_opened) {
        // First element of an array: a new line in pretty mode, but no comma.
        Break(w);
    } else if (w->state != k_key) {
        w->out->Append(',');
        Break(w);
    }
    w->state = k_value;
}

char HexDigit(unsigned v) {
    return static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
}

// Quote, backslash and control characters are escaped; every other byte is copied, in runs.
void AppendQuotedEscaped(Writer* w, Span<char const> text) {
    DynamicArray<char>& out = *w->out;
    out.Append('"');
    char const* run = text.begin();
    for (char const* p = text.begin(); p != text.end(); ++p) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up; those would then
        // compare below 0x20 and UTF-8 text would be escaped.
        unsigned char const c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the ordinary bytes before this one and restarts the run behind it. For a"b this
        // appends a, then the escape, and the final append after the loop adds b.
        out.Append(Span<char const>{run, static_cast<usize>(p - run)});
        run = p + 1;
        char short_form = 0;
        switch (c) {
        case '"':
            short_form = '"';
            break;
        case '\\':
            short_form = '\\';
            break;
        case '\b':
            short_form = 'b';
            break;
        case '\f':
            short_form = 'f';
            break;
        case '\n':
            short_form = 'n';
            break;
        case '\r':
            short_form = 'r';
            break;
        case '\t':
            short_form = 't';
            break;
        default:
            break;
        }
        if (short_form) {
            char const escape[2] = {'\\', short_form};
            out.Append(Span<char const>{escape, 2});
        } else {
            char const escape[6] = {'\\', 'u', '0', '0', HexDigit(c >> 4), HexDigit(c & 0xF)};
            out.Append(Span<char const>{escape, 6});
        }
    }
    out.Append(Span<char const>{run, static_cast<usize>(text.end() - run)});
    out.Append('"');
}

void AppendPrinted(Writer* w, char const* format, auto value) {
    char buffer[128];
    int const n = stbsp_snprintf(buffer, sizeof buffer, format, value);
    // The longest text the callers print is -2147483648, 11 characters, so the buffer holds it
    // whole.
    if (n > 0) w->out->Append(Span<char const>{buffer, static_cast<usize>(n)});
}

} // namespace

void InitWriter(Writer* writer, DynamicArray<char>* out, bool pretty) {
    // Only the pointer is kept: the array must outlive the writer's use.
    writer->out = out;
    writer->indent = 0;
    writer->state = k_nothing_yet;
    writer->pretty = pretty;
}

void WriteObjectBegin(Writer* writer) {
    OpenContainer(writer, '{');
}
void WriteArrayBegin(Writer* writer) {
    OpenContainer(writer, '[');
}
void WriteObjectEnd(Writer* writer) {
    CloseContainer(writer, '}');
}
void WriteArrayEnd(Writer* writer) {
    CloseContainer(writer, ']');
}

void WriteKey(Writer* writer, Span<char const> key) {
    // Only the first key behind an opening bracket goes without a comma.
    if (writer->state != k_opened) writer->out->Append(',');
    Break(writer);
    AppendQuotedEscaped(writer, key);
    writer->out->Append(':');
    if (writer->pretty) writer->out->Append(' ');
    writer->state = k_key;
}

void WriteKeyObjectBegin(Writer* writer, Span<char const> key) {
    WriteKey(writer, key);
    OpenContainer(writer, '{');
}

void WriteKeyArrayBegin(Writer* writer, Span<char const> key) {
    WriteKey(writer, key);
    OpenContainer(writer, '[');
}

void WriteValue(Writer* writer, Span<char const> text) {
    ValueSeparator(writer);
    AppendQuotedEscaped(writer, text);
}

void WriteKeyValue(Writer* writer, Span<char const> key, int value) {
    WriteKey(writer, key);
    ValueSeparator(writer);
    // Widened: the printer negates a 32-bit value in 32 bits, which overflows for INT_MIN.
    AppendPrinted(writer, "%lld", static_cast<long long>(value));
}

void WriteKeyValue(Writer* writer, Span<char const> key, unsigned int value) {
    WriteKey(writer, key);
    ValueSeparator(writer);
    AppendPrinted(writer, "%u", value);
}

void WriteKeyValue(Writer* writer, Span<char const> key, bool value) {
    WriteKey(writer, key);
    ValueSeparator(writer);
    writer->out->Append(value ? "true"_s : "false"_s);
}

void WriteKeyValue(Writer* writer, Span<char const> key, Span<char const> value) {
    WriteKey(writer, key);
    // WriteValue finds k_key as the state, so no comma comes between key and text.
    WriteValue(writer, value);
}

} // namespace LS::JSON
