#pragma once
// An event-driven JSON reader. Parse reads a text once and hands every key/value, container start
// and container end to the innermost handler of a stack; a handler that wants a nested container
// pushes a handler for it (SetIfMatchingObject / SetIfMatchingArray), which is popped when the
// container ends. Nothing is built in memory beyond the events.
#include "core/ls_allocators.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_function.h"
#include "core/ls_optional.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

#include <cstdint>
#include <cstring>

namespace LS {

template <typename T> struct SemanticVersion;

namespace JSON {

struct ReaderSettings {
    bool allow_comments = false;        // "//" and "/*" comments count as white space
    bool allow_trailing_commas = false; // a comma may stand right before "}" or "]"
};

enum class EventType : u32 {
    String = 0,
    Double = 1,
    Int = 2,
    UInt = 3,
    Bool = 4,
    Null = 5,
    ObjectStart = 6,
    ObjectEnd = 7,
    ArrayStart = 8,
    ArrayEnd = 9,
    HandlingStarted = 10, // the handler's own container has begun
    HandlingEnded = 11,   // the handler's own container has ended
};

union EventValue {
    Span<char const> text; // String: escapes decoded
    f64 double_value;
    i64 int_value;
    u64 uint_value;
    bool bool_value;

    constexpr EventValue() : text() {}
};

// The key is the member name (empty for array elements, container ends, the top-level container
// and the handling events). Key and text point into the parsed text or, for a string with escapes,
// into a decoded copy in the thread's temporary allocator: valid while both the text and the
// caller's temporary scope are.
struct Event {
    Span<char const> key{};
    EventType type = EventType::Null;
    EventValue value{};
};

struct EventHandler;
// Returns true when it handled the event. Returning false for a container start skips that
// container (its contents and its end are not delivered).
using EventHandlerFunction = Function<bool(DynamicArray<EventHandler>&, Event const&)>;

struct EventHandler {
    i32 level = 0;              // nesting depth seen by this handler; 0 before its container began
    i32 skip_level = INT32_MAX; // INT32_MAX when nothing is being skipped
    EventHandlerFunction function;

    // Delivers one event to this handler, which must be the last of `handlers`, by the nesting
    // rules: HandlingStarted for its own container, HandlingEnded (and removal, handing the end on
    // to the handler below) when it ends, skipping of refused containers.
    void HandleEvent(DynamicArray<EventHandler>& handlers, Event const& event);
};
static_assert(sizeof(EventHandler) == 64);

// Reads the whole text; `handler` becomes the root handler, which sees HandlingStarted for the
// top-level container first and HandlingEnded last. Returns the first error (a JsonError, or the
// number reader's error); events delivered before it stand.
Outcome<void> Parse(Span<char const> text, EventHandlerFunction&& handler, ReaderSettings settings);

// Value setters: store only when the event's key equals `name` exactly and the type fits;
// otherwise the target is unchanged and the result is false. Int: within i32; u8: Int 0 to 255;
// u64: UInt, or Int >= 0; DynamicArray<char>: emptied (allocator and memory kept), then the text
// appended; SetIfMatchingRef: the text itself, not a copy. Inline: handlers call them for every
// key, and the names are usually literals.
namespace detail {
inline bool KeyMatches(Event const& event, Span<char const> name) {
    // Empty views may have null pointers, which memcmp must not see.
    return event.key.size() == name.size() &&
           (name.size() == 0 || std::memcmp(event.key.data(), name.data(), name.size()) == 0);
}
} // namespace detail

inline bool SetIfMatching(Event const& event, Span<char const> name, bool& out) {
    if (event.type != EventType::Bool || !detail::KeyMatches(event, name)) return false;
    out = event.value.bool_value;
    return true;
}

inline bool SetIfMatching(Event const& event, Span<char const> name, int& out) {
    if (event.type != EventType::Int || !detail::KeyMatches(event, name)) return false;
    i64 const v = event.value.int_value;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

inline bool SetIfMatching(Event const& event, Span<char const> name, u8& out) {
    if (event.type != EventType::Int || !detail::KeyMatches(event, name)) return false;
    i64 const v = event.value.int_value;
    if (v < 0 || v > 255) return false;
    out = static_cast<u8>(v);
    return true;
}

inline bool SetIfMatching(Event const& event, Span<char const> name, u64& out) {
    if (!detail::KeyMatches(event, name)) return false;
    if (event.type == EventType::UInt) {
        out = event.value.uint_value;
        return true;
    }
    if (event.type == EventType::Int && event.value.int_value >= 0) {
        out = static_cast<u64>(event.value.int_value);
        return true;
    }
    return false;
}

inline bool SetIfMatching(Event const& event, Span<char const> name, DynamicArray<char>& out) {
    if (event.type != EventType::String || !detail::KeyMatches(event, name)) return false;
    out.Clear();
    out.Append(event.value.text);
    return true;
}

inline bool SetIfMatchingRef(Event const& event, Span<char const> name, Span<char const>& out) {
    if (event.type != EventType::String || !detail::KeyMatches(event, name)) return false;
    out = event.value.text;
    return true;
}

// A version, or none when the text is not one; true in both cases.
bool SetIfMatching(Event const& event, Span<char const> name, Optional<SemanticVersion<u8>>& out);

// When the event is `start` (ObjectStart or ArrayStart) with the key `name`, pushes a handler
// for that container and returns true; otherwise pushes nothing and returns false.
bool SetIfMatchingContainer(EventType start, DynamicArray<EventHandler>& handlers, Event const& event,
                            Span<char const> name, EventHandlerFunction&& handler);
bool SetIfMatchingObject(DynamicArray<EventHandler>& handlers, Event const& event, Span<char const> name,
                         EventHandlerFunction&& handler);
bool SetIfMatchingArray(DynamicArray<EventHandler>& handlers, Event const& event, Span<char const> name,
                        EventHandlerFunction&& handler);
// Opens the array `name` and appends each of its string elements to `out` as a new text in `a`;
// other elements (and nested containers) are skipped. `out` is not emptied first.
bool SetIfMatchingArray(DynamicArray<EventHandler>& handlers, Event const& event, Span<char const> name,
                        DynamicArray<DynamicArray<char>>& out, Allocator& a);

} // namespace JSON
} // namespace LS
