#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_errors.h"
#include "core/ls_loggers.h"

namespace LS {

Outcome<OpenFile> OpenLogFile(Span<char const> path, bool append) {
    ScopedTempAllocatorUsage temp_scope;
    // Log files often live in shared folders such as /tmp: a link planted there must not
    // redirect our writes, and a FIFO must not block us (refused below).
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    int fd = open(TNullTerminated(path), flags, 0600);
    if (fd < 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("open"));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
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
