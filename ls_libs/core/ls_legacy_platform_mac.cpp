// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
#include "core/ls_legacy_platform.h"

#include "core/ls_format.h"
#include "core/ls_string.h"
#include "platform/file_dialogs.h"

namespace LS::Legacy {

namespace {

void DialogDone(void* context, Platform::FileDialogResult result, char const* path) {
    auto* callback = static_cast<FileDialogCallback*>(context);
    if (result == Platform::FileDialogResult::Chosen)
        (*callback)(std::string(path));
    else if (result == Platform::FileDialogResult::Unavailable)
        LogError("No file dialog could be shown: the program {} could not be started"_s,
                 Platform::k_file_dialog_program);
    // Reached for every result, including those that neither run the callback nor log. The context
    // is gone afterwards, so this must run just once per dialog.
    delete callback;
}

void Show(Platform::FileDialogKind kind, std::string_view title, std::string_view folder,
          FileDialogCallback&& callback) {
    // The copies give null-terminated text, which a string_view does not promise; they live only
    // until this call returns.
    Platform::ShowFileDialogAsync(kind, std::string(title).c_str(), std::string(folder).c_str(), DialogDone,
                                  new FileDialogCallback(std::move(callback)));
}

} // namespace

void SaveFileDialogAsync(std::string_view title, std::string_view default_path, FileDialogFilters const&,
                         FileDialogCallback callback) {
    Show(Platform::FileDialogKind::SaveFile, title, Directory(default_path), std::move(callback));
}

void OpenFileDialogAsync(std::string_view title, std::string_view default_path, FileDialogFilters const&,
                         FileDialogCallback callback) {
    Show(Platform::FileDialogKind::OpenFile, title, Directory(default_path), std::move(callback));
}

void OpenFolderDialogAsync(std::string_view title, std::string_view default_folder,
                           FileDialogCallback callback) {
    Show(Platform::FileDialogKind::OpenFolder, title, default_folder, std::move(callback));
}

} // namespace LS::Legacy
