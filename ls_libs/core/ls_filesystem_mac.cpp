// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
#include "core/ls_errors.h"
#include "core/ls_errors_mac.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_path.h"
#include "platform/file_manager.h"
#include "platform/known_folders.h"

namespace LS {

namespace FM = Platform::FileManager;

namespace {

// The span points into the buffer and owns nothing, so the PathBuffer must outlive it.
Span<char const> ToSpan(Platform::PathBuffer const& path) {
    return {path.data, path.size};
}

} // namespace

// Builds an owned absolute path by way of the platform's file URL conversion. Empty text is
// refused first, as InvalidArguments, so a caller can tell it from a conversion that failed.
Outcome<DynamicAbsolutePath> ConvertToAbsolutePath(Span<char const> text) {
    if (text.size() == 0)
        return CreateLSError(InvalidArguments, LS_DEBUG_INFO_NOTE("ConvertToAbsolutePath path is empty"));
    Platform::PathBuffer absolute;
    if (!FM::AbsoluteFileUrlPath(text.data(), text.size(), &absolute))
        return ErrorFromNSError(nullptr, LS_DEBUG_INFO);
    // A conversion that succeeds but gives no text counts as a failure, so an empty path never
    // reaches CreateUnchecked.
    if (absolute.size == 0) return ErrorFromNSError(nullptr, LS_DEBUG_INFO);
    return DynamicAbsolutePath::CreateUnchecked(ToSpan(absolute), DefaultAllocator());
}

// The file manager's failures are errno values; each error names the call site here, which
// ErrorFromNSError would replace with its own for the POSIX domain.
Outcome<void> MoveFile(AbsolutePath from, AbsolutePath to, ExistingDestinationHandling handling) {
    // Both C paths live in the temporary allocator, so the scope is opened before them and lasts
    // until the platform calls are done.
    ScopedTempAllocatorUsage temp_scope;
    auto const c_from = TSystemPath(from);
    if (c_from.HasError()) return c_from.GetError();
    auto const c_to = TSystemPath(to);
    if (c_to.HasError()) return c_to.GetError();
    Platform::NSError error{};
    // Anything at the destination counts, a dangling link included: a move onto it would fail.
    if (handling != ExistingDestinationHandling::Fail && FM::ItemExists(c_to.Value())) {
        // Skip reports success although nothing moved: the source stays at its old path, and the
        // result does not say which of the two happened.
        if (handling == ExistingDestinationHandling::Skip) return k_success;
        // A failed removal of the destination and a failed move come back in the same error value.
        // The flag tells them apart, and the note "remove" marks the first.
        bool removal_failed = false;
        if (FM::ReplaceItem(c_from.Value(), c_to.Value(), &error, &removal_failed)) return k_success;
        if (removal_failed) return CreateErrnoError(error.code, LS_DEBUG_INFO_NOTE("remove"));
        return CreateErrnoError(error.code, LS_DEBUG_INFO);
    }
    // Reached when the destination is free, or with Fail, for which no check was made above. An
    // occupied destination then shows up as MoveItem's errno, not as AlreadyExists.
    if (!FM::MoveItem(c_from.Value(), c_to.Value(), &error))
        return CreateErrnoError(error.code, LS_DEBUG_INFO);
    return k_success;
}

// Unlike MoveFile, this decides the Fail case itself before the platform call and gives
// AlreadyExists. Overwrite makes no check here and leaves an existing destination to CopyItem.
Outcome<void> CopyFile(AbsolutePath from, AbsolutePath to, ExistingDestinationHandling handling) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_from = TSystemPath(from);
    if (c_from.HasError()) return c_from.GetError();
    auto const c_to = TSystemPath(to);
    if (c_to.HasError()) return c_to.GetError();
    if (handling != ExistingDestinationHandling::Overwrite && FM::ItemExists(c_to.Value())) {
        if (handling == ExistingDestinationHandling::Skip) return k_success;
        return CreateLSError(AlreadyExists, LS_DEBUG_INFO);
    }
    Platform::NSError error{};
    if (!FM::CopyItem(c_from.Value(), c_to.Value(), &error))
        return CreateErrnoError(error.code, LS_DEBUG_INFO);
    return k_success;
}

Outcome<void> DeleteDirectory(AbsolutePath path) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    Platform::NSError error{};
    if (!FM::RemoveItem(c_path.Value(), &error)) return CreateErrnoError(error.code, LS_DEBUG_INFO);
    return k_success;
}

Outcome<void> DeleteEmptyDirectory(AbsolutePath path) {
    return DeleteDirectory(path);
}

// GetFileType answers File for whatever is not a directory, so a socket or a pipe goes to
// DeleteFile. If the lookup fails, its error is returned and no deletion is tried.
Outcome<void> DeleteAny(AbsolutePath path) {
    auto type = GetFileType(path);
    if (type.HasError()) return type.GetError();
    return type.Value() == FileType::File ? DeleteFile(path) : DeleteDirectory(path);
}

// Succeeds only when the item has the wanted type. On a mismatch the error names what is there,
// not what was asked for: wanting a Directory where a regular file lies gives AlreadyAFile.
Outcome<void> FileExistsAsType(FileType type, AbsolutePath path) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    Platform::NSError error{};
    FM::ItemType item;
    if (!FM::TypeOfItem(c_path.Value(), &item, &error))
        return CreateErrnoError(error.code, LS_DEBUG_INFO_NOTE("attributesOfItemAtPath"));
    if (item == FM::ItemType::RegularFile) {
        if (type == FileType::File) return k_success;
        return CreateLSError(AlreadyAFile, LS_DEBUG_INFO);
    }
    if (item == FM::ItemType::Directory) {
        if (type == FileType::Directory) return k_success;
        return CreateLSError(AlreadyAFolder, LS_DEBUG_INFO);
    }
    // An item that is neither a regular file nor a directory matches neither type, so it ends here
    // whichever one was asked for.
    return CreateLSError(UnknownFileType, LS_DEBUG_INFO);
}

