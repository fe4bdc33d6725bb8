/*
 * Reads the start of a library file through a caller's read function: a fixed header first, then
 * one INFO chunk whose JSON fills in the rest of the same LibraryHeader. Each size, id and name is
 * checked before anything relies on it, and the offset moves past a part only after its read has
 * succeeded. A failed read or a malformed layout ends in an error result, while bad JSON has a
 * state of its own. The packed string lookup is separate and works on a pool the caller already
 * holds.
 */
#include "ndata/nimbra_ndata_common.h"

#include <cstring>

#include "core/ls_json_reader.h"
#include "core/ls_string.h"
#include "nimbra_errors.h"

namespace {

u32 ReadLittleEndianU32(u8 const* p) {
    // Gives the same value on any host byte order: 01 02 00 00 is 513. The casts come before the
    // shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

ParseLibraryHeaderResult Failure(LS::Error const& error) {
    ParseLibraryHeaderResult result{ParseLibraryHeaderResult::State::Error, {}, error};
    return result;
}

bool HandleInfoEvent(LibraryHeader& header, LS::JSON::Event const& event) {
    using LS::JSON::SetIfMatching;
    // The chain stops at the first key that matches; an event matching none of them returns false
    // and leaves the header as it was.
    return SetIfMatching(event, "description"_s, header.description) ||
           SetIfMatching(event, "url"_s, header.url) ||
           SetIfMatching(event, "default_inst_relative_folder"_s, header.default_inst_relative_folder) ||
           SetIfMatching(event, "file_extension"_s, header.file_extension) ||
           SetIfMatching(event, "required_nimbra_version_major"_s, header.required_version.major) ||
           SetIfMatching(event, "required_nimbra_version_minor"_s, header.required_version.minor) ||
           SetIfMatching(event, "required_nimbra_version_patch"_s, header.required_version.patch);
}

} // namespace

// The id starts as the hash of the empty name, so it agrees with Name() even in a default header.
LibraryHeader::LibraryHeader() : id(GetUniqueIDFromNDName({})) {}

std::string_view LibraryHeader::Name() const {
    return {name, strnlen(name, k_ndata_name_size)};
}

u32 GetUniqueIDFromNDName(std::string_view name) {
    return LS::HashDJBIgnoreCaseAscii(name.data(), name.data() + name.size());
}

ParseLibraryHeaderResult ParseLibraryHeader(u64& offset, void* user_data, u64, ReadSectionFunction read) {
    ParseLibraryHeaderResult result{ParseLibraryHeaderResult::State::Header, {}, {}};
    LibraryHeader& header = result.header;

    // Layout: magic in bytes 0 to 3, name in 4 to 67, header_value in 68 to 71.
    u8 raw[k_ndata_header_size];
    if (auto r = read(user_data, raw, offset, sizeof(raw)); r.HasError()) return Failure(r.GetError());
    header.magic = ReadLittleEndianU32(raw);
    std::memcpy(header.name, raw + 4, k_ndata_name_size);
    header.header_value = ReadLittleEndianU32(raw + 4 + k_ndata_name_size);
    if (header.magic != k_ndata_magic)
        return Failure(CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO));
    // The name must end within its field, so that nothing ever reads past it.
    if (!std::memchr(header.name, 0, k_ndata_name_size))
        return Failure(CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO));
    offset += k_ndata_header_size;
    header.id = GetUniqueIDFromNDName(header.Name());

    u8 chunk[k_ndata_chunk_header_size];
    if (auto r = read(user_data, chunk, offset, sizeof(chunk)); r.HasError()) return Failure(r.GetError());
    offset += k_ndata_chunk_header_size;
    // The chunk header is a four-byte id and then a four-byte size. Read as signed, a size of
    // 0x80000000 or more turns negative and is caught by the range test below.
    i32 const size = static_cast<i32>(ReadLittleEndianU32(chunk + 4));
    if (size == 0) return Failure(CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO));
    // Refused before any buffer is taken: a negative size or one no INFO chunk needs.
    if (size < 0 || size > k_ndata_max_info_chunk_size)
        return Failure(CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO));
    if (ReadLittleEndianU32(chunk) != k_ndata_info_chunk_id)
        return Failure(CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO));

    LS::ScopedTempAllocatorUsage temp_scope;
    auto& temp = LS::TempAllocator();
    LS::Span<char> buffer = temp.Allocate(LS::Span<char>{}, 0, static_cast<usize>(size));
    auto read_body = read(user_data, buffer.data(), offset, static_cast<u64>(size));
    if (read_body.HasError()) {
        temp.FreeElements(buffer);
        return Failure(read_body.GetError());
    }
    offset += static_cast<u64>(size);

    auto parsed =
        LS::JSON::Parse({buffer.data(), static_cast<usize>(size)},
                        [h = &header](LS::DynamicArray<LS::JSON::EventHandler>&,
                                      LS::JSON::Event const& event) { return HandleInfoEvent(*h, event); },
                        {});
    // The buffer goes as soon as parsing ends, so nothing the event handler stores in the header
    // may point into it.
    temp.FreeElements(buffer);
    if (parsed.HasError()) {
        // Nothing half-read escapes.
        result.state = ParseLibraryHeaderResult::State::InvalidJson;
        // The reset also drops the magic, name and id read earlier, though the offset stays past
        // the chunk.
        result.header = LibraryHeader();
    }
    return result;
}

LS::Span<char const> GetStrFromNDString(NDContextBase const& context, NDString string) {
    // A packed value of 0x0000000500000010 means 5 bytes starting at offset 16.
    u32 const offset = static_cast<u32>(string.packed);
    u32 const length = static_cast<u32>(string.packed >> 32);
    return {context.string_pool.data() + offset, length};
}
