#pragma once
// Whether another process still runs, to leave alone what it is working on.
#include "core/ls_types.h"

namespace Platform {

u64 CurrentProcessId();
// True when a process of that id exists (it may be another program once ids are reused).
bool ProcessIsAlive(u64 id);

} // namespace Platform
