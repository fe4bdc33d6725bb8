#pragma once
// The helper's log: one file of its own, where each request takes a bounded share and a full file
// is set aside for a new one, so a client can never keep the newest run out of it.
#include <climits>

#include "core/ls_dynamic_array.h"
#include "core/ls_mutex.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace Helper {

// A file that would grow past this is kept as "<name>.1" (replacing the one kept before) and a
// new one is started.
inline constexpr i64 k_max_log_bytes = 16 << 20;
// What one request and its answer write at most.
inline constexpr usize k_max_log_entry_bytes = 4096;

struct LogFile {
    LS::Mutex mutex;              // the service's threads log at once
    int folder = -1;              // the file's folder: rotation stays in it, by its descriptor
    int fd = -1;                  // -1: nothing is logged
    char name[NAME_MAX + 1] = {}; // the file's name in folder
    i64 size = 0;
};

// Opens the file at path for appending, creating it when missing: never through a symbolic link,
// and only when it is a regular file of the helper's own user. False when it cannot be used, and
// nothing is then logged.
bool OpenLog(LogFile& log, char const* path);

// Appends text, rotating the file first when it would grow past k_max_log_bytes. What a client
// sends reaches it only through TRequestLogLines, so one request writes at most its share.
void AppendLog(LogFile& log, LS::Span<char const> text);

// The log lines of one request and its answer, in the temporary allocator: control characters
// escaped, each text cut to its share of k_max_log_entry_bytes, saying how many bytes were left
// out.
LS::DynamicArray<char> TRequestLogLines(LS::Span<char const> request, LS::Span<char const> answer);

} // namespace Helper
