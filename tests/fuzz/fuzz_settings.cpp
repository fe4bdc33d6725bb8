// Feeds arbitrary bytes to the settings reader; afterwards the content's lists must be sound.
// The all-users root is redirected into a folder of this run, so the default folders the
// content falls back on are made there and not in "/Library".
#include "platform/known_folders.h"
#include "plugin_infrastructure/nimbra_config_file_content.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_root;

void RemoveRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

void Require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/nimbra-fuzz-settings-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_root = pattern;
    std::atexit(RemoveRoot);
    std::string const library = g_root + "/Library";
    Platform::KnownFolders::SetAllUsersLibraryRootForTesting(library.c_str());
    Platform::KnownFolders::SetUserHomeForTesting((g_root + "/home").c_str());
    (void)Nimbra::DefaultPresetsFolder();
    (void)Nimbra::DefaultLibrariesFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(u8 const* data, usize size) {
    LS::ScopedTempAllocatorUsage temp_scope;
    auto parsed = Nimbra::ConfigFileContent::ParseText({reinterpret_cast<char const*>(data), size});
    if (parsed.HasError()) return 0;
    auto& content = parsed.Value();
    for (auto const& cc : content.default_ccs.TGet())
        Require(cc.cc <= 127);
    for (auto const& library : content.libraries.TGet())
        Require(library.name.size() && library.path.size());
    auto const presets = content.TPresetsFolder();
    Require(presets.size() && presets[0] == '/');
    auto const best = content.BestLocationForLibraries();
    Require(best.size() && best[0] == '/');
    content.RemoveLibrary("a"_s);
    return 0;
}
