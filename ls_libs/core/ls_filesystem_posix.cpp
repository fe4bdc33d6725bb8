/*
 * Answers questions about paths through stat, deletes single entries, and lists folders either
 * flat or as a tree. A DirectoryIterator owns one open directory stream and rebuilds its entry in
 * place as it advances. The recursive iterator keeps a stack of these, one for each folder that
 * still has entries to give, and shows the entry of the topmost. Create places both kinds on their
 * first match, so a caller reads the entry and then calls Increment, until the end is reached.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/ls_errors.h"
#include "core/ls_filesystem.h"
#include "core/ls_path.h"
#include "core/ls_string.h"

namespace LS {

// stat follows symbolic links, so a link to a folder is a Directory and a dangling link is an
// error. Whatever else exists, devices included, counts as File.
Outcome<FileType> GetFileType(AbsolutePath path) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    struct stat st;
    if (stat(c_path.Value(), &st) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO);
    return S_ISDIR(st.st_mode) ? FileType::Directory : FileType::File;
}

Outcome<bool> FileExists(AbsolutePath path) {
    auto type = GetFileType(path);
    if (!type.HasError()) return true;
    // Only this one error means "not there". Others, such as a parent folder that may not be
    // searched, leave the question open and are passed on.
    if (type.GetError() == DoesNotExist) return false;
    return type.GetError();
}

Outcome<void> DeleteFile(AbsolutePath path) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    if (remove(c_path.Value()) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("remove"));
    return k_success;
}

Outcome<i64> LastWriteTime(AbsolutePath path) {
    ScopedTempAllocatorUsage temp_scope;
    auto const c_path = TSystemPath(path);
    if (c_path.HasError()) return c_path.GetError();
    struct stat st;
    if (stat(c_path.Value(), &st) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO);
    // The seconds are widened before the multiplication so that the product is formed in 64 bits:
    // 2 s and 5 ns give 2000000005.
    return (i64)st.st_mtim.tv_sec * 1000000000 + (i64)st.st_mtim.tv_nsec;
}

DirectoryIterator::DirectoryIterator(DirectoryIterator&& other)
    : reached_end(other.reached_end), entry(std::move(other.entry)), handle(other.handle),
      base_length(other.base_length), wildcard(std::move(other.wildcard)),
      get_file_size(other.get_file_size) {
    // The stream now has one owner, so closedir runs once. Marking the source as ended makes
    // Increment on it return before it would use the null handle.
    other.handle = nullptr;
    other.reached_end = true;
}

DirectoryIterator& DirectoryIterator::operator=(DirectoryIterator&& other) {
    if (this == &other) return *this;
    // The stream held so far must be closed before its handle is overwritten, or it would leak.
    // The self-check above keeps this from closing the stream that is about to be kept.
    if (handle) closedir(handle);
    reached_end = other.reached_end;
    entry = std::move(other.entry);
    handle = other.handle;
    base_length = other.base_length;
    wildcard = std::move(other.wildcard);
    get_file_size = other.get_file_size;
    other.handle = nullptr;
    other.reached_end = true;
    return *this;
}

DirectoryIterator::~DirectoryIterator() {
    if (handle) closedir(handle);
}

Outcome<DirectoryIterator> DirectoryIterator::Create(AbsolutePath folder, Span<char const> wildcard,
                                                     bool get_file_size) {
    DIR* dir;
    {
        ScopedTempAllocatorUsage temp_scope;
        auto const c_folder = TSystemPath(folder);
        if (c_folder.HasError()) return c_folder.GetError();
        dir = opendir(c_folder.Value());
    }
    if (!dir) return CreateErrnoError(errno, LS_DEBUG_INFO_NOTE("opendir"));
    DirectoryIterator it;
    // Increment does nothing while reached_end is true, so this and the fields below must be set
    // before the first call. From here the iterator owns the stream, and an error return closes it
    // through the destructor.
    it.reached_end = false;
    it.entry.path = DynamicArray<char>(folder, DefaultAllocator());
    it.handle = dir;
    it.base_length = folder.size();
    it.wildcard = DynamicArray<char>(wildcard, DefaultAllocator());
    it.get_file_size = get_file_size;
    auto first = it.Increment();
    if (first.HasError()) return first.GetError();
    return it;
}

Outcome<void> DirectoryIterator::Increment() {
    if (reached_end) return k_success;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it first lets a nonzero value below mean a real failure.
        errno = 0;
        dirent* const found = readdir(handle);
        if (!found) {
            reached_end = true;
            if (errno != 0) return CreateErrnoError(errno, LS_DEBUG_INFO);
            return k_success;
        }
        Span<char const> const name = FromNullTerminated(found->d_name);
        if (name == "."_s || name == ".."_s || !MatchWildcard(wildcard, name)) continue;

        // Cutting back to the folder's length drops the previous name before the next is joined.
        // With folder "/a/b" the length is 4, so "/a/b/x" becomes "/a/b" and then "/a/b/y".
        entry.path.Resize(base_length);
        Path::Internal::JoinAppend(entry.path, name, PathFormat::Unix);
        unsigned char kind = found->d_type;
        if (kind == DT_UNKNOWN) {
            // Some file systems do not report types in their listings.
            struct stat st;
            if (fstatat(dirfd(handle), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                kind = DT_DIR;
        }
        // A symbolic link counts as a file even when it leads to a folder, because neither d_type
        // nor the fstatat above follows it. This keeps the recursive iterator from descending
        // through links.
        entry.type = kind == DT_DIR ? FileType::Directory : FileType::File;
        entry.file_size = 0;
        if (get_file_size) {
            // stat needs a terminator, which is written just past the end without being counted in
            // the size. The Reserve makes sure that byte exists.
            entry.path.Reserve(entry.path.size() + 1);
            entry.path.data()[entry.path.size()] = '\0';
            struct stat st;
            if (stat(entry.path.data(), &st) != 0) return CreateErrnoError(errno, LS_DEBUG_INFO);
            entry.file_size = (u64)st.st_size;
        }
        return k_success;
    }
}

namespace {

bool Qualifies(DirectoryIterator const& it, Span<char const> wildcard) {
    if (it.entry.type == FileType::Directory) return true;
    return MatchWildcard(wildcard, Path::Filename(it.entry.path));
}

// Steps over files that do not match, stopping at the first qualifying entry or at the end. With
// "*.wav", "notes.txt" is passed over while a folder "drums" is kept.
Outcome<void> Skip(DirectoryIterator& it, Span<char const> wildcard) {
    while (!it.reached_end && !Qualifies(it, wildcard)) {
        auto step = it.Increment();
        if (step.HasError()) return step;
    }
    return k_success;
}

} // namespace

RecursiveDirectoryIterator::RecursiveDirectoryIterator()
    : wildcard(DefaultAllocator()), stack(DefaultAllocator()) {}

Outcome<RecursiveDirectoryIterator>
RecursiveDirectoryIterator::Create(AbsolutePath folder, Span<char const> wildcard, bool get_file_size) {
    // Each level is listed with "*", since the caller's wildcard would hide folders whose names do
    // not match, along with the files inside them. Skip applies the real wildcard afterwards.
    auto first = DirectoryIterator::Create(folder, "*"_s, get_file_size);
    if (first.HasError()) return first.GetError();
    auto skipped = Skip(first.Value(), wildcard);
    if (skipped.HasError()) return skipped.GetError();
    RecursiveDirectoryIterator result;
    result.wildcard.Append(wildcard);
    result.get_file_size = get_file_size;
    // An iterator already at its end is never pushed, so an empty stack means the end and Entry
    // has a current entry to show.
    if (!first.Value().reached_end) result.stack.Append(first.ReleaseValue());
    return result;
}

Outcome<void> RecursiveDirectoryIterator::Increment() {
    if (stack.size() == 0) return k_success;
    usize const top = stack.size() - 1;
    if (stack[top].entry.type == FileType::Directory) {
        auto const& folder_path = stack[top].entry.path;
        auto child =
            DirectoryIterator::Create(AbsolutePath::FromKnownAbsolute(folder_path), "*"_s, get_file_size);
        if (child.HasError()) return child.GetError();
        auto skipped = Skip(child.Value(), wildcard);
        if (skipped.HasError()) return skipped;
        // Appending may move the stack's elements, so folder_path must not be used after this; the
        // code below goes through the index instead.
        if (!child.Value().reached_end) stack.Append(child.ReleaseValue());
    }
    // The parent moves on to its next sibling now, even if a child was just pushed above it. When
    // the child runs out and is removed, the parent is already on the entry to show next.
    auto step = stack[top].Increment();
    if (step.HasError()) return step;
    auto skipped = Skip(stack[top], wildcard);
    if (skipped.HasError()) return skipped;
    // The finished iterator may lie below a new child, so it is removed by index, not popped. If
    // the last entry of A is folder B, the stack goes from [A] to [A, B] and then to [B].
    if (stack[top].reached_end) stack.RemoveAt(top);
    return k_success;
}

} // namespace LS
