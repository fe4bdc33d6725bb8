#pragma once
// The desktop's clipboard text, through its clipboard program: wl-paste/wl-copy under Wayland,
// else xclip or xsel. Each call waits at most a few seconds for the program.
#include "core/ls_types.h"
#include "platform/launch.h"

namespace Platform {

// The clipboard's text goes to sink in pieces. False when no clipboard program is present or
// the clipboard holds no text.
bool ReadClipboardText(OutputSink sink, void* context);
// False when no clipboard program is present or it refused the text.
bool WriteClipboardText(char const* text, usize size);

} // namespace Platform
