/*
 * Builds the failure text in the thread's temporary allocator, sends it to the active loggers and
 * throws it as std::runtime_error. t_reporting marks the thread during all of this, so a second
 * failure on it meanwhile throws its bare text at once.
 */
#include "core/ls_assert.h"

#include "core/ls_logger.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace LS {

constinit Mutex g_mutex;

namespace {
// Set while this thread builds a report: a failure inside that (the temporary buffer cannot be
// mapped) must not recurse for ever.
thread_local bool t_reporting = false;
// Clears the flag on unwinding too, since AssertionFailed leaves by throwing; otherwise later
// failures on this thread would reach no logger.
struct ReportingScope {
    ReportingScope() { t_reporting = true; }
    ~ReportingScope() { t_reporting = false; }
};
} // namespace

void AssertionFailed(char const* expression, SourceLocation location, char const* message) {
    if (t_reporting) throw std::runtime_error(message ? message : expression);
    DynamicArray<char> report(TempAllocator());
    ReportingScope reporting;
    report.Append("[ASSERTION FAILED]: "_s);
    report.Append(FromNullTerminated(expression));
    if (message) {
        report.Append(",  \""_s);
        report.Append(FromNullTerminated(message));
        report.Append("\""_s);
    }
    report.Append("\n  in \""_s);
    report.Append(FromNullTerminated(location.file));
    report.Append("\", line "_s);
    char line[16];
    // An int takes at most 11 characters, so it fits with its NUL and digits is never a cut
    // length.
    int const digits = std::snprintf(line, sizeof line, "%d", static_cast<int>(location.line));
    report.Append(Span<char const>{line, static_cast<usize>(digits)});
    report.Append("\n  function \""_s);
    report.Append(FromNullTerminated(location.function));
    report.Append("\"\n"_s);

    {
        auto loggers = g_active_loggers.TempLoggers();
        for (SharedPointer<Logger>& l : loggers)
            l->Log(report, LogCategory::Error, true);
    }

    ScopedMutexLock lock(g_mutex);
    std::string text(report.data(), report.size());
    throw std::runtime_error(text);
}

} // namespace LS
