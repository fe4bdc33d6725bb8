/*
 * Checks how constructing a `ConfigFile` finds, moves and reads the settings file, and what the
 * object holds when a step fails. Each test takes its own `SettingsRoots`, writes files at the
 * paths listed by `Places`, and may then change HOME or a root before it constructs the object.
 * The files carry different GUI sizes, so the loaded size tells which one was read. The order
 * matters: the constructor does the work and logs while doing it, so files, environment and log
 * capture must be ready before it runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/ls_format.h"
#include "core/ls_logger.h"
#include "core/ls_shared_pointer.h"
#include "plugin_infrastructure/nimbra_config_file.h"
#include "settings_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace Nimbra;
using settings_test::SettingsRoots;
using settings_test::Str;
using InitType = ConfigFile::InitType;

// Keeps warnings and drops other categories, so tests can count them without being disturbed by
// ordinary log lines.
struct CapturingLogger final : LS::Logger {
    std::vector<std::string> warnings;
    void Log(LS::Span<char const> message, LS::LogCategory category, bool) override {
        if (category == LS::LogCategory::Warning) warnings.emplace_back(message.data(), message.size());
    }
};

// Listens from construction to destruction, so it is declared before the `ConfigFile` whose
// warnings a test wants to see.
struct LogCapture {
    LS::SharedPointer<CapturingLogger> logger = LS::MakeShared<CapturingLogger>(LS::DefaultAllocator());
    LogCapture() { LS::AddLogger(logger); }
    ~LogCapture() { LS::RemoveLogger(logger); }
    std::vector<std::string> const& Warnings() const { return logger->warnings; }
};

// The four places a settings file may be, for one test's roots.
struct Places {
    // The paths are spelled out here instead of being asked from the code under test, so a change
    // of location there makes the tests fail.
    std::string new_path, old_path, user_legacy, root_legacy;

    explicit Places(settings_test::Roots const& r)
        : new_path(r.library + "/Application Support/Larkspindle/Nimbra/Settings/nimbra.json"),
          old_path(r.home + "/Music/Audio Music Apps/Plug-In Settings/Larkspindle/nimbra.json"),
          user_legacy(r.home + "/Library/Application Support/Larkspindle/Nimbra/nimbra.json"),
          root_legacy(r.library + "/Application Support/Larkspindle/Nimbra/nimbra.json") {}
};

// A settings text that names where it came from by its GUI size.
std::string SettingsFrom(int gui_size) {
    // `SettingsFrom(10)` gives `{"gui_settings": {"GUISize": 10}}`.
    return R"({"gui_settings": {"GUISize": )" + std::to_string(gui_size) + "}}";
}

// One reference time, so that copies given the same age have equal times.
fs::file_time_type const g_now = fs::file_time_type::clock::now();

// Creates the parent folders as needed. A larger age means an older file: 200 lies 100 seconds
// before 100. Without an age the file keeps the time at which it was written.
void Place(std::string const& path, std::string const& text, std::optional<int> age_seconds = {}) {
    fs::create_directories(fs::path(path).parent_path());
    WriteText(path, text);
    if (age_seconds) fs::last_write_time(path, g_now - std::chrono::seconds(*age_seconds));
}

// A failed path gives "error", which equals none of the expected paths, so a comparison fails with
// a readable text instead of reading a value that is not there.
std::string PathText(ConfigFile const& c) {
    return c.path.HasError() ? "error" : Str(c.path.Value().Text());
}

// Each controller becomes its number, a colon and its parameter ids, each followed by a comma.
// Controller 1 with MastDyn and controller 2 with Vib give "1:MastDyn,2:Vib,".
std::string CCs(ConfigFile& c) {
    std::string s;
    for (auto const& cc : c.default_ccs.TGet()) {
        s += std::to_string(cc.cc) + ":";
        for (auto const& id : cc.parameter_ids)
            s += Str(LS::ToSpan(id)) + ",";
    }
    return s;
}

std::string Rendered(LS::Error const& e) {
    return Str(LS::ToSpan(LS::Format("{}"_s, e)));
}

// With no settings file in either place, the newer legacy copy moves to the new path and the older
// one is removed; equal ages favour the user's copy. Anything already at a settings path, even a
// folder, leaves both copies alone. Without HOME the user's copy is not considered and stays where
// it is.
TEST(ConfigFileMigration, NewestLegacyCopyMovesIntoPlace) {
    enum class At { None, NewPath, OldPath, FolderAtNewPath };
    struct Case {
        char const* label;
        std::optional<int> user_age, root_age; // seconds; none: no copy there
        At existing;
        bool home_set;
        int read_gui_size;         // what the loaded settings say (3: the default)
        bool user_left, root_left; // which legacy copies stay
    } const cases[] = {
        {"no copies", {}, {}, At::None, true, 3, false, false},
        {"user copy only", 100, {}, At::None, true, 10, false, false},
        {"root copy only", {}, 100, At::None, true, 20, false, false},
        {"user copy newer", 100, 200, At::None, true, 10, false, false},
        {"root copy newer", 200, 100, At::None, true, 20, false, false},
        {"equal ages: user first", 100, 100, At::None, true, 10, false, false},
        {"settings file exists", 100, 200, At::NewPath, true, 30, true, true},
        {"old settings file exists", 100, 200, At::OldPath, true, 40, true, true},
        {"folder at the settings path", 100, 200, At::FolderAtNewPath, true, 3, true, true},
        {"no HOME: the root copy only", 100, 200, At::None, false, 20, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsRoots roots;
        Places const at(roots.roots);
        // Sizes 10, 20, 30 and 40 mark the user copy, the root copy, the new file and the old
        // file; 3 remains when none was loaded.
        if (c.user_age) Place(at.user_legacy, SettingsFrom(10), c.user_age);
        if (c.root_age) Place(at.root_legacy, SettingsFrom(20), c.root_age);
        if (c.existing == At::NewPath) Place(at.new_path, SettingsFrom(30));
        if (c.existing == At::OldPath) Place(at.old_path, SettingsFrom(40));
        if (c.existing == At::FolderAtNewPath) fs::create_directories(at.new_path);
        // HOME is removed after the files are placed, so the user's copy does exist and has to be
        // passed over. The known-folder roots still point into the sandbox.
        if (!c.home_set) settings_test::SetHome({});

        LogCapture log;
        ConfigFile config;

        // A file at the old path is used where it is, not moved to the new one.
        std::string const settings_path = c.existing == At::OldPath ? at.old_path : at.new_path;
        EXPECT_EQ(PathText(config), settings_path);
        EXPECT_EQ(config.gui_size, c.read_gui_size);
        // A file gets read when a legacy copy or a settings file exists, unless a folder blocks
        // the new path. "No copies" therefore expects defaults, and the folder case a reading
        // failure.
        bool const read =
            c.existing != At::FolderAtNewPath && (c.user_age || c.root_age || c.existing != At::None);
        EXPECT_EQ(config.init_type, read                                ? InitType::ReadFromFile
                                    : c.existing == At::FolderAtNewPath ? InitType::ReadingFileFailed
                                                                        : InitType::DefaultsUsed);
        // A copy must exist afterwards exactly when it was placed and the case says it stays. In
        // "user copy newer" both are gone: one was moved, the other removed.
        EXPECT_EQ(fs::exists(at.user_legacy), c.user_age && c.user_left);
        EXPECT_EQ(fs::exists(at.root_legacy), c.root_age && c.root_left);
        if (read) {
            // Comparing the whole text shows that the file was neither rewritten nor extended with
            // defaults on its way.
            EXPECT_EQ(ReadText(settings_path), SettingsFrom(c.read_gui_size)) << "the file moved whole";
        }

        // The empty check comes first, because a case without warnings has no element 0 to look
        // at.
        bool const home_warning =
            !log.Warnings().empty() &&
            log.Warnings()[0].starts_with("Failed to get the User legacy config path: ");
        EXPECT_EQ(home_warning, !c.home_set);
        if (home_warning) {
            EXPECT_NE(log.Warnings()[0].find("Error code: NB-1."), std::string::npos) << log.Warnings()[0];
        }
    }
}

// A HOME that is set but empty or relative must count as no HOME at all, not as a path below the
// current folder. The copy placed at the real location shows this: it stays there and the defaults
// are used.
TEST(ConfigFileMigration, HomeThatIsEmptyOrRelativeGivesNoUserCandidate) {
    for (char const* home : {"", "relative/home"}) {
        SCOPED_TRACE(home);
        SettingsRoots roots;
        Places const at(roots.roots);
        Place(at.user_legacy, SettingsFrom(10), 10);
        settings_test::SetHome(std::string(home));
        LogCapture log;
        ConfigFile config;
        EXPECT_EQ(config.init_type, InitType::DefaultsUsed);
        EXPECT_TRUE(fs::exists(at.user_legacy));
        // An assertion, since the next line reads the first element.
        ASSERT_EQ(log.Warnings().size(), 1u);
        std::string const& w = log.Warnings()[0];
        EXPECT_TRUE(w.starts_with("Failed to get the User legacy config path: Internal error. Report this to "
                                  "Larkspindle."))
            << w;
        EXPECT_NE(
            w.find("\nError code: NB-1. File: nimbra/code/plugin_infrastructure/nimbra_config_file.cpp"),
            std::string::npos)
            << w;
    }
}

// Built-in defaults and a file that says nothing differ: an empty file counts as read and leaves
// no controllers, while a missing or malformed file gives "1:MastDyn,". The malformed text lacks
// its last brace, and the size 5 in it must not be taken over.
TEST(ConfigFileLoading, OutcomesAndTheirSettings) {
    struct Case {
        char const* label;
        char const* text; // written at the new path; null: nothing there
        InitType init_type;
        std::string ccs;
        int gui_size;
    } const cases[] = {
        {"no file", nullptr, InitType::DefaultsUsed, "1:MastDyn,", 3},
        {"settings",
         R"({"gui_settings": {"GUISize": 5}, "presets_folder": "/my/presets",
             "libraries": [{"name": "Piano", "path": "/libs/piano"}]})",
         InitType::ReadFromFile, "", 5},
        {"own controllers", R"({"default_ccs": {"1": ["MastDyn"], "2": ["Vib"]}})", InitType::ReadFromFile,
         "1:MastDyn,2:Vib,", 3},
        {"empty file", "", InitType::ReadFromFile, "", 3},
        {"not JSON", "{\"gui_settings\": {\"GUISize\": 5}", InitType::DefaultsUsed, "1:MastDyn,", 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsRoots roots;
        Places const at(roots.roots);
        // A null text leaves the path empty, whereas an empty string creates a file of zero bytes.
        if (c.text) Place(at.new_path, c.text);
        LogCapture log;
        ConfigFile config;
        EXPECT_EQ(PathText(config), at.new_path);
        EXPECT_EQ(config.init_type, c.init_type);
        // Even the malformed file leaves `error` empty; that failure shows in the warning checked
        // below.
        EXPECT_FALSE(config.error.HasValue());
        EXPECT_EQ(CCs(config), c.ccs);
        EXPECT_EQ(config.gui_size, c.gui_size);
        // What was read is moved into the object whole.
        bool const settings = std::string(c.label) == "settings";
        EXPECT_EQ(Str(config.TPresetsFolder().Text()),
                  settings ? "/my/presets" : Str(DefaultPresetsFolder().Text()));
        auto const libraries = config.libraries.TGet();
        EXPECT_EQ(libraries.size(), settings ? 1u : 0u);
        // The size is tested again because a failed `EXPECT_EQ` does not stop the test, and
        // `libraries[0]` needs an element.
        if (settings && libraries.size()) {
            EXPECT_EQ(Str(LS::ToSpan(libraries[0].path)), "/libs/piano");
            // The best place for libraries is the folder that holds the known one: "/libs/piano"
            // gives "/libs".
            EXPECT_EQ(Str(config.BestLocationForLibraries().Text()), "/libs");
        }
        bool const not_json = std::string(c.label) == "not JSON";
        ASSERT_EQ(log.Warnings().size(), not_json ? 1u : 0u);
        if (not_json) {
            std::string const& w = log.Warnings()[0];
            EXPECT_TRUE(
                w.starts_with("The config file is not in a format that Nimbra can recognise. Reasonable "
                              "default values will be used instead, and an attempt to overwrite the "
                              "existing file will be made. File: \"" +
                              at.new_path + "\", error: \""))
                << w;
            EXPECT_NE(w.find("Error code: LS-10."), std::string::npos) << w;
        }
    }
}

// A folder at the settings path is reported through `error`, unlike a missing or malformed file,
// yet the object still carries the default controllers.
TEST(ConfigFileLoading, FolderAtTheSettingsPathIsAReadingFailure) {
    SettingsRoots roots;
    Places const at(roots.roots);
    fs::create_directories(at.new_path);
    ConfigFile config;
    EXPECT_EQ(config.init_type, InitType::ReadingFileFailed);
    ASSERT_TRUE(config.error.HasValue());
    EXPECT_TRUE(config.error.Value() == LS::AlreadyAFolder) << Rendered(config.error.Value());
    EXPECT_EQ(CCs(config), "1:MastDyn,");
}

// The settings path cannot be found: the plug-in settings folder's home is a file.
TEST(ConfigFileLoading, NoSettingsPath) {
    SettingsRoots roots;
    WriteText(roots.sandbox / "home-file", "x");
    // No folder can be created below a regular file, so finding the settings path fails even when
    // the tests run as root. The `SettingsRoots` destructor puts the process roots back.
    Platform::KnownFolders::SetUserHomeForTesting((roots.sandbox / "home-file").c_str());
    ConfigFile config;
    EXPECT_EQ(config.init_type, InitType::NoFilepath);
    ASSERT_TRUE(config.path.HasError());
    ASSERT_TRUE(config.error.HasValue());
    // The object's error is the one its path failed with, so a caller may look at either.
    EXPECT_TRUE(config.error.Value() == config.path.GetError());
    EXPECT_EQ(CCs(config), "1:MastDyn,");
    EXPECT_FALSE(config.TPresetsFolder().empty());
}

// The all-users folder cannot be made: the new path fails, which is logged once for the settings
// path and once again by the migration.
TEST(ConfigFileLoading, NoPublicSettingsFolder) {
    SettingsRoots roots;
    WriteText(roots.sandbox / "library-file", "x");
    // The same trick as in the test above, applied to the all-users root and not the home folder.
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting((roots.sandbox / "library-file").c_str());
    LogCapture log;
    ConfigFile config;
    EXPECT_EQ(config.init_type, InitType::NoFilepath);
    ASSERT_TRUE(config.error.HasValue());
    // Each matching warning adds one, since `starts_with` gives a bool; other warnings are
    // ignored.
    int failures = 0;
    for (auto const& w : log.Warnings())
        failures += w.starts_with("Failed to find the public config file: ");
    EXPECT_EQ(failures, 2);
}

TEST(ConfigFileLocation, OldPathFollowsHomeUnlessItIsUnusable) {
    struct Case {
        char const* label;
        // No value removes HOME, while an empty string sets it to nothing; both have to fall back
        // to the reported Music folder.
        std::optional<std::string> home; // relative to the sandbox when it does not begin with '/'
        bool home_based;                 // the old path lies under HOME, not the reported Music folder
    } const cases[] = {
        {"absolute HOME", "/other-home", true},
        {"no HOME", {}, false},
        {"empty HOME", std::string(), false},
        {"relative HOME", "relative", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsRoots roots;
        // The system reports a Music folder outside HOME.
        std::string const music = roots.sandbox / "elsewhere/Tunes";
        fs::create_directories(roots.roots.home + "/.config");
        // This is the file in which Linux desktops record the user's folders. Pointing Music at
        // "elsewhere/Tunes" makes it differ from `HOME/Music`, so the two possible old paths
        // cannot be confused.
        WriteText(roots.roots.home + "/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"" + music + "\"\n");
        std::string const other_home = roots.sandbox.path + "/other-home";
        // An absolute value gets the sandbox in front, so "/other-home" becomes a folder inside
        // it. Empty and relative values are set as they stand, since their form is what is being
        // tested.
        if (c.home)
            settings_test::SetHome(c.home->starts_with("/") ? roots.sandbox.path + *c.home : *c.home);
        else
            settings_test::SetHome({});

        std::string const plugin_settings =
            "/Music/Audio Music Apps/Plug-In Settings/Larkspindle/nimbra.json";
        std::string const expected =
            c.home_based ? other_home + plugin_settings
                         : music + "/Audio Music Apps/Plug-In Settings/Larkspindle/nimbra.json";
        // The file is placed at the expected path alone, so reading size 7 proves that this is
        // where the object looked.
        Place(expected, SettingsFrom(7));
        ConfigFile config;
        EXPECT_EQ(PathText(config), expected);
        EXPECT_EQ(config.init_type, InitType::ReadFromFile);
        EXPECT_EQ(config.gui_size, 7);
    }
}

// Reading refused by the file's mode. Root reads any file, so as root the check runs in a child
// that has given up root for an unprivileged user; where that is impossible the test is skipped.
TEST(ConfigFileLoading, UnreadableFile) {
    SettingsRoots roots;
    Places const at(roots.roots);
    Place(at.new_path, SettingsFrom(5));
    // Mode 0 denies the owner as well, so it still blocks reading after the file has been handed
    // to the unprivileged user.
    ASSERT_EQ(chmod(at.new_path.c_str(), 0), 0);
    ConfigFile probe_paths; // makes every folder the loading needs while still privileged
    (void)probe_paths;

    // Returns one bool instead of using expectations, because the forked child can report back to
    // the parent only through its exit code.
    auto check = [] {
        ConfigFile config;
        return config.init_type == InitType::ReadingFileFailed && config.error.HasValue() &&
               config.error.Value() == LS::AccessDenied && CCs(config) == "1:MastDyn," &&
               config.gui_size == 3;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    uid_t const nobody = 65534;
    // `lchown` changes a link itself and not its target, so nothing outside the sandbox changes
    // hands. The iterator does not visit the top folder, which is why it gets a call of its own
    // below.
    for (auto const& entry : fs::recursive_directory_iterator(roots.sandbox.path))
        if (lchown(entry.path().c_str(), nobody, nobody) != 0)
            GTEST_SKIP() << "cannot hand the sandbox to nobody";
    if (chown(roots.sandbox.path.c_str(), nobody, nobody) != 0)
        GTEST_SKIP() << "cannot hand the sandbox to nobody";
    // The sandbox's parents must let nobody through.
    for (fs::path p = fs::path(roots.sandbox.path).parent_path(); p != p.root_path(); p = p.parent_path())
        if (access(p.c_str(), F_OK) == 0) {
            struct stat st;
            // Passing through a folder needs its execute bit. The walk climbs from the sandbox's
            // parent up to, but not including, the root folder.
            if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                GTEST_SKIP() << p << " does not let an unprivileged user through";
        }
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after `setuid` the process no longer has the right to change
        // it. Exit code 2 is kept for this failure, so the parent can skip the test instead of
        // failing it.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        // `_exit` ends the child without running exit handlers or flushing output buffers copied
        // from the parent. Code 0 means the check held, 1 that it did not.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged load did not report AccessDenied";
}

} // namespace
