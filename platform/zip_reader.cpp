/*
 * Reads zip archives through libzip, feeding it from a file descriptor by way of a callback source
 * with its own read-ahead cache. Opening duplicates the caller's descriptor and hands it, with the
 * cache, to the source; libzip then calls back for reads and seeks until the archive is discarded,
 * which frees them all. Entries are read in pieces against the size their header claims, so a
 * shorter or longer entry is reported as an error. Failures leave a code in the archive's
 * last_error, which stays there until it is taken, overwritten or reset by a new open.
 */
#include "platform/zip_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace Platform {

// Deflate's greatest expansion; ZipEntryStat uses it to judge claimed sizes.
constexpr u64 k_max_expansion = 1032;
constexpr u64 k_smallest_archive = 22; // the end record of an empty archive

static zip_t* Handle(ZipArchive& archive) {
    return static_cast<zip_t*>(archive.handle);
}

static void TakeError(ZipArchive& archive, zip_error_t* error) {
    archive.last_error = zip_error_code_zip(error);
    // A caller may report failure where libzip recorded no error, as ZipEntryOpen does when the
    // size is merely not valid. The code must not be 0 then, since 0 reads as no error.
    if (archive.last_error == ZIP_ER_OK) archive.last_error = ZIP_ER_INTERNAL;
}

// The archive's bytes come from the file through one read-ahead buffer: the reader asks for a
// few KiB at a time and seeks before each, which would otherwise cost two system calls per ask.
struct FileSource {
    // Owned by this struct once set, and closed by the callback's free command.
    int fd = -1;
    u64 size = 0;
    // Where the next read starts. It is kept here rather than in the descriptor, whose offset is
    // shared with the caller's stream.
    u64 position = 0;
    // The cache holds the file's bytes from cached_at up to cached_at + cached; an empty window at
    // 0 makes the first real read miss.
    u64 cached_at = 0;
    u64 cached = 0;
    u8* cache = nullptr;
    zip_error_t error;
};
constexpr u64 k_read_ahead = 1 << 20;

static zip_int64_t ReadAt(FileSource& s, void* out, u64 size, u64 offset) {
    u64 done = 0;
    while (done < size) {
        // pread leaves the file offset alone, so the caller's stream, which shares it through the
        // duplicated descriptor, is not moved.
        ssize_t const n =
            pread(s.fd, static_cast<u8*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            zip_error_set(&s.error, ZIP_ER_READ, errno);
            return -1;
        }
        // The file ended early, for example when a read-ahead reaches past its end; the count so
        // far is the result.
        if (n == 0) break;
        done += static_cast<u64>(n);
    }
    return zip_int64_t(done);
}

static zip_int64_t Read(FileSource& s, void* out, u64 size) {
    // This check also keeps the subtraction in the next line from wrapping.
    if (s.position >= s.size) return 0;
    if (size > s.size - s.position) size = s.size - s.position;
    // The request must lie wholly inside the window. With 1048576 bytes cached from 0, a read of
    // 1000 at 1048000 ends at 1049000, so the cache is refilled from 1048000 on.
    if (s.position < s.cached_at || s.position + size > s.cached_at + s.cached) {
        // A request as large as the cache gains nothing from it and goes straight to the caller's
        // memory.
        if (size >= k_read_ahead) {
            zip_int64_t const n = ReadAt(s, out, size, s.position);
            if (n > 0) s.position += static_cast<u64>(n);
            return n;
        }
        zip_int64_t const n = ReadAt(s, s.cache, k_read_ahead, s.position);
        if (n < 0) return -1;
        s.cached_at = s.position;
        s.cached = static_cast<u64>(n);
        // The refill may have come back shorter than the request when the file has shrunk since it
        // was opened.
        if (size > s.cached) size = s.cached;
    }
    std::memcpy(out, s.cache + (s.position - s.cached_at), size);
    s.position += size;
    return zip_int64_t(size);
}

