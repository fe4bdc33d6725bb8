#include "installer_unzip.h"

#include <algorithm>

#include "core/ls_allocators.h"
#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_path.h"
#include "core/ls_string.h"
#include "installer_download_names.h"
#include "installer_left_behind.h"
#include "installer_shared_state.h"
#include "platform/file_manager.h"
#include "platform/file_system_facts.h"
#include "platform/zip_reader.h"

namespace {

constexpr usize k_arena_size = 409600;
// Every entry passes through this one buffer, whatever its size. 256 KiB writes fastest: 1 MiB
// pieces cost the kernel more system time per byte written, 64 KiB more calls (the unpacking
// benchmark builds the step with the other sizes beside it).
#ifndef NIMBRA_UNPACK_PIECE_SIZE
#define NIMBRA_UNPACK_PIECE_SIZE (256 << 10)
#endif
constexpr usize k_piece_size = NIMBRA_UNPACK_PIECE_SIZE;
// Names and paths from an archive are quoted at most this long in an error text.
constexpr usize k_most_quoted = 300;

// Compares whole segments, so "a/../b" is refused but "a..b/c" is not. The loop runs one step past
// the last character so that a final segment without a '/' after it, as in "a/..", is tested too.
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

// "", "/", ".", "./" and the like join to the unpacking folder itself.
bool NamesTheFolderItself(LS::Span<char const> name) {
    for (char c : name)
        if (c != '/' && c != '.') return false;
    for (usize i = 0; i + 1 < name.size(); ++i)
        if (name[i] == '.' && name[i + 1] == '.') return false; // a ".." segment, refused as such
    return true;
}

// The text as it may be quoted: cut at a character's start with "..." when it is too long, and
// escaped as all outside text is.
LS::DynamicArray<char> Quotable(LS::Span<char const> text) {
    LS::DynamicArray<char> out(LS::TempAllocator());
    if (text.size() <= k_most_quoted) {
        LS::AppendEscapedText(out, text);
        return out;
    }
    usize cut = k_most_quoted - 3;
    while (cut > 0 && (u8(text[cut]) & 0xC0) == 0x80)
        --cut;
    LS::AppendEscapedText(out, text.SubSpan(0, cut));
    out.Append("..."_s);
    return out;
}

// Completes a message that ends in ": " with the archive's own error. Call it right after the
// failing call, while that error is still the last one.
void AppendZipError(LS::DynamicArray<char>& error, Platform::ZipArchive& archive) {
    LS::FormatAppend(error, "{}"_s, Platform::ZipErrorString(Platform::ZipTakeLastError(archive)));
}

void AppendDataError(LS::DynamicArray<char>& error, Component const& component, u64 index,
                     Platform::ZipArchive& archive) {
    LS::FormatAppend(error,
                     "There is an error with the zip file for {}. The installer failed to extract file data, "
                     "index {}: "_s,
                     component.TName(), index);
    AppendZipError(error, archive);
}

// What unpacking every entry takes on the disk: each file rounded up to whole blocks, and one
// block per folder. Entries whose information cannot be read are left to the unpacking, which
// reports them at their index. A name that occurs twice fails here, before anything is written.
bool NeededBytes(Platform::ZipArchive& archive, u64 count, u64 block, u64& needed,
                 LS::Span<char const>& twice) {
    needed = 0;
    for (u64 index = 0; index < count; ++index) {
        Platform::ZipEntryInfo info;
        if (!Platform::ZipEntryStat(archive, index, info)) {
            (void)Platform::ZipTakeLastError(archive);
            continue;
        }
        if (info.duplicate) {
            twice = {info.name, info.name_size};
            return false;
        }
        u64 const size = info.is_directory ? block : (info.uncompressed_size + block - 1) / block * block;
        needed = size > ~needed ? ~0ull : needed + size;
    }
    return true;
}

// Where an entry lands inside the unpacking folder, as the file system takes its name: no
// leading, doubled or trailing '/', no "." segments. Plain names are viewed where they stand;
// others are copied into the arena.
LS::Span<char const> PlaceOf(LS::Span<char const> name, LS::Allocator& arena) {
    usize begin = 0, end = name.size();
    while (begin < end && name[begin] == '/')
        ++begin;
    while (end > begin && name[end - 1] == '/')
        --end;
    LS::Span<char const> const core = name.SubSpan(begin, end - begin);
    auto is_dropped = [&](usize start, usize length) {
        return length == 0 || (length == 1 && core[start] == '.');
    };
    bool plain = true;
    for (usize i = 0, start = 0; i <= core.size() && plain; ++i) {
        if (i != core.size() && core[i] != '/') continue;
        plain = !is_dropped(start, i - start);
        start = i + 1;
    }
    if (plain) return core;
    LS::Span<char> const out = arena.Allocate<char>({}, 0, core.size());
    usize size = 0;
    for (usize i = 0, start = 0; i <= core.size(); ++i) {
        if (i != core.size() && core[i] != '/') continue;
        if (!is_dropped(start, i - start)) {
            if (size) out[size++] = '/';
            for (usize j = start; j < i; ++j)
                out[size++] = core[j];
        }
        start = i + 1;
    }
    return {out.data(), size};
}

struct Place {
    LS::Span<char const> path;
    bool directory;
};

// '/' orders before every other byte, so that "a/b" follows "a" before "a-b" does.
bool PlaceBefore(Place const& a, Place const& b) {
    usize const n = a.path.size() < b.path.size() ? a.path.size() : b.path.size();
    for (usize i = 0; i < n; ++i) {
        u32 const x = a.path[i] == '/' ? 0 : u32(u8(a.path[i])) + 1;
        u32 const y = b.path[i] == '/' ? 0 : u32(u8(b.path[i])) + 1;
        if (x != y) return x < y;
    }
    return a.path.size() < b.path.size();
}

// What the archive's entries would make beside each other. A name that one entry takes as a
// file and another as a folder (or as a folder above it) cannot be unpacked, and an archive
// with no file at all would install nothing. Sorting the places finds a clash in n log n
// comparisons, before anything is written.
enum class Misfit { None, NoFiles, FileAndFolder };
Misfit FindMisfit(Platform::ZipArchive& archive, u64 count, LS::Allocator& arena,
                  LS::Span<char const>& name) {
    LS::DynamicArray<Place> places(arena);
    places.Reserve(count);
    bool files = false;
    for (u64 index = 0; index < count; ++index) {
        Platform::ZipEntryInfo info;
        if (!Platform::ZipEntryStat(archive, index, info)) {
            // Reported at its index by the unpacking; it may well be a file.
            (void)Platform::ZipTakeLastError(archive);
            files = true;
            continue;
        }
        files = files || !info.is_directory;
        LS::Span<char const> const path = PlaceOf({info.name, info.name_size}, arena);
        // A name that lands on the folder itself is refused at its index.
        if (path.size()) places.Append(Place{path, info.is_directory});
    }
    if (!files) return Misfit::NoFiles;
    std::sort(places.begin(), places.end(), PlaceBefore);
    for (usize i = 0; i + 1 < places.size(); ++i) {
        Place const& a = places[i];
        Place const& b = places[i + 1];
        name = a.path;
        if (a.path == b.path) {
            if (a.directory != b.directory) return Misfit::FileAndFolder;
        } else if (!a.directory && b.path.size() > a.path.size() && b.path[a.path.size()] == '/' &&
                   b.path.SubSpan(0, a.path.size()) == a.path) {
            return Misfit::FileAndFolder;
        }
    }
    return Misfit::None;
}

// Writes one entry's data into file, piece by piece; false with the text in error.
bool WriteEntry(Platform::ZipArchive& archive, Platform::ZipEntryStream& stream, LS::OpenFile* file,
                LS::Span<u8> piece, Component const& component, u64 index, LS::Span<char const> path,
                LS::DynamicArray<char>& error) {
    for (;;) {
        i64 const n = Platform::ZipEntryRead(archive, stream, piece.data(), piece.size());
        if (n == 0) return true;
        if (n < 0) {
            AppendDataError(error, component, index, archive);
            return false;
        }
        if (!file) continue; // a folder entry: only checked
        if (auto written = file->Write(piece.data(), usize(n)); written.HasError()) {
            LS::FormatAppend(error, "Failed to write file \"{}\": {}"_s, Quotable(path), written.GetError());
            return false;
        }
    }
}

} // namespace

