#pragma once
// The beginning of a library data file (NDATA): the 72-byte header and the INFO chunk of JSON,
// and the packed string references of the format.
#include <string_view>

#include "core/ls_dynamic_array.h"
#include "core/ls_errors.h"
#include "core/ls_outcome.h"
#include "core/ls_semantic_version.h"
#include "core/ls_span.h"
#include "core/ls_types.h"
#include "nimbra_version.h"

inline constexpr u32 k_ndata_magic = 'N' | ('D' << 8) | ('T' << 16) | (u32('A') << 24);
inline constexpr u32 k_ndata_info_chunk_id = 'I' | ('N' << 8) | ('F' << 16) | (u32('O') << 24);
inline constexpr usize k_ndata_header_size = 72;
inline constexpr usize k_ndata_chunk_header_size = 8;
inline constexpr usize k_ndata_name_size = 64;
// An INFO chunk is a few lines of metadata; a larger size is a corrupt or hostile file.
inline constexpr i32 k_ndata_max_info_chunk_size = 1 << 20;

struct LibraryHeader {
    u32 magic = k_ndata_magic;
    char name[k_ndata_name_size] = {};
    u32 header_value = 0; // the u32 at offset 68, copied as read
    u32 id;
    LS::DynamicArray<char> description;
    LS::DynamicArray<char> url;
    LS::DynamicArray<char> default_inst_relative_folder;
    LS::SemanticVersion<u8> required_version{0, 0, 0, {}};
    LS::DynamicArray<char> file_extension;

    LibraryHeader();
    LibraryHeader(LibraryHeader&&) = default;
    LibraryHeader& operator=(LibraryHeader&&) = default;

    // The name's bytes before its NUL.
    std::string_view Name() const;
};

struct ParseLibraryHeaderResult {
    enum class State : u32 {
        Header = 0,      // `header` holds the header and the INFO chunk
        Error = 1,       // `error` says why: a read failed or the file is not a valid NDATA file
        InvalidJson = 2, // the INFO chunk was read but is not valid JSON; `header` is a default one
    };
    State state;
    LibraryHeader header; // filled only in the Header state
    LS::Error error;      // set only in the Error state
};

using ReadSectionFunction = LS::Outcome<void> (*)(void* user_data, void* destination, u64 offset, u64 size);

// Reads the header and the INFO chunk at `offset`, advancing `offset` past each part read (see
// the result's states). `read` must fill exactly `size` bytes or fail. The third argument is not
// used. A malformed file always gives an "NB" NdataInvalid error.
ParseLibraryHeaderResult ParseLibraryHeader(u64& offset, void* user_data, u64, ReadSectionFunction read);

// DJB hash of the name with ASCII letters lower-cased: names differing only in ASCII case share it.
u32 GetUniqueIDFromNDName(std::string_view name);

// A string of a reading context's pool: offset in the low 32 bits, length in the high 32 bits.
struct NDString {
    u64 packed;
};

struct NDContextBase {
    LS::DynamicArray<char> string_pool;
};

// A view of the pool's bytes (no copy, no bounds check: callers give strings of this pool).
LS::Span<char const> GetStrFromNDString(NDContextBase const& context, NDString string);
