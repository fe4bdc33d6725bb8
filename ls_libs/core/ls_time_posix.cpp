#include "core/ls_time.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace LS {

TimePoint TimePoint::Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return {u64(t.tv_sec) * 1000000000u + u64(t.tv_nsec)};
}

void Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    // usleep takes at most a second on some systems; nanosleep has no such limit.
    timespec t{milliseconds / 1000, long(milliseconds % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace LS
