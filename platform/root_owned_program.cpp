/*
 * Descends an absolute path one entry at a time, holding a single O_PATH descriptor. Each round
 * examines the item behind that descriptor and then opens the next entry relative to it, so the
 * folder examined is the very one the walk continues from. The first check that fails decides the
 * verdict.
 */
#include "platform/root_owned_program.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

ProgramTrust CheckOwnerAndMode(struct stat const& st) {
    if (st.st_uid != 0) return ProgramTrust::NotRootOwned;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return ProgramTrust::Writable;
    return ProgramTrust::Trusted;
}

// The next entry of a path after *at, advancing *at past it; empty entries ("//") are skipped.
bool NextEntry(char const*& at, char (&entry)[NAME_MAX + 1]) {
    while (*at == '/')
        ++at;
    char const* end = strchrnul(at, '/');
    usize const size = static_cast<usize>(end - at);
    // Zero means the path has run out; a name over NAME_MAX would not fit entry with its NUL.
    if (size == 0 || size > NAME_MAX) return false;
    memcpy(entry, at, size);
    entry[size] = '\0';
    at = end;
    return true;
}

bool IsLastEntry(char const* at) {
    while (*at == '/')
        ++at;
    return *at == '\0';
}

} // namespace

ProgramTrust CheckRootOwnedProgram(char const* path) {
    if (!path || path[0] != '/') return ProgramTrust::NotRegular;
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ProgramTrust::Missing;
    char const* at = path;
    char entry[NAME_MAX + 1];
    ProgramTrust verdict = ProgramTrust::NotRegular;
    while (true) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            verdict = ProgramTrust::Missing;
            break;
        }
        // at stands just past the entry fd refers to. For "/bin/x" the rounds see "/", then "bin",
        // then "x", and only the third is last.
        bool const last = IsLastEntry(at);
        // Tested before the mode, because Linux reports links as mode 0777 and they would come out
        // as Writable.
        if (S_ISLNK(st.st_mode)) {
            verdict = ProgramTrust::SymbolicLink;
            break;
        }
        verdict = CheckOwnerAndMode(st);
        if (verdict != ProgramTrust::Trusted) break;
        if (last) {
            if (!S_ISREG(st.st_mode))
                verdict = ProgramTrust::NotRegular;
            else if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
                verdict = ProgramTrust::NotExecutable;
            break;
        }
        // "." and ".." are refused, not resolved. A non-folder with entries still to come counts
        // as Missing.
        if (!S_ISDIR(st.st_mode) || !NextEntry(at, entry) || strcmp(entry, ".") == 0 ||
            strcmp(entry, "..") == 0) {
            verdict = S_ISDIR(st.st_mode) ? ProgramTrust::NotRegular : ProgramTrust::Missing;
            break;
        }
        // O_PATH with O_NOFOLLOW opens a link itself, so the check above sees it.
        int const next = openat(fd, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // The parent is closed only after openat has used it, and before a failed open returns.
        close(fd);
        fd = next;
        if (fd < 0) return ProgramTrust::Missing;
    }
    close(fd);
    return verdict;
}

} // namespace Platform
