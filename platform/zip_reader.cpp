#include "platform/zip_reader.h"

#include <cstring>
#include <unistd.h>
#include <zip.h>

namespace Platform {

constexpr u64 k_max_expansion = 1032;

static zip_t* Handle(ZipArchive& archive) {
    return static_cast<zip_t*>(archive.handle);
}

static void TakeError(ZipArchive& archive, zip_error_t* error) {
    archive.last_error = zip_error_code_zip(error);
    if (archive.last_error == ZIP_ER_OK) archive.last_error = ZIP_ER_INTERNAL;
}

bool ZipFitsInMemory(u64 size) {
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const page_size = sysconf(_SC_PAGESIZE);
    return pages <= 0 || page_size <= 0 || size <= static_cast<u64>(pages) * static_cast<u64>(page_size) / 2;
}

bool ZipOpenFromMemory(ZipArchive& archive, void const* data, usize size) {
    archive = {};
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        TakeError(archive, &error);
        zip_error_fini(&error);
        return false;
    }
    zip_t* handle = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!handle) {
        TakeError(archive, &error);
        zip_error_fini(&error);
        zip_source_free(source);
        return false;
    }
    zip_error_fini(&error);
    archive.handle = handle;
    archive.source = source;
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
    // An entry is decompressed whole into memory: refuse sizes that no archive of this size
    // can hold (deflate expands at most about 1032 times) or that no memory here could take.
    bool const deflated = stat.comp_method == ZIP_CM_DEFLATE;
    u64 const most = out.stored ? stat.comp_size : stat.comp_size * k_max_expansion + 1024;
    if ((out.stored || deflated) && out.uncompressed_size > most) {
        archive.last_error = ZIP_ER_INCONS;
        return false;
    }
    if (!ZipFitsInMemory(out.uncompressed_size)) {
        archive.last_error = ZIP_ER_MEMORY;
        return false;
    }
    return true;
}

bool ZipExtractToBuffer(ZipArchive& archive, u64 index, void* buffer, usize size) {
    zip_file_t* file = zip_fopen_index(Handle(archive), index, 0);
    if (!file) {
        TakeError(archive, zip_get_error(Handle(archive)));
        zip_error_clear(Handle(archive));
        return false;
    }
    auto* out = static_cast<u8*>(buffer);
    usize done = 0;
    bool ok = true;
    while (done < size) {
        zip_int64_t n = zip_fread(file, out + done, size - done);
        if (n < 0) {
            TakeError(archive, zip_file_get_error(file));
            ok = false;
            break;
        }
        if (n == 0) break;
        done += static_cast<usize>(n);
    }
    if (ok && done != size) {
        archive.last_error = ZIP_ER_INCONS;
        ok = false;
    }
    if (ok) {
        // Reading on to the end makes the reader check the checksum and catches an entry
        // that holds more than its header says.
        u8 extra;
        zip_int64_t n = zip_fread(file, &extra, 1);
        if (n != 0) {
            if (n < 0)
                TakeError(archive, zip_file_get_error(file));
            else
                archive.last_error = ZIP_ER_INCONS;
            ok = false;
        }
    }
    zip_fclose(file);
    return ok;
}

void ZipClose(ZipArchive& archive) {
    if (archive.handle) zip_discard(Handle(archive)); // also frees the source
    archive.handle = nullptr;
    archive.source = nullptr;
}

int ZipTakeLastError(ZipArchive& archive) {
    int code = archive.last_error;
    archive.last_error = 0;
    return code;
}

char const* ZipErrorString(int code) {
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
