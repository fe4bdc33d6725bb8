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
// otherwise the target is unchanged and the result is false.
bool SetIfMatching(Event const& event, Span<char const> name, bool& out);
bool SetIfMatching(Event const& event, Span<char const> name, int& out); // Int within i32
bool SetIfMatching(Event const& event, Span<char const> name, u8& out);  // Int 0 to 255
bool SetIfMatching(Event const& event, Span<char const> name, u64& out); // UInt, or Int >= 0
// The array is emptied (allocator and memory kept) and the text appended.
bool SetIfMatching(Event const& event, Span<char const> name, DynamicArray<char>& out);
// The text itself, not a copy.
bool SetIfMatchingRef(Event const& event, Span<char const> name, Span<char const>& out);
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
