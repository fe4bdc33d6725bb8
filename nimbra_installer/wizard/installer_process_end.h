// The one way the installer ends: Finish, Cancel and the start-up failure all come here.
#pragma once

#include "core/ls_logger.h"
#include "core/ls_shared_pointer.h"

// Adds the file logger to the active loggers and keeps it, so that the end of the process can
// flush it.
void KeepFileLoggerForProcessEnd(LS::SharedPointer<LS::Logger> logger);

// Flushes the loggers and ends the process with status 0 at once. Worker threads may still be
// running (a preparation waiting for the server, a clean-up); no static destructor runs, so none
// of them can find the shared lists or the loggers destroyed under it.
[[noreturn]] void EndInstallerProcess();
