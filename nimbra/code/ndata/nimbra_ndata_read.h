#pragma once
// The read callback of ParseLibraryHeader for a file on disk.
#include "core/ls_outcome.h"
#include "core/ls_types.h"

// `user_data` is the LS::OpenFile to read. Fills exactly `size` bytes from `offset`; a file that
// ends first gives the "NB" NdataInvalid error.
LS::Outcome<void> ReadFileSectionCallback(void* user_data, void* destination, u64 offset, u64 size);
