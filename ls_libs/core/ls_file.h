#pragma once
// Files as owned C streams whose failures are LS::Error values; whole-file and section reads.
#include <cstdio>
#include <string_view>

#include "core/ls_allocators.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"

namespace LS {

enum class FileType : u32 { File = 0, Directory = 1 };

struct OpenFile {
    FILE* file = nullptr;

    OpenFile() = default;
    explicit OpenFile(FILE* f) : file(f) {}
    OpenFile(OpenFile&& other) : file(other.file) { other.file = nullptr; }
    OpenFile& operator=(OpenFile&& other);
    OpenFile(OpenFile const&) = delete;
    OpenFile& operator=(OpenFile const&) = delete;
    // Closes without reporting; a writer calls Close to learn whether its data reached the file.
    ~OpenFile();

    Outcome<void> FileSeek(i64 offset, int whence);
    Outcome<usize> Write(void const* data, usize size);
    Outcome<usize> Read(void* data, usize size);
    // Leaves the stream at the start of the file.
    Outcome<u64> GetFileSize();
    Outcome<DynamicArray<u8>> ReadSectionOfFile(u64 offset, u64 size, Allocator& allocator);
    // Flushes and closes; a write error that shows only now is reported.
    Outcome<void> Close();
};

// The modes are those of fopen ("rb", "wb", "wt", "at", "rt", ...). Only regular files are
// opened: a folder or a device fails with a clear error instead of reading as a file.
Outcome<OpenFile> CreateOpenFile(std::string_view path, std::string_view mode);
Outcome<OpenFile> CreateOpenFile(Span<char const> path, std::string_view mode);

Outcome<DynamicArray<u8>> ReadEntireFile(std::string_view path, std::string_view mode, Allocator& allocator);
Outcome<DynamicArray<u8>> ReadEntireFile(Span<char const> path, std::string_view mode, Allocator& allocator);
Outcome<DynamicArray<u8>> ReadSectionOfFile(std::string_view path, std::string_view mode, u64 offset,
                                            u64 size, Allocator& allocator);
Outcome<DynamicArray<u8>> ReadSectionOfFile(Span<char const> path, std::string_view mode, u64 offset,
                                            u64 size, Allocator& allocator);

// A NUL-terminated copy of text in the thread's temporary allocator (for the C calls).
char* TNullTerminated(Span<char const> text);

// The same for a path handed to the system. A NUL inside would end the path there and name
// another file, so such a path is refused (TextEncodingInvalid) and nothing is touched.
Outcome<char const*> TSystemPath(Span<char const> path);

} // namespace LS
