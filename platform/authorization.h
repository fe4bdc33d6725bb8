#pragma once
// Authorisation and job-blessing stand-ins. The administrator's consent is what lets the helper
// tool run as root, and on this system it is asked for when that program starts: so the
// pre-authorisation of the blessing right starts the helper program installed under the install
// prefix (libexec/larkspindle/), through pkexec when we are not root, directly as root; only when
// it and every folder above it are root's and not writable by group or others. The sandbox
// build starts the helper beside the executable directly, as our own user in a sandbox folder.
// The helper inherits no descriptor but its input, output and error. Blessing then checks that
// the helper came up and listens for its label.
#include "core/ls_types.h"

#include "platform/platform_error.h"

namespace Platform {

using OSStatus = i32;
inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInternal = -60008;

inline constexpr u32 kAuthorizationFlagDefaults = 0;
inline constexpr u32 kAuthorizationFlagInteractionAllowed = 1 << 0;
inline constexpr u32 kAuthorizationFlagExtendRights = 1 << 1;
inline constexpr u32 kAuthorizationFlagPartialRights = 1 << 2;
inline constexpr u32 kAuthorizationFlagPreAuthorize = 1 << 4;

inline constexpr char kSMRightBlessPrivilegedHelper[] = "com.apple.ServiceManagement.blesshelper";
inline constexpr char kSMDomainSystemLaunchd[] = "system";

struct AuthorizationItem {
    char const* name;
    usize valueLength;
    void* value;
    u32 flags;
};
struct AuthorizationItemSet {
    u32 count;
    AuthorizationItem* items;
};
using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

struct AuthorizationData;
using AuthorizationRef = AuthorizationData*;

// With the blessing right, interaction allowed and pre-authorisation: starts the helper and
// waits until it listens, or until the consent was refused (errAuthorizationCanceled when the
// prompt was dismissed, errAuthorizationDenied when the credentials were wrong).
OSStatus AuthorizationCreate(AuthorizationRights const* rights, AuthorizationEnvironment const* environment,
                             u32 flags, AuthorizationRef* authorization);
void AuthorizationFree(AuthorizationRef authorization, u32 flags);

// True when the helper for label was started under this authorisation and listens. Otherwise
// false with the reason in error: ENOENT (no such helper program), EACCES (not executable), EPERM
// (a helper to run as root that is not root's, is writable by others, lies below a folder that
// is, or is reached through a symbolic link), ESRCH (it ended before it came up), ETIMEDOUT (it
// never came up), EINVAL, or the reason the helper itself gave (its socket cannot be made, ...).
bool SMJobBless(char const* domain, char const* label, AuthorizationRef authorization, NSError* error);

// What kept the helper from coming up, as a sentence for its user that names the program or the
// folder ("The helper tool cannot make its socket in ..."); empty when nothing failed. Lives as
// long as the authorisation.
char const* HelperStartFailure(AuthorizationRef authorization);

// The label of the helper this program carries, and its file name.
inline constexpr char k_bundled_helper_label[] = "com.larkspindle.installerhelper";

// The root folder the helper is started with: "/" in the system build, its sandbox folder in
// the sandbox build (where "/Library/..." paths are mapped below it). False when it is unknown.
bool HelperRootFolder(char* out, usize size);

namespace Testing {
// Where the helper comes from and how it is started; tests only. Every field may be null for its
// default. The texts are copied.
struct HelperLaunch {
    char const* program;      // default: the installed helper, or the sandbox's beside the executable
    char const* launcher;     // started through this program, as through pkexec, even as root
    char const* sandbox_root; // the helper's root folder, running as our own user
    char const* log_file;     // where the helper logs
};
void SetHelperLaunch(HelperLaunch const* launch); // null restores the defaults
} // namespace Testing

} // namespace Platform
