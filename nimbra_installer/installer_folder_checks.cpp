#include "installer_folder_checks.h"

#include "core/ls_absolute_path.h"
#include "core/ls_allocators.h"
#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_string.h"
#include "installer_elevated_permissions_mac.h"
#include "platform/authorization.h"
#include "platform/known_folders.h"

namespace {

bool g_uncreated_install_folders[k_component_type_count] = {};

using Text = LS::Span<char const>;

// The next '/'-separated segment of path from i on, repeated '/' passed over; empty at the end.
Text NextSegment(Text path, usize& i) {
    while (i < path.size() && path[i] == '/')
        ++i;
    usize const start = i;
    while (i < path.size() && path[i] != '/')
        ++i;
    return path.SubSpan(start, i - start);
}

// A path the helper reads as it is: absolute, with no "." or ".." segment.
bool IsFullPath(Text path) {
    if (path.empty() || path[0] != '/') return false;
    usize i = 0;
    for (Text s = NextSegment(path, i); !s.empty(); s = NextSegment(path, i))
        if (s == "."_s || s == ".."_s) return false;
    return true;
}

// Whether path is folder or below it, segment by segment (so "//a/" is "/a").
bool IsBelow(Text path, Text folder) {
    usize i = 0, j = 0;
    for (Text f = NextSegment(folder, j); !f.empty(); f = NextSegment(folder, j))
        if (!(NextSegment(path, i) == f)) return false;
    return true;
}

} // namespace

LS::DynamicArray<char> THomeFolder() {
    LS::DynamicArray<char> home(LS::TempAllocator());
    Platform::PathBuffer buffer;
    if (Platform::KnownFolders::HomeFolder(&buffer)) home.Append(Text(buffer.data, buffer.size));
    return home;
}

bool IsInsideHome(Text path) {
    LS::ScopedTempAllocatorUsage scope;
    auto const home = THomeFolder();
    usize i = 0;
    // A home of "/" would hold everything: it holds nothing here.
    return IsFullPath(home) && !NextSegment(home, i).empty() && IsFullPath(path) && IsBelow(path, home);
}

LS::DynamicArray<char> TFolderOnThisComputer(Text folder) {
    LS::DynamicArray<char> on_disk(folder, LS::TempAllocator());
    // A sandboxed helper installs below its own root, and reads "/Library/..." as below it.
    char root_text[Platform::k_max_path];
    if (!Platform::HelperRootFolder(root_text, sizeof root_text)) return on_disk;
    Text const root = LS::FromNullTerminated(root_text);
    usize i = 0;
    if (!NextSegment(root, i).empty() && IsBelow(folder, k_all_users_install_root) &&
        !IsBelow(folder, root)) {
        on_disk.Clear();
        on_disk.Append(root);
        on_disk.Append(folder);
    }
    return on_disk;
}

InstallFolderFault CheckInstallFolder(Text folder, bool must_exist) {
    LS::ScopedTempAllocatorUsage scope;
    if (!IsFullPath(folder)) return InstallFolderFault::NotAFullPath;
    char root_text[Platform::k_max_path];
    Text const root =
        Platform::HelperRootFolder(root_text, sizeof root_text) ? LS::FromNullTerminated(root_text) : "/"_s;
    LS::DynamicArray<char> const on_disk = TFolderOnThisComputer(folder);
    LS::DynamicArray<char> sandbox_install_root(LS::TempAllocator());
    usize i = 0;
    if (!NextSegment(root, i).empty()) {
        sandbox_install_root.Append(root);
        sandbox_install_root.Append(k_all_users_install_root);
    }
    bool const in_roots = IsBelow(folder, k_all_users_install_root) ||
                          (!sandbox_install_root.empty() && IsBelow(folder, sandbox_install_root)) ||
                          IsInsideHome(folder);
    if (!in_roots) return InstallFolderFault::OutsideTheRoots;
    if (must_exist) {
        auto type = LS::GetFileType(LS::AbsolutePath::FromKnownAbsolute(on_disk));
        if (type.HasError() || type.Value() != LS::FileType::Directory) return InstallFolderFault::Missing;
    }
    return InstallFolderFault::None;
}

void MarkInstallFolderUncreated(ComponentType type) {
    g_uncreated_install_folders[static_cast<usize>(type)] = true;
}

LS::DynamicArray<char> TCreateInstallFolderIfNeeded(Component const& component) {
    LS::DynamicArray<char> error(LS::TempAllocator());
    usize const type = static_cast<usize>(component.type);
    auto const& folder = g_install_paths[type];
    if (!g_uncreated_install_folders[type] || !folder) return error;
    if (auto failed = ElevatedPermissions::CreateDirectory(*folder)) {
        LS::FormatAppend(error,
                         "Failed to create the folder \"{}\", for the component \"{}\", for reason: {}."_s,
                         LS::TEscapedText(folder->Text()), component.TName(), *failed);
        return error;
    }
    g_uncreated_install_folders[type] = false;
    return error;
}
