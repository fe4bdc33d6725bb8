#pragma once
// Reading a zip archive held in memory, in the few steps the installer's unpacking takes:
// open, count, stat, extract into a caller's buffer, close, and the last error with its text.
#include "core/ls_types.h"

namespace Platform {

struct ZipArchive {
    void* handle = nullptr; // the reader's own state; null when closed
    void* source = nullptr;
    int last_error = 0;
};

struct ZipEntryInfo {
    char const* name = nullptr; // valid while the archive is open; NUL-terminated
    usize name_size = 0;
    u64 uncompressed_size = 0;
    u64 compressed_size = 0;
    bool is_directory = false;
    bool stored = false; // kept without compression
};

// Whether an archive or entry of this many bytes may be held in memory here (at most half of
// the physical memory), so that a huge download fails clearly instead of exhausting memory.
bool ZipFitsInMemory(u64 size);

// data must stay valid until ZipClose.
bool ZipOpenFromMemory(ZipArchive& archive, void const* data, usize size);
u64 ZipEntryCount(ZipArchive& archive);
bool ZipEntryStat(ZipArchive& archive, u64 index, ZipEntryInfo& out);
// Decompresses the whole entry into buffer, which must hold exactly its uncompressed size;
// checks the size and the checksum.
bool ZipExtractToBuffer(ZipArchive& archive, u64 index, void* buffer, usize size);
void ZipClose(ZipArchive& archive);

// Returns the last error's code and clears it.
int ZipTakeLastError(ZipArchive& archive);
// The reader's text for an error code; "unknown error" for a code it does not know.
// Valid until the calling thread's next call.
char const* ZipErrorString(int code);

} // namespace Platform
