/*
 * Checks how settings texts become a ConfigFileContent, then the default folders and the
 * operations on the library list. A parsing case goes through Parse, is flattened by Describe into
 * a map of texts and is compared whole with Defaults plus the changes the case names, so a field
 * that moves unexpectedly fails as well. The library tests read the same map through Libraries,
 * starting from a list filled by WithLibraries or built up with InsertOrUpdateLibrary while a
 * RecordingListener counts the notices.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/ls_errors.h"
#include "ndata/nimbra_ndata_common.h"
#include "plugin_infrastructure/nimbra_config_file_content.h"
#include "settings_sandbox.h"

namespace {

using namespace Nimbra;
using settings_test::Str;
using Fields = std::map<std::string, std::string>;

// The beta part shows up only when it is set: 1.2.3 with beta 4 gives "1.2.3-Beta4". The u8 parts
// are promoted by std::to_string, so they print as digits, not characters.
std::string Version(LS::Optional<LS::SemanticVersion<u8>> const& v) {
    if (!v) return "none";
    std::string s =
        std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
    if (v->beta) s += "-Beta" + std::to_string(*v->beta);
    return s;
}

std::string List(LS::DynamicArray<LS::DynamicArray<char>> const& texts) {
    std::string s = "[";
    // While the text is just the opening bracket its size is 1, so the first text gets no comma: a
    // and b give "[a,b]", and an empty array gives "[]".
    for (auto const& t : texts)
        s += (s.size() > 1 ? "," : "") + Str(LS::ToSpan(t));
    return s + "]";
}

// Every field of the content as text, so that a case names only what differs from the defaults.
Fields Describe(ConfigFileContent& c) {
    // Entries are joined in stored order and repeats are kept, so 7:[a];7:[b,c] differs from one
    // merged entry.
    std::string ccs, libs;
    for (auto const& cc : c.default_ccs.TGet())
        ccs += (ccs.empty() ? "" : ";") + std::to_string(cc.cc) + ":" + List(cc.parameter_ids);
    for (auto const& lib : c.libraries.TGet())
        libs += (libs.empty() ? "" : ";") + Str(LS::ToSpan(lib.name)) + "=" + Str(LS::ToSpan(lib.path));
    auto b = [](bool v) { return std::string(v ? "1" : "0"); };
    return {
        {"use_old_param_mapping", b(c.use_old_param_mapping)},
        {"multithreaded_voices", b(c.multithreaded_voices)},
        {"default_ccs", ccs},
        {"nimbra_version", Version(c.nimbra_version)},
        {"dismiss_all_notifications", b(c.dismiss_all_notifications)},
        {"dismissed_notifications", List(c.dismissed_notifications.TGet())},
        {"dismissed_update", Version(c.dismissed_update)},
        {"keyboard_octave", std::to_string(c.keyboard_octave)},
        {"show_tooltips", b(c.show_tooltips)},
        {"high_contrast", b(c.high_contrast)},
        {"hide_marketing", b(c.hide_marketing)},
        {"sort_libraries_alphabetically", b(c.sort_libraries_alphabetically)},
        {"news_preferences_decided", b(c.news_preferences_decided)},
        {"preset_random_mode", std::to_string(c.preset_random_mode)},
        {"libraries", libs},
        {"show_keyboard", b(c.show_keyboard)},
        {"gui_size", std::to_string(c.gui_size)},
        {"presets_folder", Str(c.TPresetsFolder().Text())},
    };
}

// Written out by hand instead of described from a fresh object, so a default that changes is
// noticed. The keys must match those of Describe exactly, because whole maps are compared: a new
// field has to be added in both.
Fields Defaults() {
    return {
        {"use_old_param_mapping", "0"},
        {"multithreaded_voices", "0"},
        {"default_ccs", ""},
        {"nimbra_version", "none"},
        {"dismiss_all_notifications", "1"},
        {"dismissed_notifications", "[]"},
        {"dismissed_update", "none"},
        {"keyboard_octave", "0"},
        {"show_tooltips", "1"},
        {"high_contrast", "0"},
        {"hide_marketing", "0"},
        {"sort_libraries_alphabetically", "0"},
        {"news_preferences_decided", "0"},
        {"preset_random_mode", "0"},
        {"libraries", ""},
        {"show_keyboard", "1"},
        {"gui_size", "3"},
        {"presets_folder", Str(DefaultPresetsFolder().Text())},
    };
}

LS::Outcome<ConfigFileContent> Parse(std::string const& text) {
    return ConfigFileContent::ParseText({text.data(), text.size()});
}

TEST(ConfigParse, SettingsTextsGiveTheirContent) {
    // The controller case shows that numbers run from 0 to 127 and that repeated ones stay
    // separate: " 7", "7" and "7abc" give three entries for 7, while 128 and -1 are dropped. So is
    // 18446744073709551616, which is 2 to the power 64 and would wrap to a valid 0 in unchecked
    // 64-bit arithmetic. Members of the wrong type are skipped without losing the rest, so 127
    // keeps y and w.
    struct Case {
        // Repeated members follow different rules. A second, unreadable "nimbra_version" clears
        // the first and gives "none", whereas an unreadable second "DismissUpdate" leaves 1.2.3 in
        // place.
        char const* text;
        // GUISize takes whole numbers of 32 signed bits: -2147483648 is accepted, but 2147483648
        // is one too large and leaves the default 3. "ShowNews": false sets both hide_marketing
        // and news_preferences_decided, unless "NewsPrefsDecided": true stands in the same object,
        // even after it; then hide_marketing stays 0.
        Fields changed; // against the defaults
    } const cases[] = {
        {"{}", {}},
        {" \n\t{ }\r\n", {}},
        // An empty text is valid JSON without events, and so is a top-level array.
        {"", {}},
        {"  \n ", {}},
        {R"([{"presets_folder": "/x"}, "gui_settings"])", {}},
        // Top-level fields, and values of the wrong type or outside their rule left alone.
        {R"({"use_old_param_mapping": true, "multithreaded_voices": true, "dismiss_all_notifications": false})",
         {{"use_old_param_mapping", "1"}, {"multithreaded_voices", "1"}, {"dismiss_all_notifications", "0"}}},
        {R"({"use_old_param_mapping": 1, "multithreaded_voices": "true", "dismiss_all_notifications": null})",
         {}},
        {R"({"presets_folder": "/my presets/here"})", {{"presets_folder", "/my presets/here"}}},
        {R"({"presets_folder": ""})", {}},
        {R"({"presets_folder": "relative/presets"})", {}},
        {R"({"presets_folder": ["/a"]})", {}},
        {R"({"nimbra_version": "2.1.0"})", {{"nimbra_version", "2.1.0"}}},
        {R"({"nimbra_version": "1.2.3-Beta4"})", {{"nimbra_version", "1.2.3-Beta4"}}},
        {R"({"nimbra_version": "2.1.0", "nimbra_version": "two"})", {}},
        {R"({"nimbra_version": 2})", {}},
        // Controller numbers come from the member name's leading digits.
        {R"({"default_ccs": {" 7": ["a"], "7": ["b", "c"], "7abc": ["d"], "128": ["x"], "-1": ["x"],
                            "x7": ["x"], "": ["x"], "18446744073709551616": ["x"], "0": [],
                            "127": ["y", 5, {"z": "q"}, ["r"], "w"], "9": "not an array"}})",
         {{"default_ccs", "7:[a];7:[b,c];7:[d];0:[];127:[y,w]"}}},
        {R"({"default_ccs": [["a"]]})", {}},
        // Libraries need both texts; the first "path" wins; paths are kept as written.
        {R"({"libraries": [{"name": "A", "path": "/p", "path": "/q"}, {"name": "B"}, {"name": "C", "path": ""},
                          {"path": "/r", "name": "D", "extra": {"name": "N", "path": "/n"}}, "E", 7,
                          {"name": "F", "path": "rel\\x"}]})",
         {{"libraries", "A=/p;D=/r;F=rel\\x"}}},
        {R"({"libraries": {"name": "A", "path": "/p"}})", {}},
        // GUI settings.
        {R"({"gui_settings": {"GUISize": -5, "KeyboardOctave": -2, "PresetRandomMode": 7}})",
         {{"gui_size", "-5"}, {"keyboard_octave", "-2"}, {"preset_random_mode", "7"}}},
        {R"({"gui_settings": {"GUISize": 2147483648}})", {}},
        {R"({"gui_settings": {"GUISize": 2.0}})", {}},
        {R"({"gui_settings": {"GUISize": 5e0}})", {}},
        {R"({"gui_settings": {"GUISize": "4"}})", {}},
        {R"({"gui_settings": {"GUISize": -2147483648}})", {{"gui_size", "-2147483648"}}},
        {R"({"gui_settings": {"ShowKeyboard": false, "ShowTooltips": false, "HighContrast": true,
                             "SortLibsAlpha": true, "HideMarketing": true, "NewsPrefsDecided": true}})",
         {{"show_keyboard", "0"},
          {"show_tooltips", "0"},
          {"high_contrast", "1"},
          {"sort_libraries_alphabetically", "1"},
          {"hide_marketing", "1"},
          {"news_preferences_decided", "1"}}},
        {R"({"gui_settings": {"DismissUpdate": "1.2.3", "DismissedNotfications": ["a", 1, "b"]}})",
         {{"dismissed_update", "1.2.3"}, {"dismissed_notifications", "[a,b]"}}},
        {R"({"gui_settings": {"DismissUpdate": "1.2.3", "DismissUpdate": "later"}})",
         {{"dismissed_update", "1.2.3"}}},
        {R"({"gui_settings": {"ShowNews": false}})",
         {{"news_preferences_decided", "1"}, {"hide_marketing", "1"}}},
        {R"({"gui_settings": {"ShowNews": false, "NewsPrefsDecided": true}})",
         {{"news_preferences_decided", "1"}}},
        {R"({"gui_settings": {"ShowNews": true}})", {}},
        {R"({"gui_settings": {"ShowNews": "no"}})", {}},
        // Names in the wrong place, unknown names and containers are skipped whole.
        {R"({"gui_settings": {"presets_folder": "/x", "libraries": [{"name": "A", "path": "/p"}]},
             "GUISize": 9, "unknown": {"presets_folder": "/nested", "gui_settings": {"GUISize": 1}},
             "list": [1, {"a": [true]}], "n": null})",
         {}},
        {R"({"gui_settings": [1, 2], "HighContrast": true})", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Parse(c.text);
        ASSERT_FALSE(parsed.HasError());
        Fields expected = Defaults();
        for (auto const& [field, value] : c.changed)
            expected[field] = value;
        EXPECT_EQ(Describe(parsed.Value()), expected);
    }
}

// Bare strings and numbers are valid JSON yet are refused, unlike a top-level array, which parses
// to the defaults. The last text breaks off after a complete library, so a late error must fail
// the whole parse and not return the part already read.
TEST(ConfigParse, TextsThatAreNotSettingsJsonFail) {
    for (char const* text : {"not json", "\"text\"", "7", "{", R"({"a": 1,})", "// note\n{}", R"({"a": 1} x)",
                             R"({"libraries": [{"name": "A", "path": "/p"})"}) {
        SCOPED_TRACE(text);
        auto parsed = Parse(text);
        ASSERT_TRUE(parsed.HasError());
        EXPECT_TRUE(parsed.GetError() == LS::JsonError);
    }
}

TEST(ConfigParse, ReadsAFileAndReportsAMissingOne) {
    TempFolder dir;
    WriteText(dir / "nimbra.json",
              R"({"gui_settings": {"GUISize": 4}, "libraries": [{"name": "A", "path": "/l"}]})");
    auto parsed = ConfigFileContent::Parse(AP(dir / "nimbra.json"));
    ASSERT_FALSE(parsed.HasError());
    EXPECT_EQ(parsed.Value().gui_size, 4);
    EXPECT_EQ(Describe(parsed.Value())["libraries"], "A=/l");

    // A missing file is an error of its own, distinct from an empty text, which parses
    // successfully to the defaults.
    auto missing = ConfigFileContent::Parse(AP(dir / "absent.json"));
    ASSERT_TRUE(missing.HasError());
    EXPECT_TRUE(missing.GetError() == LS::DoesNotExist);
}

TEST(ConfigDefaults, FoldersLieInTheAllUsersFolder) {
    std::string const base =
        settings_test::ProcessRoots().library + "/Application Support/Larkspindle/Nimbra/";
    EXPECT_EQ(Str(DefaultPresetsFolder().Text()), base + "Presets");
    EXPECT_EQ(Str(DefaultLibrariesFolder().Text()), base + "Libraries");
    // Folders every user of the machine writes to: open to all, with the sticky bit.
    for (char const* folder : {"Presets", "Libraries"}) {
        struct stat st;
        // Asserted rather than expected, because st holds nothing usable when stat fails.
        ASSERT_EQ(stat((base + folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // The mask drops the file type and keeps the permission and special bits. Equality also
        // fails a folder narrowed by the process's umask: 022 would leave 01755.
        EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
    }
}

struct RecordingListener final : ConfigChangeListener {
    std::vector<int> kinds;
    void OnConfigChange(int kind) override { kinds.push_back(kind); }
};

std::string Libraries(ConfigFileContent& c) {
    return Describe(c)["libraries"];
}

// Appends to the list directly, past InsertOrUpdateLibrary, so paths keep their backslashes and
// double slashes.
ConfigFileContent WithLibraries(std::vector<std::pair<std::string, std::string>> const& libraries) {
    ConfigFileContent c;
    for (auto const& [name, path] : libraries)
        c.libraries.Append(
            InstalledLibraryInfo{LS::DynamicArray<char>({name.data(), name.size()}, LS::DefaultAllocator()),
                                 LS::DynamicArray<char>({path.data(), path.size()}, LS::DefaultAllocator())});
    return c;
}

// Parents are counted over the absolute paths and the highest count wins. On a tie the parent
// listed first wins: /two/x and /one both hold two libraries, and /two/x is expected because A
// comes first, although /one reaches two sooner. Relative paths and C:\libs\c do not count, so a
// list of only those falls back to the default folder. Extra slashes before the last name are
// dropped: /deep//library gives /deep.
TEST(ConfigLibraries, BestLocationIsTheMostCommonParent) {
    std::string const fallback = Str(DefaultLibrariesFolder().Text());
    struct Case {
        std::vector<std::pair<std::string, std::string>> libraries;
        std::string expected;
    } const cases[] = {
        {{}, fallback},
        {{{"A", "/folder/librarya.foo"}, {"B", "/folder/libraryb.foo"}, {"C", "/other folder/libraryc.foo"}},
         "/folder"},
        {{{"A", "/one/a"}, {"B", "/two/b"}}, "/one"},
        {{{"A", "/two/x/a"}, {"B", "/one/b"}, {"C", "/one/c"}, {"D", "/two/x/d"}}, "/two/x"},
        {{{"A", "/librarya"}}, "/"},
        {{{"A", "//librarya"}}, "/"},
        {{{"A", "/deep//library"}}, "/deep"},
        {{{"A", "relative/lib"}, {"B", "lib"}, {"C", "C:\\libs\\c"}}, fallback},
        {{{"A", "lib"}, {"B", "/x/b"}}, "/x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        ConfigFileContent content = WithLibraries(c.libraries);
        EXPECT_EQ(Str(content.BestLocationForLibraries().Text()), c.expected);
    }
}

TEST(ConfigLibraries, InsertUpdateAndRemoveTellTheListeners) {
    ConfigFileContent c;
    RecordingListener listener;
    c.AddConfigChangeListener(listener);

    // Backslashes are stored as forward slashes here, while the parser keeps a path as written.
    c.InsertOrUpdateLibrary("Strings"_s, "C:\\Libs\\Strings"_s);
    c.InsertOrUpdateLibrary("Piano"_s, "/libs/piano"_s);
    // Insertion compares names by exact case, so this adds a third entry, whereas RemoveLibrary
    // below ignores case and takes both.
    c.InsertOrUpdateLibrary("strings"_s, "/libs/lower"_s); // another name for this operation
    EXPECT_EQ(Libraries(c), "Strings=C:/Libs/Strings;Piano=/libs/piano;strings=/libs/lower");
    c.InsertOrUpdateLibrary("Strings"_s, "/libs/strings"_s); // replaced in place
    EXPECT_EQ(Libraries(c), "Strings=/libs/strings;Piano=/libs/piano;strings=/libs/lower");
    EXPECT_EQ(listener.kinds, std::vector<int>(4, k_config_change_libraries));

    c.RemoveLibrary("STRINGS"_s); // every case of the name goes, the order of the rest stays
    EXPECT_EQ(Libraries(c), "Piano=/libs/piano");
    c.RemoveLibrary("Organ"_s); // nothing removed: nobody is told
    // Four notices came from the insertions and the replacement; the removal that took two
    // libraries adds a single one, and the one for Organ adds none.
    EXPECT_EQ(listener.kinds.size(), 5u);

    c.RemoveConfigChangeListener(listener);
    c.RemoveLibrary("piano"_s);
    EXPECT_EQ(Libraries(c), "");
    EXPECT_EQ(listener.kinds.size(), 5u);
}

// Removal has to compare the names themselves, since an id alone would take Lib1@ too: both sums
// come to 1681. The collision is asserted first because without it the rest would pass and prove
// nothing.
TEST(ConfigLibraries, RemovingANameKeepsAnotherWithTheSameId) {
    // "0a" and "1@" add the same amount to the hash: 33 * '0' + 'a' == 33 * '1' + '@'.
    ASSERT_EQ(GetUniqueIDFromNDName("Lib0a"), GetUniqueIDFromNDName("Lib1@"));
    // LIB0A differs from the first name only in case and must go with it, from behind the entry
    // that stays.
    ConfigFileContent c = WithLibraries({{"Lib0a", "/a"}, {"Lib1@", "/b"}, {"LIB0A", "/c"}});
    c.RemoveLibrary("lib0A"_s);
    EXPECT_EQ(Libraries(c), "Lib1@=/b");
}

} // namespace
