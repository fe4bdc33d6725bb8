#pragma once
// What an installation run makes (its downloads and unpacking folders in the Downloads folder,
// and the temporary files its downloads are written to first) is listed in the installer's own
// data folder while the run goes on, so that the next start removes what a run that never
// reached its clean-up (ended by a signal, a crash, a power cut) left behind. Only what the run
// made goes: each item is recorded with its identity once made, and an item that is not that one
// any more (or was never made) is left alone.
// Used by the installation thread, the start-up before any run, and, for Add, the download
// sessions' threads.
#include "core/ls_span.h"

namespace LeftBehind {

// Starts this run's list with the paths it is about to make; written before anything is made.
void Begin(LS::Span<LS::Span<char const> const> paths);
// The item now at path is the run's own (a path of this run's list; others are ignored).
void Made(LS::Span<char const> path);
// An item the run has just made at a path it could not name when it began (a download's
// temporary file): listed with its identity at once.
void Add(LS::Span<char const> path);
// The run has cleaned up after itself: the list goes.
void End();
// At start-up: removes every listed item that is still the one a run made, then the list.
void RemoveLeftovers();

} // namespace LeftBehind
