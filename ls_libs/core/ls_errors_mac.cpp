// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
#include "core/ls_errors_mac.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/ls_allocators.h"

namespace LS {

namespace {

// The destructor is empty and a union runs none for its member, so value stays usable while other
// statics are torn down at process exit.
template <typename T> union NeverDestroyed {
    T value;
    template <typename... Args>
    constexpr NeverDestroyed(Args&&... args) : value(static_cast<Args&&>(args)...) {}
    ~NeverDestroyed() {}
};

constinit NeverDestroyed<Mutex> g_unknown_types_mutex_storage;

// Built on the first call, so an error made while another file's statics are initialized finds a
// ready list; g_unknown_error_types may not be bound yet at that point.
DynamicArray<MacUnknownErrorCodeType*>& UnknownTypes() {
    static NeverDestroyed<DynamicArray<MacUnknownErrorCodeType*>> list(
        GeneralPurposeAllocator::GlobalInstance());
    return list.value;
}

// Search and insertion share one lock: two threads meeting a new name at once must get the same
// object, because errors compare their types by address.
MacUnknownErrorCodeType* UnknownTypeFor(Span<char const> name) {
    ScopedMutexLock lock(g_unknown_error_type_mutex);
    auto& types = UnknownTypes();
    for (auto* type : types)
        if (type->name.size() == name.size() && std::memcmp(type->name.data(), name.data(), name.size()) == 0)
            return type;
    auto* type = new MacUnknownErrorCodeType(name);
    types.Append(type);
    return type;
}

} // namespace

Mutex& g_unknown_error_type_mutex = g_unknown_types_mutex_storage.value;
DynamicArray<MacUnknownErrorCodeType*>& g_unknown_error_types = UnknownTypes();

constinit MacCocoaErrorCodeType const cocoa_code_type;
constinit MacMachErrorCodeType const mach_code_type;
constinit MacOSStatusErrorCodeType const osstatus_code_type;
constinit MacPosixErrorCodeType const posix_code_type;
constinit MacURLErrorCodeType const url_code_type;

ErrorCodeType const& MacCocoaCodeType() {
    return cocoa_code_type;
}
ErrorCodeType const& MacMachCodeType() {
    return mach_code_type;
}
ErrorCodeType const& MacOSStatusCodeType() {
    return osstatus_code_type;
}
ErrorCodeType const& MacPosixCodeType() {
    return posix_code_type;
}
ErrorCodeType const& MacURLCodeType() {
    return url_code_type;
}

void MacDomainErrorCodeType::AppendStringifiedCode(i64 code, DynamicArray<char>& out) const {
    char text[512];
    usize const n = Platform::LocalizedDescription(m_domain, code, text, sizeof text);
    out.Append(Span<char const>{text, n});
}

// The NUL is appended and then dropped from the count only; Resize leaves the byte in place, so
// CodeTypeId can hand out name.data() as a C string. For "abc" four bytes are used and size() is
// 3. Appending to name later would overwrite the NUL.
MacUnknownErrorCodeType::MacUnknownErrorCodeType(Span<char const> domain_name)
    : name(GeneralPurposeAllocator::GlobalInstance()) {
    name.Reserve(domain_name.size() + 1);
    name.Append(domain_name);
    name.Append('\0');
    name.Resize(domain_name.size());
}

char const* MacUnknownErrorCodeType::CodeTypeId() const {
    return name.size() ? name.data() : "";
}

void MacUnknownErrorCodeType::AppendStringifiedCode(i64 code, DynamicArray<char>& out) const {
    // "Mac error: " is 11 characters and an i64 takes at most 20, so with the NUL 32 bytes are
    // enough and n is never a cut length.
    char text[48];
    int const n = std::snprintf(text, sizeof text, "Mac error: %lld", (long long)code);
    out.Append(Span<char const>{text, (usize)n});
}

Error ErrorFromNSError(Platform::NSError const* error, char const* extra_debug_info) {
    char const* domain = error && error->domain ? error->domain : "";
    i64 const code = error ? error->code : 0;
    auto const is = [domain](char const* known) { return std::strcmp(domain, known) == 0; };
    if (is(Platform::k_cocoa_domain)) {
        // Translated to the shared codes, so that callers can test for DoesNotExist without
        // knowing the domain: 4 and 260 both end there.
        if (code == 4 || code == 260) return CreateLSError(DoesNotExist, extra_debug_info);
        if (code == -1013) return CreateLSError(AccessDenied, extra_debug_info);
        return {code, &cocoa_code_type, extra_debug_info};
    }
    if (is(Platform::k_posix_domain)) return CreateErrnoError(code, LS_DEBUG_INFO);
    if (is(Platform::k_osstatus_domain)) return {code, &osstatus_code_type, extra_debug_info};
    if (is(Platform::k_mach_domain)) return {code, &mach_code_type, extra_debug_info};
    if (is(Platform::k_url_domain)) {
        if (code == -1013) return CreateLSError(AccessDenied, extra_debug_info);
        return {code, &url_code_type, extra_debug_info};
    }
    // Reached only when no known domain matched, so the known ones never search the list or add a
    // type to it.
    return {code, UnknownTypeFor(FromNullTerminated(domain)), extra_debug_info};
}

} // namespace LS
