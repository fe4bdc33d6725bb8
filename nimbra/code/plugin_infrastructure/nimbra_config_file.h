#pragma once
// The product's settings file "nimbra.json": where it lies, the move of a copy left at an older
// location into place, and loading it. Loading never fails as a whole: the object always holds
// usable settings and records how they were obtained.
#include "core/ls_absolute_path.h"
#include "core/ls_errors.h"
#include "core/ls_optional.h"
#include "core/ls_outcome.h"
#include "nimbra_version.h"
#include "plugin_infrastructure/nimbra_config_file_content.h"

namespace Nimbra {

inline constexpr LS::Span<char const> k_config_filename = "nimbra.json"_s;
inline constexpr LS::Span<char const> product_pref_subdirs = "Larkspindle"_s;

// The plug-in settings folder's copy ("Larkspindle/nimbra.json" there), or the error of finding it.
LS::Outcome<LS::DynamicAbsolutePath> OldConfigPath();
// The all-users copy ("Larkspindle/Nimbra/Settings/nimbra.json"); a failure is logged.
LS::Outcome<LS::DynamicAbsolutePath> NewConfigPath();
// The path in use: the old one while something stands there, else the new one.
LS::Outcome<LS::DynamicAbsolutePath> ConfigFilepath();

namespace LegacyConfig {

enum class LegacyConfigFileLocation : u32 { User = 0, Root = 1 };

struct LegacyConfigFileInfo {
    LS::DynamicAbsolutePath path;
    i64 last_write_time = 0; // 0 when the file is missing or its time cannot be read
};

// Moves the newest legacy copy onto the settings path (never over an existing file) and, only
// once that succeeded, deletes the other copies. Logs instead of failing.
void MoveLegacyConfigFileToNewLocationIfNeeded();

} // namespace LegacyConfig

struct ConfigFile : ConfigFileContent {
    enum class InitType : u32 {
        ReadFromFile = 0,      // the file was read and parsed
        DefaultsUsed = 1,      // no file, or its text is not JSON
        NoFilepath = 2,        // the settings path cannot be determined (error set)
        ReadingFileFailed = 3, // the file exists but cannot be read (error set)
    };

    InitType init_type = InitType::DefaultsUsed;
    LS::Optional<LS::Error> error;
    LS::Outcome<LS::DynamicAbsolutePath> path;

    // Finds, migrates and loads the settings on the calling thread.
    ConfigFile();

private:
    explicit ConfigFile(LS::ScopedTempAllocatorUsage&& whole_constructor_scope);
};

} // namespace Nimbra
