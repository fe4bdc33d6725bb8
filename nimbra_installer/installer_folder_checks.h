#pragma once
// What the helper tool will take, checked before anything is downloaded: it installs only into
// the all-users "/Library" folders and the user's home, and takes files only from the home.
#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"
#include "installer_shared_state.h"

enum class InstallFolderFault {
    None,
    NotAFullPath,    // empty, relative, or holding a "." or ".." segment
    OutsideTheRoots, // neither below "/Library" nor below the home folder
    Missing,         // no folder stands there
};

// The all-users root the helper installs below (mapped into its sandbox there).
inline constexpr LS::Span<char const> k_all_users_install_root{"/Library", 8};

// The folder as it is on this computer, where the helper puts what it is given for it: in the
// sandbox build "/Library/..." lies below the helper's root. In the temporary allocator.
LS::DynamicArray<char> TFolderOnThisComputer(LS::Span<char const> folder);

// must_exist: a folder the user typed, which nothing will create.
InstallFolderFault CheckInstallFolder(LS::Span<char const> folder, bool must_exist);

// The user's home folder as the installer tells it to the helper, in the temporary allocator;
// empty when it is unknown.
LS::DynamicArray<char> THomeFolder();

// True when path is a full path below the home folder.
bool IsInsideHome(LS::Span<char const> path);

// The install folder of a type is created by the helper when it is first fixed; until that has
// succeeded, every later preparation or installation asks again. Written by one worker at a
// time, with the rest of the shared lists.
void MarkInstallFolderUncreated(ComponentType type);
// Asks the helper to create the component's install folder when that has not succeeded yet.
// Empty when done, else the text to report, in the temporary allocator.
LS::DynamicArray<char> TCreateInstallFolderIfNeeded(Component const& component);
