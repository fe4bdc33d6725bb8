/*
 * Turns a client's JSON text into a Request of one kind. ParseRequest feeds the reader's events to
 * ReadTopLevel, which stores simple values itself and hands nested objects and the library array
 * to handlers of their own. Members that match claim a kind through Claim; a conflict is only
 * noted in mixed while reading, and ParseRequest settles the outcome once the reader is done.
 */
#include "helper_request.h"

#include "core/ls_json_reader.h"
#include "helper_json.h"

namespace Helper {

namespace {

using LS::JSON::Event;
using LS::JSON::EventHandler;
using LS::JSON::EventType;
using Handlers = LS::DynamicArray<EventHandler>;

bool IsHandling(Event const& e) {
    return e.type == EventType::HandlingStarted || e.type == EventType::HandlingEnded;
}

// The first member fixes the kind and a later one must agree: "install plugin" and "install
// libraries" both claim Install and pass, while "move" after either sets mixed, which is never
// cleared again.
bool Claim(Request& r, RequestKind kind) {
    if (r.kind == RequestKind::Unknown)
        r.kind = kind;
    else if (r.kind != kind)
        r.mixed = true;
    return true;
}

// A member given as false does not match, so in ReadTopLevel it falls through to the end and
// spoils the request like an unknown name.
bool IsTrue(Event const& e, LS::Span<char const> key) {
    return e.key == key && e.type == EventType::Bool && e.value.bool_value;
}

bool ReadShouldInstall(Request& r, Event const& e) {
    if (IsHandling(e)) return true;
    return LS::JSON::SetIfMatching(e, "name"_s, r.name) ||
           LS::JSON::SetIfMatching(e, "version"_s, r.version) || LS::JSON::SetIfMatching(e, "type"_s, r.type);
}

bool ReadMove(Request& r, Event const& e) {
    if (IsHandling(e)) return true;
    return LS::JSON::SetIfMatching(e, "from"_s, r.from) || LS::JSON::SetIfMatching(e, "to"_s, r.to);
}

bool ReadTopLevel(Request& r, Handlers& handlers, Event const& e) {
    // The end of a member's container comes back here once its own handler is done.
    if (IsHandling(e) || e.type == EventType::ObjectEnd || e.type == EventType::ArrayEnd) return true;
    // The nested handlers run after this call has returned, so they hold a pointer to the Request
    // in ParseRequest, which outlives the parse.
    Request* p = &r;
    if (LS::JSON::SetIfMatching(e, "set home"_s, r.path)) return Claim(r, RequestKind::SetHome);
    if (IsTrue(e, "library location"_s)) return Claim(r, RequestKind::LibraryLocation);
    if (IsTrue(e, "presets location"_s)) return Claim(r, RequestKind::PresetsLocation);
    if (LS::JSON::SetIfMatching(e, "create directory"_s, r.path))
        return Claim(r, RequestKind::CreateDirectory);
    if (LS::JSON::SetIfMatchingObject(handlers, e, "should install"_s, [p](Handlers&, Event const& event) {
            return ReadShouldInstall(*p, event);
        }))
        return Claim(r, RequestKind::ShouldInstall);
    if (LS::JSON::SetIfMatchingObject(handlers, e, "move"_s,
                                      [p](Handlers&, Event const& event) { return ReadMove(*p, event); }))
        return Claim(r, RequestKind::Move);
    if (LS::JSON::SetIfMatching(e, "install plugin"_s, r.install_plugin)) {
        r.has_install_plugin = true;
        return Claim(r, RequestKind::Install);
    }
    auto read_library = [](LibraryEntry& entry, Event const& event) {
        return LS::JSON::SetIfMatching(event, "name"_s, entry.name) ||
               LS::JSON::SetIfMatching(event, "path"_s, entry.path);
    };
    if (LS::JSON::SetIfMatchingArray(handlers, e, "install libraries"_s,
                                     ReadObjectsInto(&r.libraries, read_library))) {
        // Kept apart from the list itself, since an empty array is a valid answer and leaves
        // libraries empty.
        r.has_install_libraries = true;
        return Claim(r, RequestKind::Install);
    }
    r.mixed = true; // a member no request has
    return false;
}

} // namespace

Request ParseRequest(LS::Span<char const> json) {
    Request r;
    Request* p = &r;
    auto outcome = LS::JSON::Parse(
        json, [p](Handlers& handlers, Event const& e) { return ReadTopLevel(*p, handlers, e); }, {});
    bool const complete_install =
        r.kind != RequestKind::Install || (r.has_install_plugin && r.has_install_libraries);
    // Only kind is reset; fields read before the failure stay filled, so kind has to be checked
    // before they are used.
    if (outcome.has_error || r.mixed || !complete_install) r.kind = RequestKind::Unknown;
    return r;
}

} // namespace Helper