Outcome<void> FileIsDirectory(AbsolutePath path) {
    return FileExistsAsType(FileType::Directory, path);
}

Outcome<bool> CreateDirectory(AbsolutePath path) {
    // Any error here, not just a missing folder, falls through to the creation attempt. A path
    // with a NUL or one taken by a file is therefore reported by the steps below, and this first
    // error is dropped.
    if (!FileIsDirectory(path).HasError()) return false;
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    Platform::NSError error{};
    if (!FM::CreateDirectoryWithParents(c_path.Value(), &error))
        return CreateErrnoError(error.code, LS_DEBUG_INFO);
    return true;
}

Outcome<DynamicAbsolutePath> TemporaryDirectory() {
    Platform::PathBuffer folder;
    FM::TemporaryDirectory(&folder);
    return ConvertToAbsolutePath(ToSpan(folder));
}

namespace {

// Gives the starting folder only. For LegacyPluginSettings that is Music, and KnownDirectory
// appends the rest. The two all-users kinds must be handled before this call, since the default
// would send them to the user's own folder.
Platform::KnownFolders::UserFolder UserFolderOf(KnownDirectories kind) {
    using Platform::KnownFolders::UserFolder;
    switch (kind) {
    case KnownDirectories::Documents:
        return UserFolder::Documents;
    case KnownDirectories::LegacyPluginSettings:
        return UserFolder::Music;
    case KnownDirectories::Downloads:
        return UserFolder::Downloads;
    default:
        return UserFolder::ApplicationSupport;
    }
}

// Serves both all-users kinds, which therefore share one folder: "Application Support" under the
// library root, plus the sub-path.
Outcome<DynamicAbsolutePath> AllUsersDirectory(Span<char const> sub_path) {
    Platform::PathBuffer root;
    Platform::KnownFolders::AllUsersLibraryRoot(&root);
    auto base = Path::Join(DefaultAllocator(), PathFormat::Unix,
                           AbsolutePath::FromKnownAbsolute(ToSpan(root)), "Application Support"_s);
    auto path = Path::Join(DefaultAllocator(), PathFormat::Unix, base, sub_path);
    auto created = CreateDirectory(path);
    if (created.HasError()) return created.GetError();
    // Only a folder of the caller's own is opened to everybody, never the shared base itself.
    if (path.size() == base.size()) return path;
    // The mode is set on each call with a sub-path, whether or not CreateDirectory had to make the
    // folder. Octal 01777 lets everybody read, write and enter, while the sticky bit keeps users
    // from deleting each other's files. A failure is only logged, because the folder exists by now
    // and its path is still a valid answer.
    ScopedTempAllocatorUsage temp_scope;
    Platform::NSError error{};
    // The path was checked for a NUL when the folder was created.
    if (!FM::SetPosixPermissions(TNullTerminated(path), 01777, &error))
        LogError("chmod failed for {}, {}"_s, path, CreateErrnoError(error.code, LS_DEBUG_INFO));
    return path;
}

} // namespace

Outcome<DynamicAbsolutePath> KnownDirectory(KnownDirectories kind, Span<char const> sub_path) {
    if (kind == KnownDirectories::AllUsersApplicationSupport || kind == KnownDirectories::AllUsersSettings)
        return AllUsersDirectory(sub_path);

    Platform::PathBuffer folder;
    Platform::NSError error{};
    if (!Platform::KnownFolders::UserFolderPath(UserFolderOf(kind), &folder, &error))
        return CreateErrnoError(error.code, LS_DEBUG_INFO);
    // The parts are joined as plain text and become a path only at the Create below, so the check
    // covers the whole result, sub-path included. With Music at /Users/me/Music and sub-path "X",
    // LegacyPluginSettings gives /Users/me/Music/Audio Music Apps/Plug-In Settings/X.
    DynamicArray<char> text(ToSpan(folder), DefaultAllocator());
    if (kind == KnownDirectories::LegacyPluginSettings)
        Path::JoinAppend(PathFormat::Unix, text, "Audio Music Apps/Plug-In Settings"_s);
    if (sub_path.size()) Path::JoinAppend(PathFormat::Unix, text, sub_path);
    auto path = DynamicAbsolutePath::Create(std::move(text));
    if (path.HasError()) return path.GetError();
    // Whether the folder was new or already there makes no difference here; only an error stops
    // the path from being returned.
    auto created = CreateDirectory(path.Value());
    if (created.HasError()) return created.GetError();
    return path;
}

// Neither argument affects the answer, and the folder is not created or looked for, so a caller
// cannot assume that it exists.
DynamicAbsolutePath BestDirectoryForVST(int, Span<char const>) {
    return DynamicAbsolutePath::CreateUnchecked("/Library/Audio/Plug-ins/VST"_s, DefaultAllocator());
}

Outcome<DynamicArray<char>> NameOfRunningExecutableOrLibrary() {
    // The executable is its own bundle, so its name is the bundle's.
    Platform::PathBuffer executable;
    if (!FM::ExecutablePath(&executable, nullptr)) return CreateLSError(CannotFindExePath, LS_DEBUG_INFO);
    // The name is copied because the span from Filename points into the local buffer. For
    // /usr/bin/tool the result is "tool".
    return DynamicArray<char>(Path::Filename(ToSpan(executable)), DefaultAllocator());
}

} // namespace LS
