/*
 * Fills a ConfigFileContent from the settings JSON and manages it afterwards. Parse reads the file
 * into temporary memory and hands the text to ParseText, which feeds the reader's events to a
 * ConfigParser; its handlers write into the content, and a last step settles the news preferences
 * once the whole text is known. The lists, the presets folder and the listeners each have a lock,
 * while the plain flags and numbers have none. Library changes are made under the list's lock and
 * announced after its release.
 */
#include "plugin_infrastructure/nimbra_config_file_content.h"

#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_path.h"
#include "core/ls_spin_lock.h"

namespace Nimbra {

namespace {

using LS::JSON::Event;
using LS::JSON::EventType;
using Text = LS::Span<char const>;

// The new list takes the source's storage and allocator (the destination is empty and unseen).
template <typename T> void MoveConstructList(LS::AtomicDynamicArray<T>& to, LS::AtomicDynamicArray<T>& from) {
    LS::ScopedSpinLock lock(from.lock);
    to.array.m_allocator = from.array.m_allocator;
    to.array = std::move(from.array);
}

// Locks both lists for the whole move, as either may be in use by other threads. The two must be
// different objects: with the same one, the second lock would wait for the first, which is why
// operator= returns early on self-assignment.
template <typename T> void MoveAssignList(LS::AtomicDynamicArray<T>& to, LS::AtomicDynamicArray<T>& from) {
    LS::ScopedSpinLock to_lock(to.lock);
    LS::ScopedSpinLock from_lock(from.lock);
    to.array = std::move(from.array);
}

// Empties the source by hand, because moving from an optional may leave it still holding a
// moved-from value.
template <typename T> void MoveOptional(LS::Optional<T>& to, LS::Optional<T>& from) {
    to = std::move(from);
    from.Reset();
}

bool EqualIgnoringAsciiCase(Text a, Text b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (usize i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The folder a library path lies in: the text before its last '/', trailing '/' removed ("/"
// when only leading ones are left). None for a path without '/' or a relative parent.
LS::Optional<Text> ParentFolder(Text path) {
    // The size stands for "no '/' found", as no index can reach it. The last '/' wins: "/a/b//c"
    // gives 5, the loop below steps back over the doubled slash to 4, and the result is "/a/b".
    usize last = path.size();
    for (usize i = 0; i < path.size(); ++i)
        if (path[i] == '/') last = i;
    if (last == path.size()) return {};
    usize end = last;
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0) return "/"_s;
    if (path[0] != '/') return {};
    return path.SubSpan(0, end);
}

// A controller number at the start of a "default_ccs" member name: blanks, then decimal digits,
// whatever follows them. None when there are no digits, the run overflows 64 bits, or it is
// above 127.
LS::Optional<u32> ControllerNumber(Text key) {
    usize i = 0;
    while (i < key.size() && LS::IsBlank(key[i]))
        ++i;
    if (i == key.size() || key[i] < '0' || key[i] > '9') return {};
    u64 value = 0;
    for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
        u64 const digit = u64(key[i] - '0');
        // Tested before multiplying, because the product would wrap and a huge number could pass
        // for a valid controller. After 1844674407370955161 a digit 5 just fits, while 6 lowers
        // the bound to 1844674407370955160 and gives none.
        if (value > (~u64{0} - digit) / 10) return {};
        value = value * 10 + digit;
    }
    // The range applies to the whole run of digits: " 12abc" gives 12 and "0127" gives 127, while
    // "128" gives none.
    if (value > 127) return {};
    return static_cast<u32>(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Default folders

LS::DynamicAbsolutePath DefaultFolder(DefaultFolderType type) {
    // DefaultPresetsFolder and DefaultLibrariesFolder keep the result in statics for the life of
    // the process, so it must not land in a shorter-lived allocator that the first caller happens
    // to have as its default.
    LS::ScopedAllocator general_purpose(LS::GeneralPurposeAllocator::GlobalInstance());
    Text const sub_path = type == DefaultFolderType::Presets ? "Larkspindle/Nimbra/Presets"_s
                                                             : "Larkspindle/Nimbra/Libraries"_s;
    auto known = LS::KnownDirectory(LS::KnownDirectories::AllUsersApplicationSupport, sub_path);
    if (known.HasValue()) return known.ReleaseValue();
    LS::LogWarning("KnownDirectory failed for {}, for reason {}, attempting to use fallback instead"_s,
                   sub_path, known.GetError());
    // For presets this is "/Library/Application Support/Larkspindle/Nimbra/Presets". It is
    // returned even when creating it fails, so callers cannot take the folder's existence for
    // granted.
    auto fallback = LS::Path::Join(LS::DefaultAllocator(), LS::PathFormat::Unix,
                                   "/Library/Application Support"_ap, sub_path);
    if (auto created = LS::CreateDirectory(fallback); created.HasError())
        LS::LogWarning("Failed to create fallback path: {}"_s, created.GetError());
    return fallback;
}

LS::DynamicAbsolutePath DefaultPresetsFolder() {
    // C++ initialises a local static once, even when several threads arrive together. A fallback
    // chosen by the first call therefore stays for the whole process.
    static LS::DynamicAbsolutePath const folder = DefaultFolder(DefaultFolderType::Presets);
    return folder.Clone(LS::k_clone_default);
}

LS::DynamicAbsolutePath DefaultLibrariesFolder() {
    static LS::DynamicAbsolutePath const folder = DefaultFolder(DefaultFolderType::Libraries);
    return folder.Clone(LS::k_clone_default);
}

// ---------------------------------------------------------------------------------------------
// The content

ConfigFileContent::ConfigFileContent() {
    presets_folder.value = DefaultPresetsFolder();
}

// Copies the plain values without a lock, then moves each guarded field under the source's own
// lock, released before the next is taken. Another thread can therefore meet a partly emptied
// source. The mutexes are not moved; the new object has its own.
ConfigFileContent::ConfigFileContent(ConfigFileContent&& other)
    : use_old_param_mapping(other.use_old_param_mapping), multithreaded_voices(other.multithreaded_voices),
      dismiss_all_notifications(other.dismiss_all_notifications), keyboard_octave(other.keyboard_octave),
      show_tooltips(other.show_tooltips), high_contrast(other.high_contrast),
      hide_marketing(other.hide_marketing),
      sort_libraries_alphabetically(other.sort_libraries_alphabetically),
      news_preferences_decided(other.news_preferences_decided), preset_random_mode(other.preset_random_mode),
      show_keyboard(other.show_keyboard), gui_size(other.gui_size) {
    MoveConstructList(default_ccs, other.default_ccs);
    MoveOptional(nimbra_version, other.nimbra_version);
    MoveConstructList(dismissed_notifications, other.dismissed_notifications);
    MoveOptional(dismissed_update, other.dismissed_update);
    {
        LS::ScopedMutexLock lock(other.listeners_mutex);
        listeners.m_allocator = other.listeners.m_allocator;
        listeners = std::move(other.listeners);
    }
    MoveConstructList(libraries, other.libraries);
    {
        LS::ScopedMutexLock lock(other.presets_folder.mutex);
        presets_folder.value.m_allocator = other.presets_folder.value.m_allocator;
        presets_folder.value = std::move(other.presets_folder.value);
    }
}

// Replaces the registered listeners too: those of the source take their place. Fields change one
// by one, so another thread may see old and new values side by side during the assignment.
ConfigFileContent& ConfigFileContent::operator=(ConfigFileContent&& other) {
    if (this == &other) return *this;
    use_old_param_mapping = other.use_old_param_mapping;
    multithreaded_voices = other.multithreaded_voices;
    MoveAssignList(default_ccs, other.default_ccs);
    MoveOptional(nimbra_version, other.nimbra_version);
    dismiss_all_notifications = other.dismiss_all_notifications;
    MoveAssignList(dismissed_notifications, other.dismissed_notifications);
    MoveOptional(dismissed_update, other.dismissed_update);
    keyboard_octave = other.keyboard_octave;
    show_tooltips = other.show_tooltips;
    high_contrast = other.high_contrast;
    hide_marketing = other.hide_marketing;
    sort_libraries_alphabetically = other.sort_libraries_alphabetically;
    news_preferences_decided = other.news_preferences_decided;
    preset_random_mode = other.preset_random_mode;
    {
        LS::ScopedMutexLock from_lock(other.listeners_mutex);
        LS::ScopedMutexLock to_lock(listeners_mutex);
        listeners = std::move(other.listeners);
    }
    MoveAssignList(libraries, other.libraries);
    show_keyboard = other.show_keyboard;
    gui_size = other.gui_size;
    presets_folder = std::move(other.presets_folder);
    return *this;
}

LS::Outcome<ConfigFileContent> ConfigFileContent::Parse(LS::AbsolutePath path) {
    LS::ScopedTempAllocatorUsage temp_scope;
    auto file = LS::ReadEntireFile(Text(path), "rt", LS::TempAllocator());
    if (file.HasError()) return file.GetError();
    return ParseText({reinterpret_cast<char const*>(file.Value().data()), file.Value().size()});
}

LS::Outcome<ConfigFileContent> ConfigFileContent::ParseText(Text text) {
    ConfigFileContent content;
    ConfigParser parser;
    parser.content = &content;
    auto parsed = LS::JSON::Parse(
        text,
        [p = &parser](ConfigParser::Handlers& handlers, Event const& event) {
            return p->HandleEvent(handlers, event);
        },
        LS::JSON::ReaderSettings{false, false});
    if (parsed.HasError()) return parsed.GetError();
    // Runs after the parse because members may come in any order and a true NewsPrefsDecided has
    // the last word. ShowNews false on its own sets both fields to true; ShowNews true or absent
    // changes nothing. The seen flag is needed because show_news starts as false.
    if (parser.show_news_seen && !parser.show_news && !content.news_preferences_decided) {
        content.news_preferences_decided = true;
        content.hide_marketing = true;
    }
    return content;
}

LS::DynamicAbsolutePath ConfigFileContent::TPresetsFolder() {
    LS::ScopedMutexLock lock(presets_folder.mutex);
    return presets_folder.value.TClone();
}

LS::DynamicAbsolutePath ConfigFileContent::BestLocationForLibraries() {
    auto const libs = libraries.TGet();
    if (libs.empty()) return DefaultLibrariesFolder();
    struct ParentCount {
        Text parent;
        u32 count;
    };
    LS::DynamicArray<ParentCount> counts(LS::TempAllocator());
    for (auto const& library : libs) {
        auto const parent = ParentFolder(LS::ToSpan(library.path));
        // A path without a usable parent has no vote. If that leaves no counts at all, best stays
        // null and the default folder is returned.
        if (!parent) continue;
        ParentCount* found = nullptr;
        for (auto& c : counts)
            if (c.parent == *parent) found = &c;
        if (found)
            ++found->count;
        else
            counts.Append(ParentCount{*parent, 1});
    }
    ParentCount const* best = nullptr;
    // The strict comparison lets the folder met first win a tie: parents /A, /B, /B, /A count two
    // each and give /A.
    for (auto const& c : counts)
        if (!best || c.count > best->count) best = &c;
    if (!best) return DefaultLibrariesFolder();
    return LS::DynamicAbsolutePath::CreateUnchecked(best->parent, LS::DefaultAllocator());
}

void ConfigFileContent::InsertOrUpdateLibrary(Text name, Text path) {
    {
        LS::ScopedSpinLock lock(libraries.lock);
        LS::DynamicArray<char>* stored = nullptr;
        for (auto& library : libraries.array)
            if (LS::ToSpan(library.name) == name) {
                LS::DynamicArray<char> replaced(path, *library.path.m_allocator);
                library.path = std::move(replaced);
                stored = &library.path;
                break;
            }
        if (!stored) {
            libraries.array.Append(
                InstalledLibraryInfo{LS::DynamicArray<char>(name, LS::DefaultAllocator()),
                                     LS::DynamicArray<char>(path, LS::DefaultAllocator())});
            stored = &libraries.array.Last().path;
        }
        // Done on the stored copy, leaving the caller's text alone. ParentFolder splits at '/'
        // only, so "/Libs\Pad" would count as lying in "/"; stored as "/Libs/Pad" it counts for
        // "/Libs".
        for (char& c : *stored)
            if (c == '\\') c = '/';
    }
    // Called after the spin lock is released, so a listener can read the libraries without waiting
    // for a lock its own thread holds.
    TellListeners(k_config_change_libraries);
}

void ConfigFileContent::RemoveLibrary(Text name) {
    bool removed = false;
    {
        LS::ScopedSpinLock lock(libraries.lock);
        auto& list = libraries.array;
        // Goes through the whole list, since parsing can add the same name twice. After a removal
        // i stays, because the entry now there is still unchecked.
        for (usize i = 0; i < list.size();) {
            // The same name in any ASCII case, which is what gives the same id; the id alone is
            // a hash that a different name may share, and that library must stay.
            if (EqualIgnoringAsciiCase(LS::ToSpan(list[i].name), name)) {
                list.RemoveAt(i);
                removed = true;
            } else {
                ++i;
            }
        }
    }
    if (removed) TellListeners(k_config_change_libraries);
}

// Stores the bare address without looking for duplicates: a listener added twice is told twice and
// must be removed twice.
void ConfigFileContent::AddConfigChangeListener(ConfigChangeListener& listener) {
    LS::ScopedMutexLock lock(listeners_mutex);
    listeners.Append(&listener);
}

// Waits for a notification running on another thread, as TellListeners holds the same mutex during
// its calls. Once this returns, a listener that was registered once is not called again.
void ConfigFileContent::RemoveConfigChangeListener(ConfigChangeListener& listener) {
    LS::ScopedMutexLock lock(listeners_mutex);
    for (usize i = 0; i < listeners.size(); ++i)
        if (listeners[i] == &listener) {
            listeners.RemoveAt(i);
            return;
        }
}

void ConfigFileContent::TellListeners(int change_kind) {
    LS::ScopedMutexLock lock(listeners_mutex);
    for (ConfigChangeListener* listener : listeners)
        listener->OnConfigChange(change_kind);
}

// ---------------------------------------------------------------------------------------------
// The parser

bool ConfigParser::HandleEvent(Handlers& handlers, Event const& event) {
    using namespace LS::JSON;
    // Handled apart from the other settings because the text is checked: an empty or relative
    // folder is ignored and the default stays, yet the event counts as handled.
    if (event.type == EventType::String && event.key == "presets_folder"_s) {
        Text const folder = event.value.text;
        if (folder.size() && folder[0] == '/') {
            auto copy = LS::DynamicAbsolutePath::CreateUnchecked(folder, LS::DefaultAllocator());
            LS::ScopedMutexLock lock(content->presets_folder.mutex);
            content->presets_folder.value = std::move(copy);
        }
        return true;
    }
    if (SetIfMatching(event, "nimbra_version"_s, content->nimbra_version)) return true;
    if (SetIfMatching(event, "use_old_param_mapping"_s, content->use_old_param_mapping) ||
        SetIfMatching(event, "multithreaded_voices"_s, content->multithreaded_voices) ||
        SetIfMatching(event, "dismiss_all_notifications"_s, content->dismiss_all_notifications))
        return true;
    return SetIfMatchingArray(handlers, event, "libraries"_s,
                              [this](Handlers& h, Event const& e) { return HandleLibraries(h, e); }) ||
           SetIfMatchingObject(handlers, event, "default_ccs"_s,
                               [this](Handlers& h, Event const& e) { return HandleDefaultCCs(h, e); }) ||
           SetIfMatchingObject(handlers, event, "gui_settings"_s,
                               [this](Handlers& h, Event const& e) { return HandleGuiSettings(h, e); });
}

bool ConfigParser::HandleLibraries(Handlers& handlers, Event const& event) {
    // Cleared before each library object, so that a name left over from an entry without a path
    // cannot pair up with the path of the next entry.
    pending_name = {};
    pending_path = {};
    return LS::JSON::SetIfMatchingObject(
        handlers, event, {}, [this](Handlers& h, Event const& e) { return HandleLibraryObject(h, e); });
}

bool ConfigParser::HandleLibraryObject(Handlers&, Event const& event) {
    bool const handled = LS::JSON::SetIfMatchingRef(event, "name"_s, pending_name) ||
                         LS::JSON::SetIfMatchingRef(event, "path"_s, pending_path);
    // The two members may come in either order, as the library is added once both are non-empty.
    // They are then cleared, or the next event of the same object would add it again.
    if (pending_name.size() && pending_path.size()) {
        content->libraries.Append(
            InstalledLibraryInfo{LS::DynamicArray<char>(pending_name, LS::DefaultAllocator()),
                                 LS::DynamicArray<char>(pending_path, LS::DefaultAllocator())});
        pending_name = {};
        pending_path = {};
    }
    return handled;
}

bool ConfigParser::HandleDefaultCCs(Handlers& handlers, Event const& event) {
    // The member's name is the controller number: "7": ["a", "b"] sets cc to 7, gathers both
    // strings in cc_strings, and is stored as {7, {"a", "b"}} at the array's end.
    if (event.type == EventType::ArrayStart) {
        cc = 0;
        cc_strings = LS::DynamicArray<LS::DynamicArray<char>>();
        in_cc_array = false;
        auto const number = ControllerNumber(event.key);
        if (!number) return false;
        cc = *number;
        in_cc_array = true;
        return LS::JSON::SetIfMatchingArray(handlers, event, event.key, cc_strings, LS::DefaultAllocator());
    }
    if (event.type == EventType::ArrayEnd && in_cc_array) {
        content->default_ccs.Append(DefaultCCs{cc, std::move(cc_strings)});
        return true;
    }
    return false;
}

bool ConfigParser::HandleGuiSettings(Handlers& handlers, Event const& event) {
    using namespace LS::JSON;
    if (event.type == EventType::String && event.key == "DismissUpdate"_s) {
        if (auto version = LS::CreateSemanticVersionFromString<u8>(event.value.text))
            content->dismissed_update = *version;
        return true;
    }
    if (SetIfMatching(event, "GUISize"_s, content->gui_size) ||
        SetIfMatching(event, "KeyboardOctave"_s, content->keyboard_octave) ||
        SetIfMatching(event, "PresetRandomMode"_s, content->preset_random_mode))
        return true;
    // Kept in the parser, not in the content, because ParseText can weigh it against
    // NewsPrefsDecided only after the last event.
    if (SetIfMatching(event, "ShowNews"_s, show_news)) {
        show_news_seen = true;
        return true;
    }
    if (SetIfMatching(event, "ShowKeyboard"_s, content->show_keyboard) ||
        SetIfMatching(event, "ShowTooltips"_s, content->show_tooltips) ||
        SetIfMatching(event, "HighContrast"_s, content->high_contrast) ||
        SetIfMatching(event, "SortLibsAlpha"_s, content->sort_libraries_alphabetically) ||
        SetIfMatching(event, "HideMarketing"_s, content->hide_marketing) ||
        SetIfMatching(event, "NewsPrefsDecided"_s, content->news_preferences_decided))
        return true;
    // Filled before anyone else can see the content, hence without the list's lock.
    return SetIfMatchingArray(handlers, event, "DismissedNotfications"_s,
                              content->dismissed_notifications.array, LS::DefaultAllocator());
}

} // namespace Nimbra
