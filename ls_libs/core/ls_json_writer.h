#pragma once
// A streaming JSON writer: appends a document to a character array, compact or pretty (one member
// or element per line, tab indentation, ": " after keys). It keeps no tree; the caller emits the
// document as a sequence of calls and must keep their order valid: one top-level object or array,
// keys only inside objects, each key followed by exactly one value or container.
#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS::JSON {

struct Writer {
    DynamicArray<char>* out; // only appended to
    i32 indent;              // current nesting depth
    u32 state;               // 0 nothing yet, 1 container opened, 2 container closed, 3 value, 4 key
    bool pretty;
};

// The array may already hold text; the document is appended behind it.
void InitWriter(Writer* writer, DynamicArray<char>* out, bool pretty);

void WriteObjectBegin(Writer* writer);
void WriteArrayBegin(Writer* writer);
void WriteObjectEnd(Writer* writer);
void WriteArrayEnd(Writer* writer);

void WriteKey(Writer* writer, Span<char const> key);
void WriteKeyObjectBegin(Writer* writer, Span<char const> key);
void WriteKeyArrayBegin(Writer* writer, Span<char const> key);

// A string value: an array element, or the value of the key just written.
void WriteValue(Writer* writer, Span<char const> text);

void WriteKeyValue(Writer* writer, Span<char const> key, int value);
void WriteKeyValue(Writer* writer, Span<char const> key, unsigned int value);
void WriteKeyValue(Writer* writer, Span<char const> key, bool value);
void WriteKeyValue(Writer* writer, Span<char const> key, Span<char const> value);
// A string literal would otherwise become a pointer and then `true`: text values are spans ("..."_s).
void WriteKeyValue(Writer* writer, Span<char const> key, char const* value) = delete;

} // namespace LS::JSON
