#include "core/ls_loggers.h"

#include <climits>
#include <cstdio>
#include <new>

#include "core/ls_errors.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_operating_system.h"
#include "core/ls_path.h"

namespace LS {

namespace {

// Never destroyed, so that a thread still logging while the process ends finds it intact.
template <typename T> SharedPointer<T>& ConsoleLoggerInstance() {
    alignas(SharedPointer<T>) static unsigned char storage[sizeof(SharedPointer<T>)];
    // The shared pointer is built in raw storage, so no destructor is registered for it and its
    // reference keeps the logger alive to the end. The static initialiser runs once even if
    // several threads arrive together.
    static SharedPointer<T>* instance =
        new (storage) SharedPointer<T>(SharedPointer<T>::Create(DefaultAllocator()));
    return *instance;
}

void WriteToStdout(Span<char const> prefix, Span<char const> message, bool add_newline) {
    // One message stays in one piece when several threads log at once.
    flockfile(stdout);
    if (prefix.size()) fwrite(prefix.data(), 1, prefix.size(), stdout);
    if (message.size()) fwrite(message.data(), 1, message.size(), stdout);
    if (add_newline) fputc('\n', stdout);
    funlockfile(stdout);
}

} // namespace

SharedPointer<DebugOutputLogger> DebugOutputLogger::Instance() {
    return ConsoleLoggerInstance<DebugOutputLogger>();
}

void DebugOutputLogger::Log(Span<char const> message, LogCategory, bool add_newline) {
    WriteToStdout({}, message, add_newline);
}

SharedPointer<StdoutLogger> StdoutLogger::Instance() {
    return ConsoleLoggerInstance<StdoutLogger>();
}

void StdoutLogger::Log(Span<char const> message, LogCategory category, bool add_newline) {
    Span<char const> prefix{};
    // The colour is reset before the message, so only the tag is red; Info keeps the empty prefix.
    if (category == LogCategory::Error) prefix = "\033[31m[ERROR]\033[0m "_s;
    if (category == LogCategory::Warning) prefix = "\033[31m[WARNING]\033[0m "_s;
    WriteToStdout(prefix, message, add_newline);
}

namespace {

// The path cut before the first '.' of its last component; empty for a relative path.
Span<char const> RotationBase(Span<char const> text) {
    if (!text.size() || text[0] != '/') return {};
    usize last_slash = 0;
    for (usize i = 0; i < text.size(); ++i)
        if (text[i] == '/') last_slash = i;
    for (usize i = last_slash + 1; i < text.size(); ++i)
        if (text[i] == '.') return text.SubSpan(0, i);
    return text;
}

} // namespace

DynamicAbsolutePath TGetOldestRotatedFilepath(AbsolutePath path) {
    Span<char const> const base = RotationBase(path);
    Span<char const> const suffixes[] = {"-1.txt"_s, "-2.txt"_s, "-3.txt"_s};
    DynamicAbsolutePath candidates[3];
    i64 times[3];
    int oldest = -1;
    for (int n = 0; n < 3; ++n) {
        candidates[n] = DynamicAbsolutePath::CreateUnchecked(base, TempAllocator());
        candidates[n].Append(suffixes[n]);
        LogFileState const state = LogFileStateOf(candidates[n].Text());
        if (state == LogFileState::Missing) return std::move(candidates[n]);
        // A name the log would refuse to open (a link, dangling or not, a folder, a FIFO,
        // another user's file) is passed over, or every line would be lost.
        if (state == LogFileState::Refused) continue;
        Outcome<i64> time = LastWriteTime(AbsolutePath(candidates[n]));
        times[n] = time.HasError() ? INT64_MAX : time.Value();
        if (oldest < 0 || times[n] < times[oldest]) oldest = n;
    }
    if (oldest < 0) return DynamicAbsolutePath::CreateUnchecked({}, TempAllocator());
    return std::move(candidates[oldest]);
}

struct RotatingFileLogger::PrivateConstructorEnabler final : RotatingFileLogger {
    PrivateConstructorEnabler(AbsolutePath requested, AbsolutePath chosen_file)
        : RotatingFileLogger(requested, chosen_file) {}
};

SharedPointer<RotatingFileLogger> RotatingFileLogger::CreateForRequestedPath(AbsolutePath requested) {
    ScopedTempAllocatorUsage temp_scope;
    DynamicAbsolutePath chosen = TGetOldestRotatedFilepath(requested);
    return SharedPointer<RotatingFileLogger::PrivateConstructorEnabler>::Create(
        GeneralPurposeAllocator::GlobalInstance(), requested, AbsolutePath(chosen));
}

Outcome<SharedPointer<RotatingFileLogger>> RotatingFileLogger::CreateUsingFilepath(AbsolutePath path) {
    return CreateForRequestedPath(path);
}

Outcome<SharedPointer<RotatingFileLogger>>
RotatingFileLogger::CreateUsingDefaultDirectory(Span<char const> subfolder) {
    ScopedTempAllocatorUsage temp_scope;
    Outcome<DynamicAbsolutePath> folder = [&] {
        // Ends with the lambda, so it does not cover the logger created below, whose buffer and
        // path must outlast the temporary memory.
        ScopedAllocator temp_default(TempAllocator());
        return KnownDirectory(KnownDirectories::AllUsersApplicationSupport, subfolder);
    }();
    if (folder.HasError()) return folder.GetError();

    Outcome<DynamicArray<char>> exe = NameOfRunningExecutableOrLibrary();
    DynamicArray<char> name(TempAllocator());
    if (exe.HasValue()) name.Append(Span<char const>(exe.Value().data(), exe.Value().size()));
    for (char& c : name.m_data)
        if (c == '.') c = '-';
    DynamicAbsolutePath path = Path::Join(TempAllocator(), PathFormat::Automatic, folder.Value(),
                                          Span<char const>(name.data(), name.size()));
    path.Append("-log.txt"_s);
    return CreateForRequestedPath(AbsolutePath(path));
}

RotatingFileLogger::RotatingFileLogger(AbsolutePath requested, AbsolutePath chosen_file)
    : buffer(DefaultAllocator()),
      filepath(DynamicAbsolutePath::CreateUnchecked(chosen_file, DefaultAllocator())),
      start_time(TimePoint::Now()) {
    buffer.Reserve(256);
    Outcome<OpenFile> file = OpenLogFile(filepath.Text(), false);
    if (file.HasError()) {
        // Without a file every line would be lost without a word: the console gets them.
        to_console = true;
        DynamicArray<char> notice = TFormat(
            "No log file could be opened at {}-1.txt, -2.txt or -3.txt; logging to the console instead."_s,
            RotationBase(requested));
        DebugOutputLogger::Instance()->Log(Span<char const>(notice.data(), notice.size()),
                                           LogCategory::Warning, true);
        return;
    }
    DynamicArray<char> os = OperatingSystemName();
    DynamicArray<char> first_line = TFormat("Operating System: {}\n"_s, os);
    (void)file.Value().Write(first_line.data(), first_line.size());
    (void)file.Value().Close();
    thread.Start([this] { WriteQueuedLines(); }, "FileLoggerThread"_s, ThreadStartOptions{0, true, 4096});
}

namespace {

bool ConsoleLoggerIsActive() {
    ScopedTempAllocatorUsage temp_scope;
    Logger const* const console = DebugOutputLogger::Instance().Get();
    for (auto const& logger : g_active_loggers.TempLoggers())
        if (logger.Get() == console) return true;
    return false;
}

} // namespace

void RotatingFileLogger::Log(Span<char const> message, LogCategory category, bool add_newline) {
    if (to_console) {
        // The console logger, when it is active itself, has the message already.
        if (!ConsoleLoggerIsActive()) DebugOutputLogger::Instance()->Log(message, category, add_newline);
        return;
    }
    f64 const elapsed_ms = (TimePoint::Now() - start_time) * 1000.0;
    Span<char const> category_text{};
    if (category == LogCategory::Error) category_text = "Error "_s;
    if (category == LogCategory::Warning) category_text = "Warning "_s;
    Span<char const> newline = add_newline ? "\n"_s : Span<char const>{};
    DynamicArray<char> line =
        TFormat("{04x} | {16} | {}{}{}"_s, elapsed_ms, ThreadName(), category_text, message, newline);
    buffer_mutex.Lock();
    buffer.Append(Span<char const>(line.data(), line.size()));
    buffer_mutex.Unlock();
    event.Signal();
}

void RotatingFileLogger::WriteQueuedLines() {
    while (!end.load()) {
        event.Wait();
        DynamicArray<char> taken(TempAllocator());
        buffer_mutex.Lock();
        if (buffer.size()) {
            // Takes everything queued so far, so one wake-up can serve several signals. The copy
            // lets the lock go before the slow file work, and threads that log do not wait for the
            // disk.
            taken.Append(Span<char const>(buffer.data(), buffer.size()));
            buffer.Clear();
        }
        buffer_mutex.Unlock();
        // A wake-up with nothing queued, such as the destructor's signal, goes back to the check
        // of end.
        if (!taken.size()) continue;
        // Errors lose these lines and nothing else: logging never fails its callers.
        file_mutex.Lock();
        // Opened by path for each batch, so a log file deleted in between is created anew.
        Outcome<OpenFile> file = OpenLogFile(filepath.Text(), true);
        if (file.HasValue()) {
            (void)file.Value().Write(taken.data(), taken.size());
            (void)file.Value().Close();
        }
        file_mutex.Unlock();
    }
}

RotatingFileLogger::~RotatingFileLogger() {
    while (true) {
        buffer_mutex.Lock();
        usize pending = buffer.size();
        buffer_mutex.Unlock();
        if (pending == 0) break;
        Sleep(1);
    }
    end.store(true);
    event.Signal();
    if (thread.Joinable()) thread.Join();
}

} // namespace LS