// The query is cut first, because it may hold '/' or '.' itself: "/files/pack.zip?v=1.2" becomes
// "/files/pack.zip".
bool IsZipArchiveUrl(LS::Span<char const> url) {
    for (usize i = 0; i < url.size(); ++i) {
        if (url[i] == '?') {
            url = url.SubSpan(0, i);
            break;
        }
    }
    LS::Span<char const> const segment = LS::Path::Filename(url);
    usize const dot = ComponentDisplayName(segment).size(); // the segment up to its first '.'
    // For "pack.zip" dot is 4 and 4 + 4 equals the size 8; "pack.v2.zip" has dot 4 but size 11 and
    // is no archive. The size test comes first so that the indexing stays within the segment. The
    // match is case-sensitive.
    return dot + 4 == segment.size() && segment[dot] == '.' && segment[dot + 1] == 'z' &&
           segment[dot + 2] == 'i' && segment[dot + 3] == 'p';
}

LS::Span<char const> UnpackingFolderOf(LS::Span<char const> download_path) {
    LS::Span<char const> const stem = ComponentDisplayName(download_path);
    // Relies on the stem being a view into download_path, so that the pointer difference is its
    // offset. For "/tmp/a/pack.zip" that is 7, plus 4 for "pack", which gives "/tmp/a/pack".
    return download_path.SubSpan(0, static_cast<usize>(stem.data() - download_path.data()) + stem.size());
}

