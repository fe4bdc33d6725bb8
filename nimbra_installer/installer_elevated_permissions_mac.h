#pragma once
// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
// The client of the privileged helper tool: it registers the tool at start-up and then asks it,
// over one connection, where libraries and presets belong, whether a component needs
// installing, to create folders, to move components into place and to record the installation.
#include <atomic>

#include "core/ls_absolute_path.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_errors.h"
#include "core/ls_mutex.h"
#include "core/ls_optional.h"
#include "core/ls_outcome.h"
#include "core/ls_semantic_version.h"
#include "core/ls_span.h"

#include "installer_shared_state.h"
#include "nimbra_installed_library_info.h"

namespace Platform {
struct XpcObject;
}

namespace ElevatedPermissions {

struct XpcState {
    Platform::XpcObject* connection = nullptr; // written once by Initialise
    LS::Mutex mutex;                           // guards the two fields below
    LS::Error error{};                         // the last connection error recorded
    bool has_error = false;                    // never cleared once set
};

// Created by a successful Initialise and kept for the rest of the process.
extern XpcState* g_xpc;

struct InstallLocationResult {
    LS::Optional<LS::DynamicArray<char>> path; // an absolute folder, when the helper gave one
    LS::DynamicArray<char> error;              // otherwise the text to show (possibly empty)
};

// Registers the helper tool, connects to it and tells it the user's home folder.
LS::Outcome<void> Initialise();

// Texts returned below are in the calling thread's default allocator.
InstallStatus ShouldInstallComponent(LS::Span<char const> name, LS::Optional<LS::SemanticVersion<u8>> version,
                                     ComponentType type);
// None when done, else the error text.
LS::Optional<LS::DynamicArray<char>> CreateDirectory(LS::AbsolutePath folder);
// The two requests that change the disk wait for their answer without a limit; when cancel is
// set while they wait, they give up, the connection is dropped (a connection error is recorded)
// and the rendered error is returned.
LS::Optional<LS::DynamicArray<char>> MoveFileOrDirectoryContents(LS::AbsolutePath from, LS::AbsolutePath to,
                                                                 std::atomic<bool> const* cancel = nullptr);
InstallLocationResult LibraryInstallLocation();
InstallLocationResult PresetsInstallLocation();
LS::Optional<LS::DynamicArray<char>> Install(bool install_plugin,
                                             LS::Span<Nimbra::InstalledLibraryInfo> libraries,
                                             std::atomic<bool> const* cancel = nullptr);

// True once a connection error is recorded: the helper is gone for the rest of the process, and
// every later request answers that error.
bool ConnectionLost();

namespace Testing {
// Ends the connection and forgets the state, so that a test can initialise again.
void Reset();
} // namespace Testing

} // namespace ElevatedPermissions
