#pragma once
// The one fatal path: report to every logger, then throw while holding g_mutex.
#include "core/ls_mutex.h"
#include "core/ls_source_location.h"

namespace LS {

// Only AssertionFailed takes it.
extern Mutex g_mutex;

// Sends "[ASSERTION FAILED]: <expression>,  "<message>"" with the location to every active logger
// as an Error, then throws std::runtime_error with that report. `message` may be null.
[[noreturn]] void AssertionFailed(char const* expression, SourceLocation location, char const* message);

} // namespace LS

#define LS_ASSERT_MSG(condition, message)                                                                    \
    do {                                                                                                     \
        if (!(condition)) ::LS::AssertionFailed(#condition, LS_SOURCE_LOCATION(), message);                  \
    } while (0)
#define LS_ASSERT(condition) LS_ASSERT_MSG(condition, nullptr)
#define LS_ASSERT_NOT_REACHED(message)                                                                       \
    ::LS::AssertionFailed("assert-not-reached", LS_SOURCE_LOCATION(), message)