bool UnpackComponentArchive(Component& component, LS::DynamicArray<char>& error) {
    LS::ArenaAllocator arena(LS::PageAllocator::GlobalInstance(), k_arena_size);
    LS::Span<char const> const download = component.download_path.Text();

    Platform::ZipArchive archive;
    {
        auto file = LS::CreateOpenFile(download, "rb");
        if (file.HasError()) {
            LS::FormatAppend(error, "Failed to read the zip file \"{}\": {}"_s, Quotable(download),
                             file.GetError());
            return false;
        }
        if (!Platform::ZipOpenFromFile(archive, file.Value().file)) {
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The installer could not start "
                             "decompressing the file: "_s,
                             component.TName());
            AppendZipError(error, archive);
            return false;
        }
    }
    struct CloseArchive {
        Platform::ZipArchive& archive;
        ~CloseArchive() { Platform::ZipClose(archive); }
    } close_archive{archive};

    LS::DynamicArray<u8> piece(arena);
    piece.Reserve(k_piece_size);
    piece.m_data.m_size = k_piece_size;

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
    {
        LS::Span<char const> const downloads = LS::Path::Directory(folder, LS::PathFormat::Unix);
        Platform::FreeSpace space;
        bool const known = Platform::FreeSpaceAt(LS::TNullTerminated(downloads), &space);
        u64 needed = 0;
        LS::Span<char const> twice;
        if (!NeededBytes(archive, count, known ? space.block_size : 1, needed, twice)) {
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The installer could not start "
                             "decompressing the file: the archive holds the name \"{}\" twice."_s,
                             component.TName(), Quotable(twice));
            return false;
        }
        LS::Span<char const> misfit_name;
        switch (FindMisfit(archive, count, arena, misfit_name)) {
        case Misfit::None:
            break;
        case Misfit::NoFiles:
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The installer could not start "
                             "decompressing the file: the archive holds no files."_s,
                             component.TName());
            return false;
        case Misfit::FileAndFolder:
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The installer could not start "
                             "decompressing the file: the archive holds both a file and a folder named "
                             "\"{}\"."_s,
                             component.TName(), Quotable(misfit_name));
            return false;
        }
        if (known && needed > space.free_bytes) {
            LS::FormatAppend(error,
                             "There is not enough free space to unpack {}: it needs {} and only {} is free "
                             "on the disk of \"{}\". Please make room there, then try again."_s,
                             component.TName(), LS::V2::PrettyDataSize(double(needed)),
                             LS::V2::PrettyDataSize(double(space.free_bytes)), Quotable(downloads));
            return false;
        }
    }

    // Made (an archive without files was refused above) and recorded before anything goes into it.
    if (auto made = LS::CreateDirectory(*folder_path); made.HasError()) {
        LS::FormatAppend(error, "Failed to create folder \"{}\": {}"_s, Quotable(folder), made.GetError());
        return false;
    }
    LeftBehind::Made(folder);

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
                             component.TName(), Quotable(name), index);
            return false;
        }
        if (NamesTheFolderItself(name)) {
            LS::FormatAppend(error,
                             "There is an error with the zip file for {}. The entry \"{}\", index {}, "
                             "would be written in place of its folder."_s,
                             component.TName(), Quotable(name), index);
            return false;
        }

        Platform::ZipEntryStream stream;
        if (!Platform::ZipEntryOpen(archive, index, stream)) {
            AppendDataError(error, component, index, archive);
            return false;
        }
        struct CloseEntry {
            Platform::ZipEntryStream& stream;
            ~CloseEntry() { Platform::ZipEntryClose(stream); }
        } close_entry{stream};

        LS::DynamicAbsolutePath const path =
            LS::Path::Join(LS::TempAllocator(), LS::PathFormat::Unix, component.extract_path, name);
        LS::Span<char const> const entry_folder = LS::Path::Directory(path.Text(), LS::PathFormat::Unix);
        if (auto made = LS::CreateDirectory(LS::AbsolutePath::FromKnownAbsolute(entry_folder));
            made.HasError()) {
            LS::FormatAppend(error, "Failed to create folder \"{}\": {}"_s, Quotable(entry_folder),
                             made.GetError());
            return false;
        }
        if (info.is_directory) {
            if (!WriteEntry(archive, stream, nullptr, piece, component, index, path.Text(), error))
                return false;
            continue;
        }

        auto file = LS::CreateOpenFile(path.Text(), "wb");
        if (file.HasError()) {
            LS::FormatAppend(error, "Failed to write file \"{}\": {}"_s, Quotable(path.Text()),
                             file.GetError());
            return false;
        }
        // A failed entry's partly written file stays for the run's clean-up.
        if (!WriteEntry(archive, stream, &file.Value(), piece, component, index, path.Text(), error))
            return false;
        if (auto closed = file.Value().Close(); closed.HasError()) {
            LS::FormatAppend(error, "Failed to write file \"{}\": {}"_s, Quotable(path.Text()),
                             closed.GetError());
            return false;
        }
    }
    return true;
}