static zip_int64_t FileSourceCallback(void* state, void* data, zip_uint64_t length,
                                      zip_source_cmd_t command) {
    FileSource& s = *static_cast<FileSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // The cached window stays usable across a reopen because it is kept in absolute file
        // offsets.
        s.position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return Read(s, data, length);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_SEEK: {
        // libzip's helper resolves the seek's origin and rejects a target outside 0 to size,
        // leaving the reason in s.error.
        zip_int64_t const to = zip_source_seek_compute_offset(s.position, s.size, data, length, &s.error);
        if (to < 0) return -1;
        s.position = static_cast<u64>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(s.position);
    case ZIP_SOURCE_FREE:
        // The last command: state is gone afterwards and must not be touched.
        close(s.fd);
        zip_error_fini(&s.error);
        std::free(s.cache);
        delete &s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

bool ZipOpenFromFile(ZipArchive& archive, FILE* file) {
    archive = {};
    int const fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        archive.last_error = ZIP_ER_OPEN;
        return false;
    }
    // The reader would take a file of no bytes for an empty archive.
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<u64>(st.st_size) < k_smallest_archive) {
        close(fd);
        archive.last_error = ZIP_ER_NOZIP;
        return false;
    }
    auto* state = new (std::nothrow) FileSource;
    u8* cache = static_cast<u8*>(std::malloc(k_read_ahead));
    if (!state || !cache) {
        // Either allocation may have succeeded alone; delete and free both accept null.
        delete state;
        std::free(cache);
        close(fd);
        archive.last_error = ZIP_ER_MEMORY;
        return false;
    }
    state->fd = fd;
    state->size = static_cast<u64>(st.st_size);
    state->cache = cache;
    zip_error_init(&state->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(FileSourceCallback, state, &error);
    if (!source) {
        TakeError(archive, &error);
        zip_error_fini(&error);
        // No source exists to release the state, so the free command is called by hand; it closes
        // fd and frees the cache as well.
        FileSourceCallback(state, nullptr, 0, ZIP_SOURCE_FREE);
        return false;
    }
    // On success the archive owns the source, and with it the state; on failure the source is
    // still ours to free.
    zip_t* handle = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!handle) {
        TakeError(archive, &error);
        zip_error_fini(&error);
        zip_source_free(source); // frees the state too
        return false;
    }
    zip_error_fini(&error);
    archive.handle = handle;
    return true;
}

u64 ZipEntryCount(ZipArchive& archive) {
    zip_int64_t count = zip_get_num_entries(Handle(archive), 0);
    // libzip answers -1 for a null archive; cast unchanged, it would become a huge count.
    return count < 0 ? 0 : static_cast<u64>(count);
}

bool ZipEntryStat(ZipArchive& archive, u64 index, ZipEntryInfo& out) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(Handle(archive), index, 0, &stat) != 0) {
        TakeError(archive, zip_get_error(Handle(archive)));
        zip_error_clear(Handle(archive));
        return false;
    }
    u64 const needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    // Fields whose valid bit is missing hold no real data, so an entry lacking one is refused
    // before out is filled.
    if ((stat.valid & needed) != needed || !stat.name) {
        archive.last_error = ZIP_ER_INCONS;
        return false;
    }
    out.name = stat.name;
    out.name_size = std::strlen(stat.name);
    out.uncompressed_size = stat.size;
    out.compressed_size = stat.comp_size;
    out.is_directory = out.name_size != 0 && stat.name[out.name_size - 1] == '/';
    out.stored = stat.comp_method == ZIP_CM_STORE;
    // The reader's name table keeps the first of equal names.
    out.duplicate = zip_name_locate(Handle(archive), stat.name, 0) != zip_int64_t(index);
    // A failed name lookup leaves an error in the archive, which must not show up as the cause of
    // a later failure.
    zip_error_clear(Handle(archive));
    // Sizes that no archive of this size can hold (deflate expands at most about 1032 times)
    // are a damaged or hostile header; they would also mislead the free-space check.
    bool const deflated = stat.comp_method == ZIP_CM_DEFLATE;
    // A stored entry cannot exceed its compressed size. For 10 deflated bytes the limit is 10 *
    // 1032 + 1024 = 11344, the 1024 being slack for tiny entries. Other methods are not judged.
    u64 const most = out.stored ? stat.comp_size : stat.comp_size * k_max_expansion + 1024;
    if ((out.stored || deflated) && out.uncompressed_size > most) {
        archive.last_error = ZIP_ER_INCONS;
        return false;
    }
    return true;
}

