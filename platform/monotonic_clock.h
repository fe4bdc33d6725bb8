#pragma once
// Milliseconds on CLOCK_MONOTONIC, for deadlines and idle time-outs that a change of the wall
// clock must not move.
#include <ctime>

#include "core/ls_types.h"

namespace Platform {

inline i64 MonotonicMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<i64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace Platform
