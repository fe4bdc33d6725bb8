#pragma once
// The console loggers and the rotating file logger.
#include <atomic>

#include "core/ls_absolute_path.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_file.h"
#include "core/ls_logger.h"
#include "core/ls_mutex.h"
#include "core/ls_outcome.h"
#include "core/ls_shared_pointer.h"
#include "core/ls_threading.h"
#include "core/ls_time.h"

namespace LS {

// Each message as it is, then a line end, on standard output.
struct DebugOutputLogger final : Logger {
    static SharedPointer<DebugOutputLogger> Instance();
    void Log(Span<char const> message, LogCategory category, bool add_newline) override;
};

// Standard output with a red "[ERROR]" or "[WARNING]" in front.
struct StdoutLogger final : Logger {
    static SharedPointer<StdoutLogger> Instance();
    void Log(Span<char const> message, LogCategory category, bool add_newline) override;
};

// Stamps each line with the milliseconds since its creation and the thread's name, collects the
// lines in memory and has its own thread append them to the file, which is closed between
// batches. One of three files, "<base>-1.txt" to "<base>-3.txt", is chosen at creation and
// truncated, so the files rotate across runs.
struct RotatingFileLogger : Logger {
    // Always gives a logger. When none of the three files can be opened, its lines go to the
    // console logger instead, and the first of them says so.
    static Outcome<SharedPointer<RotatingFileLogger>> CreateUsingFilepath(AbsolutePath path);
    // A file named after the running program in the all-users application-support folder.
    static Outcome<SharedPointer<RotatingFileLogger>> CreateUsingDefaultDirectory(Span<char const> subfolder);

    void Log(Span<char const> message, LogCategory category, bool add_newline) override;
    // Writes every queued line before it returns.
    ~RotatingFileLogger() override;

    Mutex file_mutex;
    Mutex buffer_mutex;
    DynamicArray<char> buffer;
    Thread thread;
    std::atomic<bool> end{false};
    DynamicAbsolutePath filepath;
    ThreadWaitEvent event;
    TimePoint start_time;
    bool to_console = false; // no file could be opened; set at construction only

private:
    RotatingFileLogger(AbsolutePath requested, AbsolutePath chosen_file);
    void WriteQueuedLines();
    static SharedPointer<RotatingFileLogger> CreateForRequestedPath(AbsolutePath requested);
    struct PrivateConstructorEnabler;
};

// Of "<base>-1.txt", "-2.txt" and "-3.txt" (base: path cut before the first '.' of its last
// component): the first missing, else the one written longest ago, passing over names that
// OpenLogFile would refuse. Empty when it refuses all three. In the temporary allocator.
DynamicAbsolutePath TGetOldestRotatedFilepath(AbsolutePath path);

// Opens a log file for writing without following a symbolic link at its path; a new file gets
// mode 0600, and a file that is not a regular file of ours is refused.
Outcome<OpenFile> OpenLogFile(Span<char const> path, bool append);

// What stands at a log file's name, without following a link there: nothing, a regular file
// of ours, or something OpenLogFile refuses.
enum class LogFileState { Missing, Ours, Refused };
LogFileState LogFileStateOf(Span<char const> path);

} // namespace LS
