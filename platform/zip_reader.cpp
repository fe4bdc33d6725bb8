#include "platform/zip_reader.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace Platform {

constexpr u64 k_max_expansion = 1032;
constexpr u64 k_smallest_archive = 22; // the end record of an empty archive

static zip_t* Handle(ZipArchive& archive) {
    return static_cast<zip_t*>(archive.handle);
}

static void TakeError(ZipArchive& archive, zip_error_t* error) {
    archive.last_error = zip_error_code_zip(error);
    if (archive.last_error == ZIP_ER_OK) archive.last_error = ZIP_ER_INTERNAL;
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
    if (fstat(fd, &st) != 0 || u64(st.st_size) < k_smallest_archive) {
        close(fd);
        archive.last_error = ZIP_ER_NOZIP;
        return false;
    }
    // Reading starts at the descriptor's offset, and the caller's stream shares it.
    lseek(fd, 0, SEEK_SET);
    int code = 0;
    zip_t* handle = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!handle) {
        close(fd);
        archive.last_error = code == ZIP_ER_OK ? ZIP_ER_INTERNAL : code;
        return false;
    }
    archive.handle = handle;
    return true;
}

u64 ZipEntryCount(ZipArchive& archive) {
    zip_int64_t count = zip_get_num_entries(Handle(archive), 0);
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
    zip_error_clear(Handle(archive));
    // Sizes that no archive of this size can hold (deflate expands at most about 1032 times)
    // are a damaged or hostile header; they would also mislead the free-space check.
    bool const deflated = stat.comp_method == ZIP_CM_DEFLATE;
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
    if (n == 0) {
        archive.last_error = ZIP_ER_INCONS; // shorter than its header says
        return -1;
    }
    stream.read_size += u64(n);
    return n;
}

void ZipEntryClose(ZipEntryStream& stream) {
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
    static thread_local char text[256];
    if (code < 0 || code > ZIP_ER_CANCELLED) return "unknown error";
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    char const* s = zip_error_strerror(&error);
    std::strncpy(text, s ? s : "unknown error", sizeof(text) - 1);
    text[sizeof(text) - 1] = 0;
    zip_error_fini(&error);
    return text;
}

} // namespace Platform
