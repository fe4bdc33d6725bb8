#include "installer_left_behind.h"

#include "core/ls_allocators.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_logger.h"
#include "core/ls_mutex.h"
#include "core/ls_path.h"
#include "core/ls_string.h"
#include "platform/file_system_facts.h"
#include "platform/process_alive.h"

namespace {

// At most 64 components with two paths and a temporary file each, every one shorter than a
// path can be.
constexpr u64 k_most_list_bytes = 1 << 20;

struct Item {
    LS::DynamicArray<char> path;
    bool made = false;
    Platform::ItemIdentity identity;
};

struct RunList {
    LS::Mutex mutex;
    bool active = false;
    LS::DynamicArray<Item> items;
};

RunList& List() {
    static RunList list;
    return list;
}

LS::Outcome<LS::DynamicAbsolutePath> ListPath(LS::Span<char const> name) {
    auto folder =
        LS::KnownDirectory(LS::KnownDirectories::UserApplicationSupport, "Larkspindle/Nimbra Installer"_s);
    if (folder.HasError()) return folder.GetError();
    return LS::Path::Join(LS::DefaultAllocator(), LS::PathFormat::Unix, folder.Value(), name);
}

// The writing process's id, then one line per item: made, device, inode, birth, folder, the
// path's size, ':' and the path.
void Write(RunList const& list) {
    LS::ScopedTempAllocatorUsage temp_scope;
    auto path = ListPath("downloads_in_progress"_s);
    auto next = ListPath("downloads_in_progress.new"_s);
    if (path.HasError() || next.HasError()) {
        LS::LogWarning("Cannot record the downloads in progress: {}"_s,
                       path.HasError() ? path.GetError() : next.GetError());
        return;
    }
    LS::DynamicArray<char> text(LS::TempAllocator());
    LS::FormatAppend(text, "{}\n"_s, Platform::CurrentProcessId());
    for (Item const& item : list.items)
        LS::FormatAppend(text, "{} {} {} {} {} {}:{}\n"_s, item.made ? 1 : 0, item.identity.device,
                         item.identity.inode, item.identity.birth_ns, item.identity.directory ? 1 : 0,
                         item.path.size(), LS::ToSpan(item.path));
    auto file = LS::CreateOpenFile(next.Value().Text(), "wb");
    LS::Outcome<void> written = file.HasError() ? LS::Outcome<void>(file.GetError()) : LS::Outcome<void>();
    if (!written.HasError() && text.size()) {
        auto w = file.Value().Write(text.data(), text.size());
        if (w.HasError()) written = w.GetError();
    }
    if (!written.HasError()) written = file.Value().Close();
    if (!written.HasError())
        written = LS::MoveFile(next.Value(), path.Value(), LS::ExistingDestinationHandling::Overwrite);
    if (written.HasError())
        LS::LogWarning("Cannot record the downloads in progress: {}"_s, written.GetError());
}

bool ReadNumber(LS::Span<char const>& text, u64& out) {
    out = 0;
    usize i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 20)
        out = out * 10 + u64(text[i++] - '0');
    if (i == 0 || i == text.size()) return false;
    text = text.SubSpan(i + 1); // the separator after it
    return true;
}

bool ReadItem(LS::Span<char const>& text, Item& item) {
    u64 made, device, inode, birth, directory, size;
    if (!ReadNumber(text, made) || !ReadNumber(text, device) || !ReadNumber(text, inode) ||
        !ReadNumber(text, birth) || !ReadNumber(text, directory) || !ReadNumber(text, size))
        return false;
    if (size + 1 > text.size() || text[size] != '\n') return false;
    item.path.Append(text.SubSpan(0, size));
    item.made = made == 1;
    item.identity = {device, inode, birth, directory == 1};
    text = text.SubSpan(size + 1);
    return true;
}

bool SameItem(Platform::ItemIdentity const& a, Platform::ItemIdentity const& b) {
    return a.device == b.device && a.inode == b.inode && a.birth_ns == b.birth_ns &&
           a.directory == b.directory;
}

} // namespace

namespace LeftBehind {

void Begin(LS::Span<LS::Span<char const> const> paths) {
    RunList& list = List();
    LS::ScopedMutexLock lock(list.mutex);
    list.items.Clear();
    for (LS::Span<char const> path : paths) {
        Item item;
        item.path.Append(path);
        list.items.Append(std::move(item));
    }
    list.active = true;
    Write(list);
}

void Made(LS::Span<char const> path) {
    RunList& list = List();
    LS::ScopedMutexLock lock(list.mutex);
    if (!list.active) return;
    for (Item& item : list.items) {
        if (item.made || LS::ToSpan(item.path) != path) continue;
        LS::ScopedTempAllocatorUsage temp_scope;
        if (!Platform::IdentityOfItem(LS::TNullTerminated(path), &item.identity)) return;
        item.made = true;
        Write(list);
        return;
    }
}

void Add(LS::Span<char const> path) {
    RunList& list = List();
    LS::ScopedMutexLock lock(list.mutex);
    if (!list.active) return;
    LS::ScopedTempAllocatorUsage temp_scope;
    Item item;
    if (!Platform::IdentityOfItem(LS::TNullTerminated(path), &item.identity)) return;
    item.path.Append(path);
    item.made = true;
    list.items.Append(std::move(item));
    Write(list);
}

void End() {
    RunList& list = List();
    LS::ScopedMutexLock lock(list.mutex);
    if (!list.active) return;
    list.active = false;
    list.items.Clear();
    LS::ScopedTempAllocatorUsage temp_scope;
    if (auto path = ListPath("downloads_in_progress"_s); path.HasValue()) (void)LS::DeleteFile(path.Value());
}

void RemoveLeftovers() {
    LS::ScopedTempAllocatorUsage temp_scope;
    auto path = ListPath("downloads_in_progress"_s);
    if (path.HasError()) return;
    auto file = LS::CreateOpenFile(path.Value().Text(), "rb");
    if (file.HasError()) return; // no run was cut short
    auto size = file.Value().GetFileSize();
    if (size.HasValue() && size.Value() <= k_most_list_bytes) {
        auto bytes = file.Value().ReadSectionOfFile(0, size.Value(), LS::TempAllocator());
        LS::Span<char const> text;
        if (bytes.HasValue())
            text = {reinterpret_cast<char const*>(bytes.Value().data()), bytes.Value().size()};
        // The list of an installer that is still running is its own business.
        u64 writer = 0;
        if (ReadNumber(text, writer) && writer != Platform::CurrentProcessId() &&
            Platform::ProcessIsAlive(writer))
            return;
        Item item;
        while (ReadItem(text, item)) {
            Platform::ItemIdentity now;
            if (item.made && Platform::IdentityOfItem(LS::TNullTerminated(item.path), &now) &&
                SameItem(now, item.identity)) {
                auto const at = LS::AbsolutePath::FromKnownAbsolute(item.path);
                auto const removed = now.directory ? LS::DeleteDirectory(at) : LS::DeleteFile(at);
                if (removed.HasError())
                    LS::LogWarning("Cannot remove \"{}\", left by an earlier run: {}"_s,
                                   LS::TEscapedText(item.path), removed.GetError());
            }
            item = Item{};
        }
    }
    (void)file.Value().Close(); // only read from
    (void)LS::DeleteFile(path.Value());
}

} // namespace LeftBehind
