// The settings' shared parts under several threads: the one-time default folders and the list
// of installed libraries with its listeners.
#define SETTINGS_SANDBOX_DEFAULTS_COMPUTED_BY_THE_TEST
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin_infrastructure/nimbra_config_file_content.h"
#include "settings_sandbox.h"

namespace {

using namespace Nimbra;
using settings_test::Str;

// Threads that begin their work together.
template <typename F> void RunTogether(int count, F work) {
    std::atomic<int> waiting{count};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            work(i);
        });
    for (auto& t : threads)
        t.join();
}

// Runs first in this process: the folders are computed by whichever thread comes first.
TEST(ConfigThreads, DefaultFoldersAreComputedOnce) {
    std::string const base =
        settings_test::ProcessRoots().library + "/Application Support/Larkspindle/Nimbra/";
    std::vector<std::string> seen(8);
    RunTogether(
        8, [&](int i) { seen[i] = Str((i % 2 ? DefaultPresetsFolder() : DefaultLibrariesFolder()).Text()); });
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(seen[i], base + (i % 2 ? "Presets" : "Libraries"));
}

struct CountingListener final : ConfigChangeListener {
    std::atomic<int> changes{0};
    void OnConfigChange(int kind) override {
        if (kind == k_config_change_libraries) changes.fetch_add(1);
    }
};

TEST(ConfigThreads, LibrariesChangeWhileOthersRead) {
    ConfigFileContent content;
    CountingListener listener;
    content.AddConfigChangeListener(listener);
    constexpr int k_rounds = 200;
    RunTogether(4, [&](int role) {
        for (int n = 0; n < k_rounds; ++n) {
            LS::ScopedTempAllocatorUsage temp_scope;
            std::string const name = "lib" + std::to_string(role) + "-" + std::to_string(n);
            std::string const path = "/libs/" + std::to_string(role) + "/" + name;
            if (role < 2) {
                content.InsertOrUpdateLibrary({name.data(), name.size()}, {path.data(), path.size()});
            } else if (role == 2) {
                // Takes away the first writer's even-numbered libraries, when they are there yet.
                std::string const victim = "LIB0-" + std::to_string(2 * (n / 2));
                content.RemoveLibrary({victim.data(), victim.size()});
            } else {
                auto const best = content.BestLocationForLibraries();
                EXPECT_FALSE(best.empty());
                (void)content.TPresetsFolder();
            }
        }
    });
    // Whatever the interleaving: every library of the second writer, every odd one of the first.
    auto const libraries = content.libraries.TGet();
    int first_odd = 0, second = 0;
    for (auto const& library : libraries) {
        std::string const name = Str(LS::ToSpan(library.name));
        if (name.starts_with("lib1-")) ++second;
        if (name.starts_with("lib0-") && std::stoi(name.substr(5)) % 2) ++first_odd;
    }
    EXPECT_EQ(second, k_rounds);
    EXPECT_EQ(first_odd, k_rounds / 2);
    // Each insertion told the listener; each removal that took something did too.
    int const first_even_left = int(libraries.size()) - second - first_odd;
    EXPECT_EQ(listener.changes.load(), 2 * k_rounds + (k_rounds / 2 - first_even_left));
}

} // namespace
