#pragma once
// Reading a zip archive straight from its file, in the few steps the installer's unpacking
// takes: open, count, stat, read one entry in pieces, close, and the last error with its text.
// Nothing of the archive is held in memory beyond the reader's central directory.
#include <cstdio>

#include "core/ls_types.h"

namespace Platform {

struct ZipArchive {
    void* handle = nullptr; // the reader's own state; null when closed
    int last_error = 0;
};

struct ZipEntryInfo {
    char const* name = nullptr; // valid while the archive is open; NUL-terminated
    usize name_size = 0;
    u64 uncompressed_size = 0;
    u64 compressed_size = 0;
    bool is_directory = false;
    bool stored = false;    // kept without compression
    bool duplicate = false; // an earlier entry has the same name
};

// One entry being read.
struct ZipEntryStream {
    void* handle = nullptr;
    u64 claimed_size = 0; // from the entry's header
    u64 read_size = 0;
};

// Error codes of our own, beside the reader's.
inline constexpr int k_zip_error_longer_than_claimed = 1000;

// Opens the archive over an open file (the reader takes its own descriptor of it; the caller's
// stream may be closed at once). A file too short to hold a zip's end record is no archive.
bool ZipOpenFromFile(ZipArchive& archive, FILE* file);
u64 ZipEntryCount(ZipArchive& archive);
bool ZipEntryStat(ZipArchive& archive, u64 index, ZipEntryInfo& out);

bool ZipEntryOpen(ZipArchive& archive, u64 index, ZipEntryStream& stream);
// Up to size bytes of the entry's data; 0 at its end, once the checksum has been checked;
// -1 on failure (the error is the archive's), also when the entry holds more than it claims.
i64 ZipEntryRead(ZipArchive& archive, ZipEntryStream& stream, void* buffer, usize size);
void ZipEntryClose(ZipEntryStream& stream);

void ZipClose(ZipArchive& archive);

// Returns the last error's code and clears it.
int ZipTakeLastError(ZipArchive& archive);
// The text for an error code; "unknown error" for a code it does not know.
// Valid until the calling thread's next call.
char const* ZipErrorString(int code);

} // namespace Platform
