#pragma once
// Which variant this build is. The top CMakeLists.txt defines NIMBRA_SANDBOX, 0 or 1, for every
// target; code asks IsSandboxBuild() instead of testing the macro.
#if !defined(NIMBRA_SANDBOX)
#error "NIMBRA_SANDBOX is defined by the build, 0 or 1"
#endif

namespace Platform {

// True in the sandbox build, where the helper runs as our own user in a sandbox folder.
constexpr bool IsSandboxBuild() {
#if NIMBRA_SANDBOX
    return true;
#else
    return false;
#endif
}

} // namespace Platform
