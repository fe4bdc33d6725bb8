#include "installer_unzip.h"

#include "core/ls_allocators.h"
#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_path.h"
#include "installer_download_names.h"
#include "installer_shared_state.h"
#include "platform/file_manager.h"
#include "platform/zip_reader.h"

namespace {

constexpr usize k_arena_size = 409600;
constexpr usize k_first_entry_capacity = 12288;

bool HasDotDotSegment(LS::Span<char const> name) {
    usize start = 0;
    for (usize i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
}

LS::Outcome<u64> FileSize(LS::Span<char const> path) {
    auto file = LS::CreateOpenFile(path, "rb");
    if (file.HasError()) return file.GetError();
    return file.Value().GetFileSize();
}

void AppendZipError(LS::DynamicArray<char>& error, Platform::ZipArchive& archive) {
    LS::FormatAppend(error, "{}"_s, Platform::ZipErrorString(Platform::ZipTakeLastError(archive)));
}

} // namespace

bool IsZipArchiveUrl(LS::Span<char const> url) {
    for (usize i = 0; i < url.size(); ++i) {
        if (url[i] == '?') {
            url = url.SubSpan(0, i);
            break;
        }
    }
    LS::Span<char const> const segment = LS::Path::Filename(url);
    usize const dot = ComponentDisplayName(segment).size(); // the segment up to its first '.'
    return dot + 4 == segment.size() && segment[dot] == '.' && segment[dot + 1] == 'z' &&
           segment[dot + 2] == 'i' && segment[dot + 3] == 'p';
}

LS::Span<char const> UnpackingFolderOf(LS::Span<char const> download_path) {
    LS::Span<char const> const stem = ComponentDisplayName(download_path);
    return download_path.SubSpan(0, static_cast<usize>(stem.data() - download_path.data()) + stem.size());
}

bool UnpackComponentArchive(Component& component, LS::DynamicArray<char>& error) {
    LS::ArenaAllocator arena(LS::PageAllocator::GlobalInstance(), k_arena_size);
    LS::Span<char const> const download = component.download_path.Text();

    if (auto size = FileSize(download); size.HasValue() && !Platform::ZipFitsInMemory(size.Value())) {
        LS::FormatAppend(error,
                         "Failed to read the zip file \"{}\": it is too large to unpack on this computer."_s,
                         download);
        return false;
    }
    auto bytes = LS::ReadEntireFile(download, "rb", arena);
    if (bytes.HasError()) {
        LS::FormatAppend(error, "Failed to read the zip file \"{}\": {}"_s, download, bytes.GetError());
        return false;
    }

    Platform::ZipArchive archive;
    if (!Platform::ZipOpenFromMemory(archive, bytes.Value().data(), bytes.Value().size())) {
        LS::FormatAppend(error,
                         "There is an error with the zip file for {}. The installer could not start "
                         "decompressing the file: "_s,
                         component.TName());
        AppendZipError(error, archive);
        return false;
    }
    struct CloseArchive {
        Platform::ZipArchive& archive;
        ~CloseArchive() { Platform::ZipClose(archive); }
    } close_archive{archive};

    LS::DynamicArray<u8> entry(arena);
    entry.Reserve(k_first_entry_capacity);

    // The folder must be new: the helper moves all of it into place and the clean-up deletes it.
    LS::Span<char const> const folder = UnpackingFolderOf(download);
    auto const folder_path = LS::AbsolutePath::Create(folder, LS::PathFormat::Unix);
    bool const is_downloads_folder = folder.size() == 0 || folder[folder.size() - 1] == '/';
    if (!folder_path || is_downloads_folder ||
        Platform::FileManager::ItemExists(LS::TNullTerminated(folder))) {
        AppendUnpackingFolderTaken(error, component.TName(), folder);
        return false;
    }
    component.extract_path.Clear();
    component.extract_path.Append(folder);

    u64 const count = Platform::ZipEntryCount(archive);
    for (u64 index = 0; index < count; ++index) {
        LS::ScopedTempAllocatorUsage temp_scope;
        Platform::ZipEntryInfo info;
        if (!Platform::ZipEntryStat(archive, index, info)) {
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The installer failed to extract "
                             "file information, index {}: "_s,
                             component.TName(), index);
            AppendZipError(error, archive);
            return false;
        }
        LS::Span<char const> const name{info.name, info.name_size};
        if (HasDotDotSegment(name)) {
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The entry \"{}\", index {}, "
                             "would be written outside its folder."_s,
                             component.TName(), name, index);
            return false;
        }

        entry.Reserve(info.uncompressed_size);
        entry.m_data.m_size = info.uncompressed_size;
        if (!Platform::ZipExtractToBuffer(archive, index, entry.data(), entry.size())) {
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The installer failed to extract "
                             "file data, index {}: "_s,
                             component.TName(), index);
            AppendZipError(error, archive);
            return false;
        }

        LS::DynamicAbsolutePath const path =
            LS::Path::Join(LS::TempAllocator(), LS::PathFormat::Unix, component.extract_path, name);
        LS::Span<char const> const entry_folder = LS::Path::Directory(path.Text(), LS::PathFormat::Unix);
        if (auto made = LS::CreateDirectory(LS::AbsolutePath::FromKnownAbsolute(entry_folder));
            made.HasError()) {
            LS::FormatAppend(error, "Failed to create folder \"{}\": {}"_s, entry_folder, made.GetError());
            return false;
        }
        if (info.is_directory) continue;

        auto file = LS::CreateOpenFile(path.Text(), "wb");
        if (file.HasError()) {
            LS::FormatAppend(error, "Failed to write file \"{}\": {}"_s, path.Text(), file.GetError());
            return false;
        }
        if (entry.size() != 0) {
            if (auto written = file.Value().Write(entry.data(), entry.size()); written.HasError()) {
                LS::FormatAppend(error, "Failed to write file \"{}\": {}"_s, path.Text(), written.GetError());
                return false;
            }
        }
        if (auto closed = file.Value().Close(); closed.HasError()) {
            LS::FormatAppend(error, "Failed to write file \"{}\": {}"_s, path.Text(), closed.GetError());
            return false;
        }
    }
    return true;
}
