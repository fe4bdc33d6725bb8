/*
 * Seeks to an absolute offset and reads from there, so the result does not depend on where an
 * earlier call left the file.
 */
#include "ndata/nimbra_ndata_read.h"

#include <cstdio>

#include "core/ls_file.h"
#include "nimbra_errors.h"

LS::Outcome<void> ReadFileSectionCallback(void* user_data, void* destination, u64 offset, u64 size) {
    auto& file = *static_cast<LS::OpenFile*>(user_data);
    // An offset beyond what the stream can seek to cannot be in the file.
    if (offset > u64(INT64_MAX)) return CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO);
    if (auto seek = file.FileSeek(static_cast<i64>(offset), SEEK_SET); seek.HasError())
        return seek.GetError();
    if (size == 0) return LS::k_success;
    auto got = file.Read(destination, size);
    if (got.HasError()) return got.GetError();
    // A short read counts as a failure, so the parser never takes a partly filled buffer for a
    // whole header or chunk.
    if (got.Value() != size) return CreateNimbraError(NimbraErrorCode::NdataInvalid, LS_DEBUG_INFO);
    return LS::k_success;
}
