#pragma once
// What an installation run makes in the Downloads folder (its downloads and unpacking folders)
// is listed in the installer's own data folder while the run goes on, so that the next start
// removes what a run that never reached its clean-up (ended by a signal, a crash, a power cut)
// left there. Only what the run made goes: each item is recorded with its identity once made,
// and an item that is not that one any more (or was never made) is left alone.
// Used by one thread at a time: the installation thread, and the start-up before any run.
#include "core/ls_span.h"

namespace LeftBehind {

// Starts this run's list with the paths it is about to make; written before anything is made.
void Begin(LS::Span<LS::Span<char const> const> paths);
// The item now at path is the run's own (a path of this run's list; others are ignored).
void Made(LS::Span<char const> path);
// The run has cleaned up after itself: the list goes.
void End();
// At start-up: removes every listed item that is still the one a run made, then the list.
void RemoveLeftovers();

} // namespace LeftBehind
