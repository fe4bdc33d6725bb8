#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_errors.h"
#include "core/ls_loggers.h"

namespace LS {

namespace {

bool IsOurRegularFile(struct stat const& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

} // namespace

LogFileState LogFileStateOf(Span<char const> path) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return LogFileState::Refused;
    struct stat st;
    if (lstat(c_path.Value(), &st) != 0)
        return errno == ENOENT ? LogFileState::Missing : LogFileState::Refused;
    return IsOurRegularFile(st) ? LogFileState::Ours : LogFileState::Refused;
}

Outcome<OpenFile> OpenLogFile(Span<char const> path, bool append) {
    ScopedTempAllocatorUsage temp_scope;
    // Log files often live in shared folders such as /tmp: a link planted there must not
    // redirect our writes, and a FIFO must not block us (refused below).
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    int fd = open(c_path.Value(), flags, 0600);
    if (fd < 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("open"));
    struct stat st;
    if (fstat(fd, &st) != 0 || !IsOurRegularFile(st)) {
        close(fd);
        return CreateLSError(AccessDenied, LS_DEBUG_INFO_NOTE("open"));
    }
    // Truncated only once it is known to be ours.
    if (!append && ftruncate(fd, 0) != 0) {
        int saved = errno;
        close(fd);
        return CreateErrnoError(saved, LS_DEBUG_INFO_NOTE("ftruncate"));
    }
    // Older runs may have left it readable by others.
    if ((st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, append ? "a" : "w");
    if (!file) {
        int saved = errno;
        close(fd);
        return CreateErrnoError(saved, LS_DEBUG_INFO_NOTE("fdopen"));
    }
    return OpenFile(file);
}

} // namespace LS
