#pragma once
// Settings tests never see the real "/Library" or home folder: the whole process runs with both
// roots and HOME redirected into a sandbox, set before the first default folder is computed (they
// are cached for the life of the process). A test that needs roots of its own takes a
// SettingsRoots, which puts the process sandbox back when it ends.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "platform/known_folders.h"
#include "plugin_infrastructure/nimbra_config_file_content.h"

namespace settings_test {

inline void SetHome(std::optional<std::string> const& home) {
    if (home)
        setenv("HOME", home->c_str(), 1);
    else
        unsetenv("HOME");
}

struct Roots {
    std::string home;
    std::string library; // stands in for "/Library"

    void Apply() const {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(library);
        Platform::KnownFolders::SetUserHomeForTesting(home.c_str());
        Platform::KnownFolders::SetAllUsersLibraryRootForTesting(library.c_str());
        SetHome(home);
    }
};

inline Roots& ProcessRoots() {
    static Roots roots;
    return roots;
}

class ProcessSandbox final : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<TempFolder>();
        char const* home = std::getenv("HOME");
        if (home) saved_home = home;
        ProcessRoots() = {*folder / "home", *folder / "Library"};
        ProcessRoots().Apply();
#ifndef SETTINGS_SANDBOX_DEFAULTS_COMPUTED_BY_THE_TEST
        // Computed now, inside the sandbox, and kept for the whole process.
        (void)Nimbra::DefaultPresetsFolder();
        (void)Nimbra::DefaultLibrariesFolder();
#endif
    }
    void TearDown() override {
        Platform::KnownFolders::SetUserHomeForTesting(nullptr);
        Platform::KnownFolders::SetAllUsersLibraryRootForTesting(nullptr);
        SetHome(saved_home);
        folder.reset();
    }

private:
    std::unique_ptr<TempFolder> folder;
    std::optional<std::string> saved_home;
};

inline ::testing::Environment* const g_process_sandbox =
    ::testing::AddGlobalTestEnvironment(new ProcessSandbox);

// Roots of one test's own, in a fresh folder.
struct SettingsRoots {
    TempFolder sandbox;
    Roots roots{sandbox / "home", sandbox / "Library"};

    SettingsRoots() { roots.Apply(); }
    ~SettingsRoots() { ProcessRoots().Apply(); }
    SettingsRoots(SettingsRoots const&) = delete;
};

inline std::string Str(LS::Span<char const> text) {
    return {text.data(), text.size()};
}

} // namespace settings_test
