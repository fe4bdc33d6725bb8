/*
 * Moves clipboard text by running a command-line program, with the text on its input or output.
 * Both public calls go through WithFirstTool, which walks k_tools in order and moves on when an
 * entry does not apply or its program could not be started. No state is kept between calls, so the
 * search is made anew each time.
 */
#include "platform/clipboard.h"

#include <cstdlib>

namespace Platform {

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

ClipboardTool const k_tools[] = {
    {k_wl_paste, k_wl_copy, true},
    {k_xclip_out, k_xclip_in, false},
    {k_xsel_out, k_xsel_in, false},
};

// A clipboard owner that does not answer must not hang the caller.
constexpr u32 k_timeout_ms = 5000;

bool ToolApplies(ClipboardTool const& tool) {
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset. The X11 tools apply in either case, so they remain
    // the fallback under Wayland.
    return !tool.wayland || (wayland && *wayland);
}

// The first tool present does the work; its status is the answer.
template <typename Run> bool WithFirstTool(Run run) {
    for (auto const& tool : k_tools) {
        if (!ToolApplies(tool)) continue;
        int status = run(tool);
        if (status == k_run_not_started) continue;
        // A tool that started but failed ends the search, and later ones are not tried.
        return status == 0;
    }
    return false;
}

} // namespace

bool ReadClipboardText(OutputSink sink, void* context) {
    return WithFirstTool([&](ClipboardTool const& tool) {
        return RunProgram(tool.read, nullptr, 0, sink, context, k_timeout_ms);
    });
}

bool WriteClipboardText(char const* text, usize size) {
    return WithFirstTool([&](ClipboardTool const& tool) {
        return RunProgram(tool.write, text, size, nullptr, nullptr, k_timeout_ms);
    });
}

} // namespace Platform
