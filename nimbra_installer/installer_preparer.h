#pragma once
// The preparation ("Preparer thread"): asks the download-link server which components the user
// may download, fixes their install folders and asks the helper tool what each needs.
#include "core/ls_span.h"
#include "installer_shared_state.h"

// Preparer::Start(wizard) calls this with the wizard's wake-up and the build's server address.
// Starts the preparation thread unless one is running: state 1, errors and components cleared,
// then a detached "Preparer thread" runs RunPreparation. server_url must live for the process.
void StartPreparation(Preparer& preparer, ProgressWakeUp const& wake_up, LS::Span<char const> server_url);

// The preparation body; ends with the block's state 2 (errors in g_errors) or 3.
void RunPreparation(Preparer& preparer, ProgressWakeUp const& wake_up, LS::Span<char const> server_url);

// An answer listing more components than this is refused (its size is bounded by the URL session).
inline constexpr usize k_max_answer_components = 100000;

// Reads the server's answer into g_components. Returns the text to report, empty when the
// answer was read whole and every component is usable.
LS::DynamicArray<char> ReadServerAnswer(LS::Span<char const> body);
