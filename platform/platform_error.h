#pragma once
// The platform's error value: a domain name and a signed code, standing where the system
// expects an NSError. Our services fill it; LS::ErrorFromNSError turns it into an LS::Error.
#include "core/ls_types.h"

namespace Platform {

inline constexpr char k_posix_domain[] = "NSPOSIXErrorDomain";
inline constexpr char k_cocoa_domain[] = "NSCocoaErrorDomain";
inline constexpr char k_mach_domain[] = "NSMachErrorDomain";
inline constexpr char k_osstatus_domain[] = "NSOSStatusErrorDomain";
inline constexpr char k_url_domain[] = "NSURLErrorDomain";

struct NSError {
    char const* domain; // NUL-terminated; static storage for the five known domains
    i64 code;
};

inline NSError PosixError(int errno_value) {
    return {k_posix_domain, errno_value};
}

// Stores a POSIX-domain error for errno_value when the caller asked for one (error may be null,
// as an NSError** may be nil) and returns false, so a failing service can end with
// `return FailWithErrno(error, errno);`.
inline bool FailWithErrno(NSError* error, int errno_value) {
    if (error) *error = PosixError(errno_value);
    return false;
}

// The text the platform gives for (domain, code): strerror for POSIX, our URL table for the
// URL domain, and a plain description for the others. Writes at most size-1 bytes plus a NUL
// into buffer and returns the number of bytes written (without the NUL).
usize LocalizedDescription(char const* domain, i64 code, char* buffer, usize size);

} // namespace Platform