bool ZipEntryOpen(ZipArchive& archive, u64 index, ZipEntryStream& stream) {
    stream = {};
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(Handle(archive), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        TakeError(archive, zip_get_error(Handle(archive)));
        zip_error_clear(Handle(archive));
        return false;
    }
    zip_file_t* file = zip_fopen_index(Handle(archive), index, 0);
    if (!file) {
        TakeError(archive, zip_get_error(Handle(archive)));
        zip_error_clear(Handle(archive));
        return false;
    }
    stream.handle = file;
    stream.claimed_size = stat.size;
    return true;
}

i64 ZipEntryRead(ZipArchive& archive, ZipEntryStream& stream, void* buffer, usize size) {
    auto* file = static_cast<zip_file_t*>(stream.handle);
    // read_size never exceeds claimed_size, because reads are cut to what is left. A 100-byte
    // entry read with a 64-byte buffer gives 64, then 36, then the check at the end returns 0. An
    // empty entry goes straight to that check.
    u64 const left = stream.claimed_size - stream.read_size;
    if (left == 0) {
        // At the claimed end: reading on makes the reader check the checksum, and catches an
        // entry that holds more than its header says before any of it is written.
        u8 extra;
        zip_int64_t const n = zip_fread(file, &extra, 1);
        if (n == 0) return 0;
        if (n < 0)
            TakeError(archive, zip_file_get_error(file));
        else
            archive.last_error = k_zip_error_longer_than_claimed;
        return -1;
    }
    zip_int64_t const n = zip_fread(file, buffer, size < left ? size : left);
    if (n < 0) {
        TakeError(archive, zip_file_get_error(file));
        return -1;
    }
    // Data is still owed here. A size of 0 would end up here too, so callers must offer a buffer
    // of at least one byte.
    if (n == 0) {
        archive.last_error = ZIP_ER_INCONS; // shorter than its header says
        return -1;
    }
    stream.read_size += static_cast<u64>(n);
    return n;
}

void ZipEntryClose(ZipEntryStream& stream) {
    // Clearing the handle makes a second close, or a close after a failed open, do nothing.
    if (stream.handle) zip_fclose(static_cast<zip_file_t*>(stream.handle));
    stream.handle = nullptr;
}

void ZipClose(ZipArchive& archive) {
    if (archive.handle) zip_discard(Handle(archive)); // also closes the file
    archive.handle = nullptr;
}

int ZipTakeLastError(ZipArchive& archive) {
    int code = archive.last_error;
    archive.last_error = 0;
    return code;
}

char const* ZipErrorString(int code) {
    if (code == k_zip_error_longer_than_claimed) return "Entry holds more data than its header says";
    // libzip's text may belong to the error object, which is finished before returning, so it is
    // copied into a buffer of the calling thread's own.
    static thread_local char text[256];
    if (code < 0 || code > ZIP_ER_CANCELLED) return "unknown error";
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    char const* s = zip_error_strerror(&error);
    std::strncpy(text, s ? s : "unknown error", sizeof(text) - 1);
    // strncpy writes no terminator when the text fills the space it was given.
    text[sizeof(text) - 1] = 0;
    zip_error_fini(&error);
    return text;
}

} // namespace Platform
