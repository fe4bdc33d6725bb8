#pragma once
// The system's name, the clipboard, a fingerprint of this computer, and opening folders and URLs.
#include "core/ls_dynamic_array.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS {

// The running system's display name, for example "Debian GNU/Linux 12 (bookworm)".
DynamicArray<char> OperatingSystemName();
// How this system's user interface names its file browser.
Span<char const> GetFileBrowserAppName();

// ClipboardUnavailable when the clipboard holds no text or the desktop offers no clipboard.
Outcome<DynamicArray<char>> GetClipboardText();
Outcome<void> SetClipboardText(Span<char const> text);

constexpr usize k_device_fingerprint_block_size = 64;
// The hashed block: six hardware values (8 bytes each, little-endian) and the 16-byte host id.
void FillDeviceFingerprintBlock(u8 (&block)[k_device_fingerprint_block_size]);
// The same computer gives the same number on every run; 0, with an error logged, when nothing
// about it could be read.
u32 DeviceFingerprint();

// Both return at once. Whether the desktop could open it is not reported; only when no opener
// could be started (none is installed) OpenUrlInBrowser returns false.
void OpenFolderInFileBrowser(Span<char const> path); // shows the folder that contains path
bool OpenUrlInBrowser(Span<char const> url);

} // namespace LS
