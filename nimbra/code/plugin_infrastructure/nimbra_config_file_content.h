#pragma once
// The product's settings as held in memory, the reader that fills them from the settings file's
// JSON text, the two default folders, and the list of installed libraries with its listeners.
#include "core/ls_absolute_path.h"
#include "core/ls_atomic_dynamic_array.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_json_reader.h"
#include "core/ls_mutex.h"
#include "core/ls_optional.h"
#include "core/ls_outcome.h"
#include "core/ls_semantic_version.h"
#include "core/ls_span.h"
#include "nimbra_installed_library_info.h"

namespace Nimbra {

// One default MIDI controller assignment.
struct DefaultCCs {
    u32 cc = 0; // 0 to 127
    LS::DynamicArray<LS::DynamicArray<char>> parameter_ids;

    DefaultCCs Clone(LS::CloneStrategy strategy) const { return {cc, parameter_ids.Clone(strategy)}; }
};

// The only change kind sent: the list of installed libraries changed.
inline constexpr int k_config_change_libraries = 2;

struct ConfigChangeListener {
    virtual ~ConfigChangeListener() = default;
    virtual void OnConfigChange(int change_kind) = 0;
};

enum class DefaultFolderType : u32 { Presets = 0, Libraries = 1 };

// The all-users folder of that type, created (falls back to the fixed path; never fails). The
// path is in the general-purpose allocator.
LS::DynamicAbsolutePath DefaultFolder(DefaultFolderType type);
// Copies, in the caller's default allocator, of the folders computed once per process.
LS::DynamicAbsolutePath DefaultPresetsFolder();
LS::DynamicAbsolutePath DefaultLibrariesFolder();

struct ConfigFileContent {
    bool use_old_param_mapping = false;
    bool multithreaded_voices = false;
    LS::AtomicDynamicArray<DefaultCCs> default_ccs;
    LS::Optional<LS::SemanticVersion<u8>> nimbra_version;
    bool dismiss_all_notifications = true;
    LS::AtomicDynamicArray<LS::DynamicArray<char>> dismissed_notifications;
    LS::Optional<LS::SemanticVersion<u8>> dismissed_update;
    i32 keyboard_octave = 0;
    bool show_tooltips = true;
    bool high_contrast = false;
    bool hide_marketing = false;
    bool sort_libraries_alphabetically = false;
    bool news_preferences_decided = false;
    i32 preset_random_mode = 0;
    LS::Mutex listeners_mutex;
    LS::DynamicArray<ConfigChangeListener*> listeners; // not owned
    LS::AtomicDynamicArray<InstalledLibraryInfo> libraries;
    bool show_keyboard = true;
    i32 gui_size = 3;
    LS::AtomicDynamicAbsolutePath presets_folder;

    ConfigFileContent();
    // Takes the source's locks one field at a time; the source is left empty.
    ConfigFileContent(ConfigFileContent&& other);
    ConfigFileContent& operator=(ConfigFileContent&& other);
    ConfigFileContent(ConfigFileContent const&) = delete;
    ConfigFileContent& operator=(ConfigFileContent const&) = delete;

    // The settings read from the file at `path`, or the error of reading or parsing it.
    static LS::Outcome<ConfigFileContent> Parse(LS::AbsolutePath path);
    // The same from a settings text.
    static LS::Outcome<ConfigFileContent> ParseText(LS::Span<char const> text);

    // A copy of the presets folder in the thread's temporary allocator.
    LS::DynamicAbsolutePath TPresetsFolder();
    // The parent folder most of the installed libraries share (the default libraries folder when
    // none gives one), in the thread's default allocator.
    LS::DynamicAbsolutePath BestLocationForLibraries();
    // Sets the library's path ('\\' stored as '/'), adding it when absent; tells the listeners.
    void InsertOrUpdateLibrary(LS::Span<char const> name, LS::Span<char const> path);
    // Removes every library of this name, ASCII case ignored; tells the listeners when one went.
    void RemoveLibrary(LS::Span<char const> name);

    void AddConfigChangeListener(ConfigChangeListener& listener);
    void RemoveConfigChangeListener(ConfigChangeListener& listener);

private:
    void TellListeners(int change_kind);
};

// The state while one settings text is read.
struct ConfigParser {
    bool show_news = false;
    bool show_news_seen = false;
    ConfigFileContent* content = nullptr;
    LS::Span<char const> pending_name{};
    LS::Span<char const> pending_path{};
    u32 cc = 0;
    LS::DynamicArray<LS::DynamicArray<char>> cc_strings;
    bool in_cc_array = false;

    using Handlers = LS::DynamicArray<LS::JSON::EventHandler>;
    bool HandleEvent(Handlers& handlers, LS::JSON::Event const& event);
    bool HandleLibraries(Handlers& handlers, LS::JSON::Event const& event);
    bool HandleLibraryObject(Handlers& handlers, LS::JSON::Event const& event);
    bool HandleDefaultCCs(Handlers& handlers, LS::JSON::Event const& event);
    bool HandleGuiSettings(Handlers& handlers, LS::JSON::Event const& event);
};

} // namespace Nimbra
