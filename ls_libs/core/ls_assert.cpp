#include "core/ls_assert.h"

#include "core/ls_decimal_text.h"
#include "core/ls_logger.h"

#include <stdexcept>
#include <string>

namespace LS {

constinit Mutex g_mutex;

void AssertionFailed(char const* expression, SourceLocation location, char const* message) {
    DynamicArray<char> report(TempAllocator());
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
    AppendDecimal(report, location.line);
    report.Append("\n  function \""_s);
    report.Append(FromNullTerminated(location.function));
    report.Append("\"\n"_s);

    {
        auto loggers = g_active_loggers.TempLoggers();
        for (SharedPointer<Logger>& l : loggers)
            l->Log(report, LogCategory::Error, true);
    }

    ScopedMutexLock lock(g_mutex);
    std::string text(report.data(), report.Size());
    throw std::runtime_error(text);
}

} // namespace LS
