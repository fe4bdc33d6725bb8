#pragma once
// Reading an array of objects, shared by the request and the record readers.
#include "core/ls_dynamic_array.h"
#include "core/ls_json_reader.h"

namespace Helper {

// A handler for an array of objects, each appended to list and filled in by set.
template <typename T, typename Set> auto ReadObjectsInto(LS::DynamicArray<T>* list, Set set) {
    using namespace LS::JSON;
    using Handlers = LS::DynamicArray<EventHandler>;
    auto read_object = [list, set](Handlers&, Event const& e) {
        if (e.type == EventType::HandlingStarted) {
            list->Append(T{});
            return true;
        }
        if (e.type == EventType::HandlingEnded) return true;
        return set(list->Last(), e);
    };
    return [read_object](Handlers& h, Event const& e) {
        if (e.type == EventType::HandlingStarted || e.type == EventType::HandlingEnded) return true;
        auto f = read_object;
        return SetIfMatchingObject(h, e, ""_s, static_cast<decltype(f)&&>(f));
    };
}

} // namespace Helper
