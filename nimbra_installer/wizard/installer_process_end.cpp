#include "installer_process_end.h"

#include <stdio.h>
#include <unistd.h>

#include "core/ls_logger.h"

namespace {
LS::SharedPointer<LS::Logger> g_file_logger;
}

void KeepFileLoggerForProcessEnd(LS::SharedPointer<LS::Logger> logger) {
    LS::AddLogger(logger);
    g_file_logger = static_cast<LS::SharedPointer<LS::Logger>&&>(logger);
}

void EndInstallerProcess() {
    if (g_file_logger) {
        // Taken out of the active list first, so that the last reference goes here and the
        // logger's destructor writes every queued line and stops its thread.
        LS::RemoveLogger(g_file_logger);
        g_file_logger = {};
    }
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}
