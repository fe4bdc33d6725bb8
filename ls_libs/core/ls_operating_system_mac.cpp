// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
#include <cstring>

#include "core/ls_errors.h"
#include "core/ls_file.h"
#include "core/ls_format.h"
#include "core/ls_operating_system.h"
#include "core/ls_string.h"
#include "platform/clipboard.h"
#include "platform/launch.h"
#include "platform/system_info.h"

namespace LS {

DynamicArray<char> OperatingSystemName() {
    char name[256];
    usize n = Platform::OperatingSystemPrettyName(name, sizeof(name));
    return DynamicArray<char>(Span<char const>{name, n}, DefaultAllocator());
}

Span<char const> GetFileBrowserAppName() {
    return "File Manager"_s;
}

// The context is the array that GetClipboardText passes along; appending lets the text arrive in
// pieces of any size.
static void AppendOutput(void* context, char const* data, usize size) {
    static_cast<DynamicArray<char>*>(context)->Append(Span<char const>{data, size});
}

Outcome<DynamicArray<char>> GetClipboardText() {
    DynamicArray<char> text(DefaultAllocator());
    if (!Platform::ReadClipboardText(AppendOutput, &text))
        return CreateLSError(ClipboardUnavailable, LS_DEBUG_INFO);
    return text;
}

Outcome<void> SetClipboardText(Span<char const> text) {
    if (!Platform::WriteClipboardText(text.data(), text.size()))
        return CreateLSError(ClipboardUnavailable, LS_DEBUG_INFO);
    return k_success;
}

void FillDeviceFingerprintBlock(u8 (&block)[k_device_fingerprint_block_size]) {
    Platform::HardwareValues const v = Platform::ReadHardwareValues();
    u64 const values[] = {v.cache_line_size, v.l1_data_cache, v.l1_instruction_cache,
                          v.l2_cache,        v.l3_cache,      v.cpu_frequency_max};
    static_assert(sizeof(values) == 48);
    // The six values fill bytes 0 to 47 and the host id bytes 48 to 63. Their order and width are
    // part of the hash input, so changing either changes the fingerprint.
    std::memcpy(block, values, sizeof(values)); // the machine's byte order, little-endian here
    // Zeroed first, so an id that is not filled in adds zeros rather than leftover stack bytes,
    // which would differ between runs.
    u8 host_id[16] = {};
    Platform::ReadHostId(host_id);
    std::memcpy(block + 48, host_id, sizeof(host_id));
}

u32 DeviceFingerprint() {
    u8 block[k_device_fingerprint_block_size];
    FillDeviceFingerprintBlock(block);
    bool all_zero = true;
    for (u8 b : block)
        all_zero = all_zero && b == 0;
    // One non-zero byte anywhere is enough to go on; values that are zero are hashed along with
    // the rest.
    if (all_zero) {
        LogError("{} no device fingerprint could be created"_s, "DeviceFingerprint");
        return 0;
    }
    return HashDJB(Span<char const>{reinterpret_cast<char const*>(block), sizeof(block)});
}

static bool OpenWithDesktop(Span<char const> target) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_target = TSystemPath(target);
    return c_target.HasValue() && Platform::OpenWithDesktop(c_target.Value());
}

void OpenFolderInFileBrowser(Span<char const> path) {
    // The folder that contains path: drop its last component (a trailing '/' does not count).
    usize end = path.size();
    // The three loops turn /a/b/ into /a/b, then /a/, then /a. Stopping at 1 in the first and last
    // keeps the root: both /a and / give /.
    while (end > 1 && path[end - 1] == '/')
        --end;
    while (end > 0 && path[end - 1] != '/')
        --end;
    while (end > 1 && path[end - 1] == '/')
        --end;
    if (end == 0) {
        // A relative path with one component: its folder is the working folder.
        OpenWithDesktop("."_s);
        return;
    }
    OpenWithDesktop(path.SubSpan(0, end));
}

bool OpenUrlInBrowser(Span<char const> url) {
    return OpenWithDesktop(url);
}

} // namespace LS
