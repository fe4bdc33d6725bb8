#pragma once
// One request of the installer, read from the JSON text under "data".
#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace Helper {

enum class RequestKind {
    Unknown, // not valid JSON, no known member, or members of two kinds
    SetHome,
    LibraryLocation,
    PresetsLocation,
    CreateDirectory,
    ShouldInstall,
    Move,
    Install,
};

struct LibraryEntry {
    LS::DynamicArray<char> name;
    LS::DynamicArray<char> path;
};

struct Request {
    RequestKind kind = RequestKind::Unknown;
    bool mixed = false;          // members of different requests: refused
    LS::DynamicArray<char> path; // set home, create directory
    // should install
    LS::DynamicArray<char> name;
    LS::DynamicArray<char> version; // empty when absent
    int type = -1;
    // move
    LS::DynamicArray<char> from;
    LS::DynamicArray<char> to;
    // install
    bool install_plugin = false;
    bool has_install_plugin = false;
    bool has_install_libraries = false;
    LS::DynamicArray<LibraryEntry> libraries;
};

// Reads the request; a text that is no request gives kind Unknown.
Request ParseRequest(LS::Span<char const> json);

} // namespace Helper
