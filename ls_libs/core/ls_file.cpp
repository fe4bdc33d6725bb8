/*
 * Opens, reads and writes files through C streams and returns failures as error values.
 * CreateOpenFile copies the path and mode into temporary memory, opens a descriptor, makes sure it
 * is a regular file and only then wraps it in a stream, which the returned OpenFile owns. The
 * functions that read by path open such a file, use its methods and let its destructor close it.
 * Cleanup calls can overwrite errno, so where one comes first the value is saved before it.
 */
#include "core/ls_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_errors.h"

namespace LS {

char* TNullTerminated(Span<char const> text) {
    // One byte more for the NUL, so an empty text still gives a valid C string. The caller frees
    // nothing and must not keep the pointer, since the copy is temporary.
    Span<char> copy = TempAllocator().Allocate(Span<char>{}, 0, text.size() + 1);
    if (text.size()) std::memcpy(copy.data(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy.data();
}

Outcome<char const*> TSystemPath(Span<char const> path) {
    // The system would stop at the NUL: "a", NUL, "b" would open the file "a".
    if (path.size() && std::memchr(path.data(), 0, path.size()))
        return CreateLSError(TextEncodingInvalid, LS_DEBUG_INFO_NOTE("path holds a NUL"));
    return static_cast<char const*>(TNullTerminated(path));
}

namespace {

Span<char const> ToSpan(std::string_view text) {
    return {text.data(), text.size()};
}

// The open(2) flags of an fopen mode; false for a mode fopen would refuse.
bool FlagsOfMode(char const* mode, int& flags) {
    // Only the first letter, '+' and 'x' count; others such as 'b' are ignored. "w+x" gives
    // O_RDWR, O_CREAT, O_TRUNC and O_EXCL, plus O_CLOEXEC.
    bool const plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    flags |= O_CLOEXEC;
    return true;
}

} // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) {
    if (this != &other) {
        if (file) std::fclose(file);
        file = other.file;
        other.file = nullptr;
    }
    return *this;
}

// Errors are dropped here; call Close first where a failed write must be noticed.
OpenFile::~OpenFile() {
    if (file) std::fclose(file);
    file = nullptr;
}

Outcome<void> OpenFile::Close() {
    if (!file) return k_success;
    FILE* const f = file;
    // Cleared before anything can fail, so the destructor does not close the stream a second time;
    // fclose gives it up even when it reports an error.
    file = nullptr;
    bool const flushed = std::fflush(f) == 0;
    int const flush_errno = errno;
    bool const closed = std::fclose(f) == 0;
    // When both calls fail, the flush error is the one reported, as it came first.
    if (!flushed) return CreateErrnoError(flush_errno, LS_DEBUG_INFO_NOTE("fflush"));
    if (!closed) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fclose"));
    return k_success;
}

Outcome<void> OpenFile::FileSeek(i64 offset, int whence) {
    if (fseeko(file, offset, whence) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fseek"));
    return k_success;
}

Outcome<usize> OpenFile::Write(void const* data, usize size) {
    // Drops an error left by an earlier call, so that ferror speaks for this one alone.
    std::clearerr(file);
    usize const written = std::fwrite(data, 1, size, file);
    if (std::ferror(file)) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fwrite"));
    return written;
}

// Fewer bytes than asked for is not an error: at the end of the file the count is short or 0.
Outcome<usize> OpenFile::Read(void* data, usize size) {
    std::clearerr(file);
    usize const got = std::fread(data, 1, size, file);
    if (std::ferror(file)) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fread"));
    return got;
}

Outcome<u64> OpenFile::GetFileSize() {
    if (fseeko(file, 0, SEEK_END) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fseek"));
    off_t const size = ftello(file);
    int const tell_errno = errno;
    // Back to the start whatever happened; a failure of this seek wins.
    if (fseeko(file, 0, SEEK_SET) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fseek"));
    if (size == -1) return CreateErrnoError(tell_errno, LS_DEBUG_INFO_NOTE("ftell"));
    return (u64)size;
}

Outcome<DynamicArray<u8>> OpenFile::ReadSectionOfFile(u64 offset, u64 size, Allocator& allocator) {
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0)
        return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fseek"));
    DynamicArray<u8> result(allocator);
    if (size == 0) return result;
    Span<u8> buffer = allocator.Allocate(Span<u8>{}, 0, size > 4 ? size : 4);
    usize const got = std::fread(buffer.data(), 1, size, file);
    if (std::ferror(file)) {
        std::clearerr(file);
        // result does not own the buffer yet, so its destructor would not free it.
        allocator.FreeElements(buffer);
        return CreateLSError(FailedReadingFile, LS_DEBUG_INFO);
    }
    // result takes over the block. got may be below size: 100 bytes asked for at offset 8 of a
    // 10-byte file give 2. The capacity must be the whole block, as the destructor frees by it.
    result.m_data = {buffer.data(), got};
    result.m_capacity = buffer.size();
    return result;
}

Outcome<OpenFile> CreateOpenFile(Span<char const> path, std::string_view mode) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    char const* const c_mode = TNullTerminated(ToSpan(mode));
    int flags = 0;
    // Checked before open, so a bad mode neither creates nor truncates a file.
    if (!FlagsOfMode(c_mode, flags)) return CreateErrnoError(EINVAL, LS_DEBUG_INFO_NOTE("fopen"));
    // Not blocking, so that a FIFO in the way is refused below instead of waiting for a writer.
    int const fd = open(c_path.Value(), flags | O_NONBLOCK, 0666);
    // A folder opened for writing answers EISDIR; for reading it opens and is refused below.
    // Both say the same.
    if (fd < 0 && errno == EISDIR) return CreateLSError(AlreadyAFolder, LS_DEBUG_INFO_NOTE("fopen"));
    if (fd < 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("fopen"));
    struct stat st;
    // Asks about the opened descriptor, not the path, so the answer holds for this very file even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        int const saved = errno;
        close(fd);
        return CreateErrnoError(saved, LS_DEBUG_INFO_NOTE("fstat"));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return CreateLSError(S_ISDIR(st.st_mode) ? AlreadyAFolder : UnknownFileType,
                             LS_DEBUG_INFO_NOTE("fopen"));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns fd and fclose will close it; only on failure must it be closed
    // here.
    FILE* const file = fdopen(fd, c_mode);
    if (!file) {
        int const saved = errno;
        close(fd);
        return CreateErrnoError(saved, LS_DEBUG_INFO_NOTE("fopen"));
    }
    return OpenFile(file);
}

Outcome<OpenFile> CreateOpenFile(std::string_view path, std::string_view mode) {
    return CreateOpenFile(ToSpan(path), mode);
}

// The size is taken once: a file that grows afterwards is read up to the old size, and one that
// shrinks gives a shorter result.
Outcome<DynamicArray<u8>> ReadEntireFile(Span<char const> path, std::string_view mode, Allocator& allocator) {
    auto file = CreateOpenFile(path, mode);
    if (file.HasError()) return file.GetError();
    auto size = file.Value().GetFileSize();
    if (size.HasError()) return size.GetError();
    return file.Value().ReadSectionOfFile(0, size.Value(), allocator);
}

Outcome<DynamicArray<u8>> ReadEntireFile(std::string_view path, std::string_view mode, Allocator& allocator) {
    return ReadEntireFile(ToSpan(path), mode, allocator);
}

Outcome<DynamicArray<u8>> ReadSectionOfFile(Span<char const> path, std::string_view mode, u64 offset,
                                            u64 size, Allocator& allocator) {
    auto file = CreateOpenFile(path, mode);
    if (file.HasError()) return file.GetError();
    return file.Value().ReadSectionOfFile(offset, size, allocator);
}

Outcome<DynamicArray<u8>> ReadSectionOfFile(std::string_view path, std::string_view mode, u64 offset,
                                            u64 size, Allocator& allocator) {
    return ReadSectionOfFile(ToSpan(path), mode, offset, size, allocator);
}

} // namespace LS
