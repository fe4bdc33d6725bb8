// Feeds arbitrary bytes to the JSON reader with handlers that push and refuse containers, use every
// setter and check the nesting rules they are promised.
#include "core/ls_json_reader.h"
#include "core/ls_semantic_version.h"
#include "core/ls_string.h"

#include <cstdlib>
#include <cstring>

using namespace LS;
using namespace LS::JSON;

namespace {

// The state of one handler, the root's or a pushed one's. Handle aborts unless its events come as
// one start, then its own events, then one end with nothing after it.
struct Checker {
    int depth = 0; // containers of this handler's own that are open
    bool started = false;
    bool ended = false;
    u8 rule; // which containers to open or refuse
    DynamicArray<DynamicArray<char>>* strings;
};

void Require(bool condition) {
    if (!condition) std::abort();
}

// Serves the root and all pushed handlers. They share children and next_child, and a slot is not
// reused within a run, so the pointer a pushed handler captures stays its own.
bool Handle(Checker& c, DynamicArray<EventHandler>& handlers, Event const& e, Checker* children,
            int& next_child) {
    Require(!c.ended);
    if (e.type == EventType::HandlingStarted) {
        Require(!c.started);
        c.started = true;
        return false;
    }
    Require(c.started);
    if (e.type == EventType::HandlingEnded) {
        Require(c.depth == 0);
        c.ended = true;
        return false;
    }

    bool b;
    int i;
    u8 small;
    u64 big;
    Span<char const> ref;
    Optional<SemanticVersion<u8>> version;
    DynamicArray<char> text(TempAllocator());
    Span<char const> const key = e.key;
    // Passing the event's own key leaves only the value to decide whether a setter accepts. The
    // results are ignored: the calls are made to run the conversions.
    SetIfMatching(e, key, b);
    SetIfMatching(e, key, i);
    SetIfMatching(e, key, small);
    SetIfMatching(e, key, big);
    SetIfMatchingRef(e, key, ref);
    SetIfMatching(e, key, version);
    SetIfMatching(e, key, text);

    switch (e.type) {
    case EventType::ObjectStart:
    case EventType::ArrayStart: {
        // The choice depends on the input alone, so a failing input can be replayed. Key "ab"
        // gives h = 97 + 2 = 99: rule 0 leaves remainder 0 and pushes a child, rule 1 leaves 1 and
        // tries the array setter, rule 2 leaves 2 and accepts because 99 is odd.
        u32 const h = key.size() ? static_cast<u8>(key[0]) + key.size() : c.rule;
        bool handled;
        // 64 is the length of children; once the slots are used up, remainder 0 falls to the last
        // branch.
        if ((h + c.rule) % 3 == 0 && next_child < 64) {
            Checker* child = &children[next_child++];
            *child = {0, false, false, static_cast<u8>(c.rule * 7 + 1), c.strings};
            handled = SetIfMatchingContainer(
                e.type, handlers, e, key,
                [child, children, &next_child](DynamicArray<EventHandler>& hs, Event const& ev) {
                    return Handle(*child, hs, ev, children, next_child);
                });
            Require(handled);
        } else if ((h + c.rule) % 3 == 1) {
            handled = SetIfMatchingArray(handlers, e, key, *c.strings, TempAllocator()) || (h & 1);
        } else {
            handled = h & 1; // refused containers are skipped whole
        }
        // The end of every container not refused comes back to this handler.
        if (handled) ++c.depth;
        return handled;
    }
    case EventType::ObjectEnd:
    case EventType::ArrayEnd:
        Require(c.depth > 0);
        --c.depth;
        return true;
    default:
        return true;
    }
}

// A run of number characters must read as the general number reader reads it, whichever way the
// JSON reader takes.
void CheckNumberRun(Span<char const> run) {
    // At most 200 characters and the two brackets fit the 202 of doc.
    if (run.size() == 0 || run.size() > 200) return;
    for (char c : run)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return;
    if (!((run[0] >= '0' && run[0] <= '9') || run[0] == '-')) return;
    char doc[202];
    doc[0] = '[';
    std::memcpy(doc + 1, run.data(), run.size());
    doc[run.size() + 1] = ']';
    Event seen;
    auto const outcome = Parse({doc, run.size() + 2},
                               [&seen](DynamicArray<EventHandler>&, Event const& e) {
                                   if (e.type <= EventType::UInt) seen = e;
                                   return true;
                               },
                               {});
    auto const reference = StringToNumberUnion(run);
    // A run read only in part counts as no number: if the general reader stops after the 1 of
    // "1-2", the JSON reader must report an error.
    bool const whole = !reference.HasError() && reference.Value().num_chars_read == run.size();
    Require(outcome.HasError() == !whole);
    if (!whole) return;
    NumberUnion const& n = reference.Value().value;
    switch (n.type) {
    case NumberUnion::Signed:
        Require(seen.type == EventType::Int && seen.value.int_value == n.signed_value);
        break;
    case NumberUnion::Unsigned:
        // 9223372036854775806 must still arrive as Int, while 9223372036854775807 is expected as
        // UInt.
        Require(seen.type == (n.unsigned_value <= 9223372036854775806ull ? EventType::Int : EventType::UInt));
        Require(seen.value.uint_value == n.unsigned_value);
        break;
    default:
        Require(seen.type == EventType::Double);
        // Comparing bytes also tells -0.0 from 0.0, which == would not.
        Require(std::memcmp(&seen.value.double_value, &n.double_value, sizeof(f64)) == 0);
        break;
    }
}

} // namespace

// The first byte steers the run and the rest is the JSON text. Bits 0 and 1 are the reader
// settings, the upper six the root's rule: 13 sets the first, clears the second and gives rule 3.
extern "C" int LLVMFuzzerTestOneInput(u8 const* data, usize size) {
    if (size == 0) return 0;
    ScopedTempAllocatorUsage temp;
    CheckNumberRun({reinterpret_cast<char const*>(data + 1), size - 1});
    ReaderSettings const settings{(data[0] & 1) != 0, (data[0] & 2) != 0};
    Checker children[64];
    int next_child = 0;
    DynamicArray<DynamicArray<char>> strings(TempAllocator());
    Checker root{0, false, false, static_cast<u8>(data[0] >> 2), &strings};
    auto const outcome = Parse(
        {reinterpret_cast<char const*>(data + 1), size - 1},
        [&](DynamicArray<EventHandler>& handlers, Event const& e) {
            return Handle(root, handlers, e, children, next_child);
        },
        settings);
    // Handlers must have been ended only if the parse succeeded; an error may leave them open.
    if (!outcome.HasError() && root.started) Require(root.ended);
    for (int n = 0; n < next_child; ++n)
        if (!outcome.HasError()) Require(children[n].ended);
    return 0;
}
