#include "core/ls_logger.h"

#include "core/ls_allocators.h"
#include "core/ls_format.h"

#include <utility>

namespace LS {

constinit ActiveLoggers g_active_loggers{GeneralPurposeAllocator::GlobalInstance()};

ActiveLoggers::~ActiveLoggers() {
    // Release every logger and leave an empty list behind for anything logging later in exit.
    DynamicArray<ActiveLogger> gone(*loggers.m_allocator);
    {
        ScopedSpinLock l(lock);
        // The old list outlives this block, so the loggers are released with the lock free.
        gone = std::move(loggers);
    }
}

// Memory is not taken while the spin lock is held: a failed allocation reports through this list.
DynamicArray<SharedPointer<Logger>> ActiveLoggers::TempLoggers() {
    DynamicArray<SharedPointer<Logger>> result(TempAllocator());
    for (;;) {
        lock.Lock();
        usize const n = loggers.size();
        if (n <= result.m_capacity) break;
        lock.Unlock();
        result.Reserve(n);
    }
    for (ActiveLogger const& entry : loggers)
        result.Append(entry.logger);
    lock.Unlock();
    return result;
}

void AddLogger(SharedPointer<Logger> logger) {
    // A null entry would be called on every message.
    if (!logger) return;
    ScopedSpinLock l(g_active_loggers.lock);
    for (ActiveLoggers::ActiveLogger& entry : g_active_loggers.loggers) {
        if (entry.logger == logger) {
            ++entry.count;
            return;
        }
    }
    g_active_loggers.loggers.Append(ActiveLoggers::ActiveLogger{std::move(logger), 1});
}

void RemoveLogger(SharedPointer<Logger> const& logger) {
    SharedPointer<Logger> released; // released after the lock
    ScopedSpinLock l(g_active_loggers.lock);
    auto& list = g_active_loggers.loggers;
    for (usize i = 0; i < list.size(); ++i) {
        if (list[i].logger == logger) {
            if (--list[i].count == 0) {
                released = std::move(list[i].logger);
                list.RemoveAt(i);
            }
            return;
        }
    }
}

void Log(Span<char const> message, LogCategory category, bool) {
    auto loggers = g_active_loggers.TempLoggers();
    for (SharedPointer<Logger>& l : loggers)
        l->Log(message, category, true);
}

void TraceLn(SourceLocation location) {
    auto loggers = g_active_loggers.TempLoggers();
    for (SharedPointer<Logger>& l : loggers)
        l->TraceLn(location, {});
}

void Logger::TraceLn(SourceLocation location, Span<char const> message) {
    Span<char const> file = FromNullTerminated(location.file);
    // Keeps what follows the last slash: for a/b/c.cpp the loop stops at i = 4 and leaves c.cpp. A
    // name without a slash stays whole.
    for (usize i = file.m_size; i > 0; --i) {
        if (file.m_data[i - 1] == '/') {
            file = file.SubSpan(i);
            break;
        }
    }
    DynamicArray<char> text(TempAllocator());
    FormatAppend(text, "Trace: {35}({3}), {}"_s, file, location.line, location.function);
    if (message.m_size) FormatAppend(text, " | {}"_s, message);
    // Goes through the virtual Log, so a logger that overrides only Log gets traces too.
    Log(text, LogCategory::Info, true);
}

} // namespace LS
