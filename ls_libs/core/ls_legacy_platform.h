#pragma once
// Older file dialogs, kept with the standard library's types of the code that calls them.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace LS::Legacy {

// Receives the chosen path; called only when the user made a choice, on a background thread.
using FileDialogCallback = std::function<void(std::string)>;
// {description, pattern} pairs; accepted, not applied.
using FileDialogFilters = std::vector<std::pair<std::string, std::string>>;

// Each shows its dialog and returns at once. The save and open-file dialogs start in the folder
// of default_path (Legacy::Directory), the folder dialog in default_folder.
void SaveFileDialogAsync(std::string_view title, std::string_view default_path,
                         FileDialogFilters const& filters, FileDialogCallback callback);
void OpenFileDialogAsync(std::string_view title, std::string_view default_path,
                         FileDialogFilters const& filters, FileDialogCallback callback);
void OpenFolderDialogAsync(std::string_view title, std::string_view default_folder,
                           FileDialogCallback callback);

} // namespace LS::Legacy
