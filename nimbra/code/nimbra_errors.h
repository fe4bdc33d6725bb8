#pragma once
// The product's own error codes, code-type id "NB".
#include "core/ls_errors.h"

enum class NimbraErrorCode : int {
    UnknownError = 0,
    HomeNotSet = 1,
    NdataInvalid = 2,
    InstallerPayloadIsInvalid = 3,
    UnknownPayloadComponentType = 4,
    FailedWritingNdata = 5,
    FailedToReadNdataFile = 6,
    TooFewArguments = 7,
    TarnwickNotConnected = 8,
    CannotFindInstrument = 9,
    CannotFindIr = 10,
    LibraryNotInstalled = 11,
    NimbraUpdateRequired = 12,
    InvalidLibrary = 13,
    NoPresetsFolder = 14,
    OutOfMemory = 15,
    FlacDecodingFailed = 16,
    XpcFailedToCreateConnection = 17,
    XpcUnknownError = 18,
    XpcConnectionInterrupted = 19,
    XpcConnectionInvalid = 20,
};

inline constexpr int k_nimbra_error_code_count = 21;

// The one instance of the product's code type; valid from before the first static initialiser.
LS::ErrorCodeType const& NimbraErrorCodeType();

// Ties the codes to their type, so an LS::Error compares equal to a NimbraErrorCode (found by
// argument-dependent lookup).
inline LS::ErrorCodeType const& ErrorTypeForErrorEnumType(NimbraErrorCode) {
    return NimbraErrorCodeType();
}

// A product error made at the caller's source location (pass LS_DEBUG_INFO).
inline LS::Error CreateNimbraError(NimbraErrorCode code, char const* extra_debug_info) {
    return {static_cast<i64>(code), &NimbraErrorCodeType(), extra_debug_info};
}
