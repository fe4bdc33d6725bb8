/*
 * Probes a pid with signal 0, which delivers nothing; EPERM still proves the process exists.
 */
#include "platform/process_alive.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace Platform {

u64 CurrentProcessId() {
    return static_cast<u64>(getpid());
}

bool ProcessIsAlive(u64 id) {
    // kill treats 0 as our own process group, and larger values would not fit pid_t.
    if (id == 0 || id > static_cast<u64>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

} // namespace Platform
