#include <cstdlib>
#include <cstring>

#include "core/ls_errors.h"
#include "core/ls_file.h"
#include "core/ls_format.h"
#include "core/ls_operating_system.h"
#include "core/ls_string.h"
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

namespace {

struct ClipboardTool {
    char const* const* read;
    char const* const* write;
    bool wayland;
};

char const* const k_wl_paste[] = {"wl-paste", "--no-newline", nullptr};
char const* const k_wl_copy[] = {"wl-copy", nullptr};
char const* const k_xclip_out[] = {"xclip", "-selection", "clipboard", "-out", nullptr};
char const* const k_xclip_in[] = {"xclip", "-selection", "clipboard", "-in", nullptr};
char const* const k_xsel_out[] = {"xsel", "--clipboard", "--output", nullptr};
char const* const k_xsel_in[] = {"xsel", "--clipboard", "--input", nullptr};

ClipboardTool const k_clipboard_tools[] = {
    {k_wl_paste, k_wl_copy, true},
    {k_xclip_out, k_xclip_in, false},
    {k_xsel_out, k_xsel_in, false},
};

constexpr u32 k_clipboard_timeout_ms = 5000;

bool ToolApplies(ClipboardTool const& tool) {
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    return !tool.wayland || (wayland && *wayland);
}

void AppendOutput(void* context, char const* data, usize size) {
    static_cast<DynamicArray<char>*>(context)->Append(Span<char const>{data, size});
}

} // namespace

Outcome<DynamicArray<char>> GetClipboardText() {
    for (auto const& tool : k_clipboard_tools) {
        if (!ToolApplies(tool)) continue;
        DynamicArray<char> text(DefaultAllocator());
        int status = Platform::RunProgram(tool.read, nullptr, 0, AppendOutput, &text, k_clipboard_timeout_ms);
        if (status == Platform::k_run_not_started) continue;
        if (status != 0) return CreateLSError(ClipboardUnavailable, LS_DEBUG_INFO);
        return text;
    }
    return CreateLSError(ClipboardUnavailable, LS_DEBUG_INFO);
}

Outcome<void> SetClipboardText(Span<char const> text) {
    for (auto const& tool : k_clipboard_tools) {
        if (!ToolApplies(tool)) continue;
        int status = Platform::RunProgram(tool.write, text.data(), text.size(), nullptr, nullptr,
                                          k_clipboard_timeout_ms);
        if (status == Platform::k_run_not_started) continue;
        if (status != 0) return CreateLSError(ClipboardUnavailable, LS_DEBUG_INFO);
        return k_success;
    }
    return CreateLSError(ClipboardUnavailable, LS_DEBUG_INFO);
}

void FillDeviceFingerprintBlock(u8 (&block)[k_device_fingerprint_block_size]) {
    Platform::HardwareValues const v = Platform::ReadHardwareValues();
    u64 const values[] = {v.cache_line_size, v.l1_data_cache, v.l1_instruction_cache,
                          v.l2_cache,        v.l3_cache,      v.cpu_frequency_max};
    static_assert(sizeof(values) == 48);
    std::memcpy(block, values, sizeof(values)); // the machine's byte order, little-endian here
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
    if (all_zero) {
        LogError("{} no device fingerprint could be created"_s, "DeviceFingerprint");
        return 0;
    }
    return HashDJB(Span<char const>{reinterpret_cast<char const*>(block), sizeof(block)});
}

static void OpenWithDesktop(Span<char const> target) {
    ScopedTempAllocatorUsage temp_scope;
    char const* const argv[] = {"xdg-open", TNullTerminated(target), nullptr};
    Platform::SpawnDetached(argv);
}

void OpenFolderInFileBrowser(Span<char const> path) {
    // The folder that contains path: drop its last component (a trailing '/' does not count).
    usize end = path.size();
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

void OpenUrlInBrowser(Span<char const> url) {
    OpenWithDesktop(url);
}

} // namespace LS
