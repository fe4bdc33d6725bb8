#pragma once
// The logger interface and the process-wide list of active loggers.
#include "core/ls_dynamic_array.h"
#include "core/ls_shared_pointer.h"
#include "core/ls_source_location.h"
#include "core/ls_span.h"
#include "core/ls_spin_lock.h"
#include "core/ls_types.h"

namespace LS {

enum class LogCategory : u32 { Info = 0, Warning = 1, Error = 2 };

struct Logger {
    virtual ~Logger() = default;
    virtual void Log(Span<char const> message, LogCategory category, bool add_newline) = 0;
    // Logs "Trace: <file, 35 wide>(<line, 3 wide>), <function>" and " | <message>" as Info.
    virtual void TraceLn(SourceLocation location, Span<char const> message);
};

struct ActiveLoggers {
    struct ActiveLogger {
        SharedPointer<Logger> logger;
        u32 count;
    };

    SpinLock lock;
    DynamicArray<ActiveLogger> loggers;

    constexpr ActiveLoggers(Allocator& a) : loggers(a) {}
    ~ActiveLoggers();

    // Strong references to every logger, in the temporary allocator; the lock is not held while
    // the caller uses them.
    DynamicArray<SharedPointer<Logger>> TempLoggers();
};

// Constant-initialised: usable from any unit's static initialiser.
extern ActiveLoggers g_active_loggers;

// Adds a logger (a second addition of the same one only counts it). A null logger is refused.
void AddLogger(SharedPointer<Logger> logger);
// Undoes one AddLogger; the entry goes when its count reaches 0. Lets a test detach its logger.
void RemoveLogger(SharedPointer<Logger> const& logger);
// Every message ends its line: loggers are always asked to add one.
void Log(Span<char const> message, LogCategory category, bool add_newline = true);
void TraceLn(SourceLocation location);

} // namespace LS

#define LS_TRACE() ::LS::TraceLn(LS_SOURCE_LOCATION())
