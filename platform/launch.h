#pragma once
// Starting other programs: always by an argument list found on PATH, never through a shell, so
// no text handed in can change which program runs or what it is told.
#include "core/ls_types.h"

namespace Platform {

// argv: the program's name, its arguments, then null. Standard input is /dev/null; no open
// file of ours is inherited. Returns at once; the child is reaped in the background. False
// when the program could not be started (for example it is not installed).
bool SpawnDetached(char const* const* argv);

// Opens a URL, or a file or folder path, with the desktop's default application (xdg-open).
// False when the opener could not be started.
bool OpenWithDesktop(char const* target);

// Runs entry(argument) on a new detached thread; false when no thread could be made.
bool StartDetachedThread(void* (*entry)(void*), void* argument);

enum : int {
    k_run_not_started = -1, // not installed or not startable
    k_run_timed_out = -2,   // killed after timeout_ms
    k_run_killed = -3,      // ended by a signal
};

// Output sink: called with each piece of the child's standard output as it arrives.
using OutputSink = void (*)(void* context, char const* data, usize size);

// Runs argv and waits for it. input (may be empty) is written to its standard input, which is
// then closed. With a sink, standard output goes to it; otherwise to /dev/null. timeout_ms 0
// waits as long as it takes. Returns the exit status (0 to 255) or one of the values above.
int RunProgram(char const* const* argv, char const* input, usize input_size, OutputSink sink,
               void* sink_context, u32 timeout_ms);

} // namespace Platform
