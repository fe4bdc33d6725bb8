/*
 * Finds the settings file, brings an older copy into place if there is one, and loads it or falls
 * back to defaults. The ConfigFile constructor drives the sequence: it resolves the path, runs the
 * legacy move, then parses what is at that path. The order matters, because a file moved in has to
 * be there before parsing starts. Path lookups return errors instead of throwing, and the
 * constructor turns the outcome into init_type and error, so an object is usable whichever way
 * loading ends.
 */
#include "plugin_infrastructure/nimbra_config_file.h"

#include <cstdlib>

#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_path.h"
#include "nimbra_errors.h"

namespace Nimbra {

namespace {

using Text = LS::Span<char const>;

constexpr Text legacy_relative_library_path = "Library/Application Support/Larkspindle/Nimbra/nimbra.json"_s;

// HOME when it is set and absolute.
LS::Optional<Text> AbsoluteHome() {
    char const* home = std::getenv("HOME");
    // A relative value such as home/me counts as unset, because callers hand the result to
    // FromKnownAbsolute, which relies on the leading slash.
    if (!home || home[0] != '/') return {};
    return LS::FromNullTerminated(home);
}

bool StartsWith(Text text, Text prefix) {
    // The size test comes first so that SubSpan is not asked for more bytes than the text has.
    return text.size() >= prefix.size() && text.SubSpan(0, prefix.size()) == prefix;
}

// Adds the config file name to a folder lookup; a failed lookup passes through with its error
// unchanged.
LS::Outcome<LS::DynamicAbsolutePath> PathAndFilename(LS::Outcome<LS::DynamicAbsolutePath>&& folder) {
    if (folder.HasError()) return folder.GetError();
    LS::DynamicAbsolutePath path = folder.ReleaseValue();
    LS::Path::JoinAppend(LS::PathFormat::Unix, path, k_config_filename);
    return path;
}

} // namespace

LS::Outcome<LS::DynamicAbsolutePath> OldConfigPath() {
    return PathAndFilename(
        LS::KnownDirectory(LS::KnownDirectories::LegacyPluginSettings, product_pref_subdirs));
}

LS::Outcome<LS::DynamicAbsolutePath> NewConfigPath() {
    auto path = PathAndFilename(
        LS::KnownDirectory(LS::KnownDirectories::AllUsersSettings, "Larkspindle/Nimbra/Settings"_s));
    if (path.HasError()) LS::LogWarning("Failed to find the public config file: {}"_s, path.GetError());
    return path;
}

// Prefers the old location while a file exists there and turns to the new one when it does not.
LS::Outcome<LS::DynamicAbsolutePath> ConfigFilepath() {
    auto old_path = OldConfigPath();
    if (old_path.HasError()) return old_path;
    LS::DynamicAbsolutePath path = old_path.ReleaseValue();
    // With an absolute HOME, a known folder that does not begin with /Users is replaced by the
    // same settings folder built under HOME.
    if (auto home = AbsoluteHome(); home && !StartsWith(Text(path), "/Users"_s)) {
        path = LS::Path::Join(
            LS::DefaultAllocator(), LS::PathFormat::Unix, LS::AbsolutePath::FromKnownAbsolute(*home),
            "Music/Audio Music Apps/Plug-In Settings"_s, product_pref_subdirs, k_config_filename);
    }
    auto type = LS::GetFileType(path);
    if (type.HasValue()) return path;
    // Only a missing file leads to the new location. Another failure, such as denied access, is
    // returned as it is, so an old file that cannot be examined is not silently passed over.
    if (type.GetError() == LS::DoesNotExist) return NewConfigPath();
    return type.GetError();
}

namespace LegacyConfig {

void MoveLegacyConfigFileToNewLocationIfNeeded() {
    // A list of fixed capacity: the User and the Root candidate.
    LegacyConfigFileInfo candidates[2];
    usize count = 0;

    if (auto home = AbsoluteHome()) {
        candidates[count++].path =
            LS::Path::Join(LS::DefaultAllocator(), LS::PathFormat::Unix,
                           LS::AbsolutePath::FromKnownAbsolute(*home), legacy_relative_library_path);
    } else {
        LS::LogWarning("Failed to get the User legacy config path: {}"_s,
                       CreateNimbraError(NimbraErrorCode::HomeNotSet, LS_DEBUG_INFO));
    }

    // "/Library/Application Support/..." is the all-users folder, so it follows that folder's root.
    Text const root_relative =
        Text(legacy_relative_library_path).SubSpan("Library/Application Support/"_s.size());
    auto all_users = LS::KnownDirectory(LS::KnownDirectories::AllUsersApplicationSupport, {});
    // If the all-users folder lookup fails, the same relative path is joined to the file system
    // root instead, so this candidate is added in either case and count is at least 1.
    candidates[count++].path =
        all_users.HasValue()
            ? LS::Path::Join(LS::DefaultAllocator(), LS::PathFormat::Unix, all_users.Value(), root_relative)
            : LS::Path::Join(LS::DefaultAllocator(), LS::PathFormat::Unix, "/"_ap,
                             legacy_relative_library_path);

    for (usize i = 0; i < count; ++i) {
        auto time = LS::LastWriteTime(candidates[i].path);
        // A file whose time cannot be read gets 0 and loses to any copy with a later time. With
        // User at 100 and Root at 200 the two swap, so Root is moved and User deleted.
        candidates[i].last_write_time = time.HasValue() ? time.Value() : 0;
    }

    // The newest copy is the one to keep; equal times keep User before Root.
    if (count == 2 && candidates[1].last_write_time > candidates[0].last_write_time) {
        LegacyConfigFileInfo newest = std::move(candidates[1]);
        candidates[1] = std::move(candidates[0]);
        candidates[0] = std::move(newest);
    }

    // Looked up before anything moves, so the legacy copies are still in place if no destination
    // can be found.
    auto settings_path = ConfigFilepath();
    if (settings_path.HasError()) return;
    // Fail: an existing settings file is never replaced. Across file systems the copy is complete
    // before the source goes.
    auto moved =
        LS::MoveFile(candidates[0].path, settings_path.Value(), LS::ExistingDestinationHandling::Fail);
    // Returning here keeps the older copy too: nothing is deleted unless the newest one has
    // reached its new place.
    if (moved.HasError()) return;
    // Starts at 1 because entry 0 has just been moved. With HOME unset there is one candidate and
    // the loop does nothing.
    for (usize i = 1; i < count; ++i)
        (void)LS::DeleteFile(candidates[i].path);
}

} // namespace LegacyConfig

ConfigFile::ConfigFile() : ConfigFile(LS::ScopedTempAllocatorUsage{}) {}

// The scope lives until the delegating constructor's full expression ends, around all of this.
ConfigFile::ConfigFile(LS::ScopedTempAllocatorUsage&&) : path(ConfigFilepath()) {
    LegacyConfig::MoveLegacyConfigFileToNewLocationIfNeeded();

    if (path.HasError()) {
        init_type = InitType::NoFilepath;
        error = path.GetError();
    } else if (auto parsed = ConfigFileContent::Parse(path.Value()); parsed.HasValue()) {
        // Assigns just the ConfigFileContent base, so path and the other members of ConfigFile are
        // kept.
        static_cast<ConfigFileContent&>(*this) = std::move(parsed.Value());
        init_type = InitType::ReadFromFile;
    } else {
        LS::Error e = parsed.GetError();
        if (e == LS::AccessDenied) {
            // A folder at the file's path can show up as denied access, so the error is replaced
            // by one that names the real obstacle.
            if (LS::FileExistsAsType(LS::FileType::Directory, path.Value()).HasValue())
                e = LS::CreateLSError(LS::AlreadyAFolder, LS_DEBUG_INFO);
            error = e;
            init_type = InitType::ReadingFileFailed;
        } else if (e == LS::DoesNotExist) {
            // A missing file is the normal first start: defaults apply and no error is stored.
            init_type = InitType::DefaultsUsed;
        } else if (e == LS::JsonError) {
            LS::LogWarning(
                "The config file is not in a format that Nimbra can recognise. Reasonable default "
                "values will be used instead, and an attempt to overwrite the existing file will be "
                "made. File: \"{}\", error: \"{}\""_s,
                path.Value(), e);
            init_type = InitType::DefaultsUsed;
        } else {
            error = e;
            init_type = InitType::ReadingFileFailed;
        }
    }

    {
        // The block ends the lock as soon as the folder is set. The default also fills in for a
        // file that parsed but left the folder empty.
        LS::ScopedMutexLock lock(presets_folder.mutex);
        if (presets_folder.value.empty()) presets_folder.value = DefaultPresetsFolder();
    }
    // Covers a missing path, a failed read and plain defaults alike. A file that was read keeps
    // its own default_ccs, even an empty list.
    if (init_type != InitType::ReadFromFile) {
        LS::DynamicArray<LS::DynamicArray<char>> ids;
        ids.Append(LS::DynamicArray<char>("MastDyn"_s, LS::DefaultAllocator()));
        default_ccs.Append(DefaultCCs{1, std::move(ids)});
    }
}

} // namespace Nimbra
