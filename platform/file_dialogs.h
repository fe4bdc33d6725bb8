#pragma once
// File and folder choosers, shown by the desktop's dialog program (zenity) so that no toolkit is
// linked here. They do not block: the answer arrives on a thread of their own.
#include "core/ls_types.h"

namespace Platform {

// The program that shows the dialogs, for messages about it.
inline constexpr char k_file_dialog_program[] = "zenity";

enum class FileDialogKind { SaveFile, OpenFile, OpenFolder };

enum class FileDialogResult {
    Chosen,      // path holds the choice
    Cancelled,   // closed without a choice
    Unavailable, // no dialog program could be started
};

// path is null unless Chosen; it lives only for the call.
using FileDialogDone = void (*)(void* context, FileDialogResult result, char const* path);

// Copies the texts; done is called exactly once, on a background thread.
void ShowFileDialogAsync(FileDialogKind kind, char const* title, char const* start_folder,
                         FileDialogDone done, void* context);

} // namespace Platform
