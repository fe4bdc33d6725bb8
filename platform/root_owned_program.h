#pragma once
// Whether a program is one only root could have put in place: the test made before a program is
// started as root. Nobody but root can then change what the path names, so starting it by its
// path afterwards is safe.
#include "core/ls_types.h"

namespace Platform {

enum class ProgramTrust : u8 {
    Trusted,
    Missing,       // nothing there (or a folder on the way cannot be opened)
    NotRootOwned,  // the program or a folder above it is not root's
    Writable,      // the program or a folder above it is writable by group or others
    SymbolicLink,  // a symbolic link on the way, or the program itself is one
    NotRegular,    // not a regular file, or not an absolute plain path
    NotExecutable, // no execute permission
};

// Walks path from "/" one entry at a time by descriptors, never following a link, and checks
// each folder and then the program on the descriptor it opened.
ProgramTrust CheckRootOwnedProgram(char const* path);

} // namespace Platform
