#pragma once
// The monotonic clock: time points in nanoseconds, differences in seconds.
#include "core/ls_types.h"

namespace LS {

struct Seconds {
    constexpr explicit Seconds(f64 s) : seconds(s) {}
    f64 seconds;
};

struct TimePoint {
    u64 nanoseconds = 0; // of the raw monotonic clock, unaffected by clock adjustments

    static TimePoint Now();
};

// a - b in seconds (negative when a is earlier).
inline f64 operator-(TimePoint a, TimePoint b) {
    return f64(i64(a.nanoseconds - b.nanoseconds)) / 1e9;
}
// Truncated toward zero to whole nanoseconds; sums beyond about 292 years are clamped.
inline TimePoint operator+(TimePoint t, Seconds s) {
    f64 ns = s.seconds * 1e9;
    i64 whole = ns >= 9.2e18 ? i64(9.2e18) : ns <= -9.2e18 ? i64(-9.2e18) : i64(ns);
    return {t.nanoseconds + u64(whole)};
}
inline bool operator<(TimePoint a, TimePoint b) {
    return a.nanoseconds < b.nanoseconds;
}
inline bool operator==(TimePoint a, TimePoint b) {
    return a.nanoseconds == b.nanoseconds;
}

void Sleep(int milliseconds);

} // namespace LS
