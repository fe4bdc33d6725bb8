#include "helper_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_string.h"

namespace Helper {

namespace {

using Text = LS::Span<char const>;

// Of an entry's share, the request's line takes this much and the answer's the rest.
constexpr usize k_request_line_bytes = 3072;
// Room kept at a cut line's end for " ... (N bytes left out)", whatever N.
constexpr usize k_left_out_note_bytes = 48;

void WriteAll(int fd, Text text) {
    usize done = 0;
    while (done < text.size()) {
        ssize_t const n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += usize(n);
    }
}

// The file at name in folder, opened for appending (made when missing) without following a link
// or waiting on a FIFO; -1 unless it is a regular file of the helper's own user.
int OpenOwnFile(int folder, char const* name, i64& size) {
    int const fd =
        openat(folder, name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        size = i64(st.st_size);
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

// Keeps the full file as "<name>.1" and starts a new one beside it. Both steps go through the
// folder's descriptor; the rename replaces whatever stands at the kept name (a link there is
// replaced, never followed), and the new file passes the same checks as the first. When no new
// file can be had, the full one starts over: the newest lines are what the log is for.
void Rotate(LogFile& log) {
    char kept[sizeof(log.name) + 2];
    snprintf(kept, sizeof(kept), "%s.1", log.name);
    Text why;
    i64 size = 0;
    int fd = -1;
    if (renameat(log.folder, log.name, log.folder, kept) != 0)
        why = LS::FromNullTerminated(strerror(errno));
    else if ((fd = OpenOwnFile(log.folder, log.name, size)) < 0)
        why = "no new file of the helper's own can be made"_s;
    if (fd >= 0) {
        close(log.fd);
        log.fd = fd;
        log.size = size;
        return;
    }
    if (ftruncate(log.fd, 0) != 0) {
        close(log.fd);
        log.fd = -1;
        return;
    }
    LS::ScopedTempAllocatorUsage scope;
    auto const line = LS::TFormat("the full log could not be kept, so it starts over: {}\n"_s, why);
    WriteAll(log.fd, Text(line));
    log.size = i64(line.size());
}

// Appends "label: text" and a line feed in at most room bytes: the text escaped and, when it does
// not fit, cut at a character with the number of its bytes left out.
void AppendLine(LS::DynamicArray<char>& out, Text label, Text text, usize room) {
    usize const start = out.size();
    usize const limit = room - k_left_out_note_bytes - 1;
    out.Append(label);
    usize used = 0;
    while (used < text.size()) {
        usize const length = LS::DecodeUtf8Sequence(text.SubSpan(used)).length;
        Text const piece = text.SubSpan(used, length ? length : 1);
        usize const before = out.size();
        LS::AppendEscapedText(out, piece);
        if (out.size() - start > limit) {
            out.Resize(before);
            break;
        }
        used += piece.size();
    }
    if (used < text.size()) LS::FormatAppend(out, " ... ({} bytes left out)"_s, text.size() - used);
    out.Append('\n');
}

} // namespace

bool OpenLog(LogFile& log, char const* path) {
    char const* slash = strrchr(path, '/');
    char const* name = slash ? slash + 1 : path;
    if (strlen(name) >= sizeof(log.name)) return false;
    char folder[PATH_MAX];
    if (!slash)
        snprintf(folder, sizeof(folder), ".");
    else if (slash == path)
        snprintf(folder, sizeof(folder), "/");
    else if (snprintf(folder, sizeof(folder), "%.*s", int(slash - path), path) >= int(sizeof(folder)))
        return false;
    int const folder_fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return false;
    int const fd = OpenOwnFile(folder_fd, name, log.size);
    if (fd < 0) {
        close(folder_fd);
        return false;
    }
    log.folder = folder_fd;
    log.fd = fd;
    memcpy(log.name, name, strlen(name) + 1);
    return true;
}

void AppendLog(LogFile& log, Text text) {
    LS::ScopedMutexLock lock(log.mutex);
    if (log.fd < 0) return;
    if (log.size + i64(text.size()) > k_max_log_bytes) Rotate(log);
    if (log.fd < 0) return;
    WriteAll(log.fd, text);
    log.size += i64(text.size());
}

LS::DynamicArray<char> TRequestLogLines(Text request, Text answer) {
    LS::DynamicArray<char> out(LS::TempAllocator());
    out.Reserve(k_max_log_entry_bytes);
    AppendLine(out, "request: "_s, request, k_request_line_bytes);
    AppendLine(out, "answer: "_s, answer, k_max_log_entry_bytes - k_request_line_bytes);
    return out;
}

} // namespace Helper
