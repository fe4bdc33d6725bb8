#pragma once
// What the helper knows across requests, and the answer to each request.
#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"

#include "helper_files.h"

namespace Helper {

// One component recorded as installed, or asked about in this run.
struct ComponentRecord {
    LS::DynamicArray<char> name;
    int type = -1;
    LS::DynamicArray<char> version; // empty when it has none
    LS::DynamicArray<char> path;    // libraries only
};

struct Service {
    Roots roots;
    LS::DynamicArray<ComponentRecord> installed; // as recorded under the install folder
    LS::DynamicArray<ComponentRecord> asked;     // should-install questions of this run
    Placed placed;                               // recorded beside the components
    usize asked_bytes = 0;                       // of the names and versions in asked
    LS::DynamicArray<char> record_error;         // why the record may not be used; empty when it may
};

// What one session may ask about.
inline constexpr usize k_max_asked = 4096;
inline constexpr usize k_max_asked_bytes = 4 << 20;

// Fills in the roots' folders and reads the record. False when the root cannot be used.
bool InitService(Service& service, LS::Span<char const> root, u32 client_uid, bool check_owner);

// The answer to one request text (the JSON under "data").
LS::DynamicArray<char> Answer(Service& service, LS::Span<char const> request_text);

// Where libraries and presets go by default, and where the record is kept.
LS::DynamicArray<char> LibraryFolder(Roots const& roots);
LS::DynamicArray<char> PresetsFolder(Roots const& roots);
LS::DynamicArray<char> RecordFile(Roots const& roots);

} // namespace Helper
