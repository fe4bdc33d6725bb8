#pragma once
// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
// Platform errors (a domain and a code) as LS::Error values, with a code type per domain.
#include "core/ls_dynamic_array.h"
#include "core/ls_errors.h"
#include "core/ls_mutex.h"
#include "core/ls_span.h"
#include "platform/platform_error.h"

namespace LS {

// The code types of the five known domains; their texts are the platform's descriptions.
class MacDomainErrorCodeType : public ErrorCodeType {
public:
    constexpr MacDomainErrorCodeType(char const* id, char const* domain) : m_id(id), m_domain(domain) {}
    char const* CodeTypeId() const override { return m_id; }
    void AppendStringifiedCode(i64 code, DynamicArray<char>& out) const override;
    char const* Domain() const { return m_domain; }

private:
    char const* m_id;
    char const* m_domain;
};

class MacCocoaErrorCodeType final : public MacDomainErrorCodeType {
public:
    constexpr MacCocoaErrorCodeType() : MacDomainErrorCodeType("CC", Platform::k_cocoa_domain) {}
};
class MacMachErrorCodeType final : public MacDomainErrorCodeType {
public:
    constexpr MacMachErrorCodeType() : MacDomainErrorCodeType("MC", Platform::k_mach_domain) {}
};
class MacOSStatusErrorCodeType final : public MacDomainErrorCodeType {
public:
    constexpr MacOSStatusErrorCodeType() : MacDomainErrorCodeType("OS", Platform::k_osstatus_domain) {}
};
// Nothing produces it: POSIX-domain errors become errno errors.
class MacPosixErrorCodeType final : public MacDomainErrorCodeType {
public:
    constexpr MacPosixErrorCodeType() : MacDomainErrorCodeType("MX", Platform::k_posix_domain) {}
};
class MacURLErrorCodeType final : public MacDomainErrorCodeType {
public:
    constexpr MacURLErrorCodeType() : MacDomainErrorCodeType("UR", Platform::k_url_domain) {}
};

extern MacCocoaErrorCodeType const cocoa_code_type;
extern MacMachErrorCodeType const mach_code_type;
extern MacOSStatusErrorCodeType const osstatus_code_type;
extern MacPosixErrorCodeType const posix_code_type;
extern MacURLErrorCodeType const url_code_type;

ErrorCodeType const& MacCocoaCodeType();
ErrorCodeType const& MacMachCodeType();
ErrorCodeType const& MacOSStatusCodeType();
ErrorCodeType const& MacPosixCodeType();
ErrorCodeType const& MacURLCodeType();

// Any other domain: the id is the domain's name, the text "Mac error: <code>". Made once per
// name and never deleted, since errors anywhere in the process may point to it.
class MacUnknownErrorCodeType final : public ErrorCodeType {
public:
    explicit MacUnknownErrorCodeType(Span<char const> domain_name);
    char const* CodeTypeId() const override;
    void AppendStringifiedCode(i64 code, DynamicArray<char>& out) const override;

    DynamicArray<char> name; // NUL-terminated; the NUL is not counted
};

// The unknown-domain types in the order they were met, and the mutex that guards them. Both
// live in storage that is never destroyed, so errors made during process exit stay safe.
extern DynamicArray<MacUnknownErrorCodeType*>& g_unknown_error_types;
extern Mutex& g_unknown_error_type_mutex;

// A null error stands for a platform call that failed without giving one.
Error ErrorFromNSError(Platform::NSError const* error, char const* extra_debug_info);
inline Error ErrorFromNSError(Platform::NSError const& error, char const* extra_debug_info) {
    return ErrorFromNSError(&error, extra_debug_info);
}

} // namespace LS
