// Feeds arbitrary bytes to the library-header reader as a file's contents: it must give a header,
// an error or "not JSON", never end the process, and move the offset by the rules.
#include "ndata/nimbra_ndata_common.h"
#include "nimbra_errors.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Source {
    u8 const* data;
    usize size;
};

LS::Outcome<void> ReadFromMemory(void* user_data, void* destination, u64 offset, u64 size) {
    auto const& s = *static_cast<Source*>(user_data);
    if (offset > s.size || size > s.size - offset)
        return CreateNimbraError(NimbraErrorCode::NdataInvalid, "");
    if (size) std::memcpy(destination, s.data + offset, size);
    return LS::k_success;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(u8 const* data, usize size) {
    LS::ScopedTempAllocatorUsage temp_scope;
    Source source{data, size};
    u64 offset = 0;
    auto result = ParseLibraryHeader(offset, &source, 0, ReadFromMemory);
    using State = ParseLibraryHeaderResult::State;
    switch (result.state) {
    case State::Header:
    case State::InvalidJson:
        Require(offset > 80 && offset <= size);
        Require(std::memchr(result.header.name, 0, sizeof(result.header.name)) != nullptr);
        Require(result.header.id == GetUniqueIDFromNDName(result.header.Name()));
        break;
    case State::Error:
        Require(offset == 0 || offset == 72 || offset == 80);
        Require(result.error == NimbraErrorCode::NdataInvalid);
        break;
    }
    return 0;
}
