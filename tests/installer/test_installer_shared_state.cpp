#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/ls_allocators.h"
#include "installer_shared_state.h"

namespace {

std::string S(LS::DynamicArray<char> const& a) {
    return std::string(a.data(), a.size());
}

TEST(SharedState, ComponentNames) {
    struct Case {
        char const* file_name;
        char const* name;
        char const* library_name;
    };
    Case const cases[] = {
        {"Nimbra Strings Library.zip", "Nimbra Strings Library", "Nimbra Strings"},
        {"a/b.c.zip", "b", "b"},
        {"Nimbra-1.2.0.zip", "Nimbra-1", "Nimbra-1"},
        {"Presets.new.zip", "Presets", "Presets"},
        {"Library.zip", "Library", "Library"}, // seven letters cannot end in the eight-byte suffix
        {" Library.zip", " Library", ""},
        {"Strings library.zip", "Strings library", "Strings library"}, // case-sensitive
        {"noext", "noext", "noext"},
        {"dir/", "", ""},
        {"", "", ""},
    };
    LS::ScopedTempAllocatorUsage scope;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file_name);
        Component component;
        component.file_name.Append(LS::FromNullTerminated(c.file_name));
        EXPECT_EQ(S(component.TName()), c.name);
        EXPECT_EQ(S(component.TLibraryName()), c.library_name);
    }
}

TEST(SharedState, InitialValues) {
    Component c;
    EXPECT_TRUE(c.selected);
    EXPECT_EQ(c.status, InstallStatus::Upgrade);
    EXPECT_EQ(c.type, ComponentType::Vst2_64);
    EXPECT_FALSE(c.version.has_value);
    EXPECT_EQ(c.destination, nullptr);
    Installer installer;
    Preparer preparer;
    EXPECT_EQ(installer.state.load(), WorkerState::Idle);
    EXPECT_EQ(preparer.state.load(), WorkerState::Idle);
    EXPECT_TRUE(installer.thread_returned.HasReturned());
    for (auto const& path : g_install_paths)
        EXPECT_FALSE(path.has_value);
    EXPECT_STREQ(k_component_type_names[usize(ComponentType::Au)], "AU");
    EXPECT_TRUE(k_component_type_server_texts[usize(ComponentType::Vst2_32)] == "vst2 32-bit"_s);
}

// A failing worker's text is in g_errors before its Failed state can be seen; an empty text
// still fails the worker.
TEST(SharedState, AddErrorHandsOverToTheMainThread) {
    struct Case {
        char const* text;
        usize errors;
    };
    for (Case c : {Case{"Invalid download ticket", 1}, Case{"", 0}}) {
        g_errors.Clear();
        Preparer block;
        block.state.store(WorkerState::Running);
        std::atomic<int> wakes{0};
        ProgressWakeUp wake{[&wakes] { wakes.fetch_add(1); }};
        std::thread worker([&] {
            AddWorkerError(block.state, LS::FromNullTerminated(c.text), wake);
            block.thread_returned.MarkReturned();
        });
        while (block.state.load(std::memory_order_acquire) != WorkerState::Failed) {
        }
        LS::ScopedTempAllocatorUsage scope;
        LS::DynamicArray<LS::DynamicArray<char>> errors = g_errors.TGet();
        ASSERT_EQ(errors.size(), c.errors);
        if (c.errors) {
            EXPECT_EQ(S(errors[0]), c.text);
        }
        block.thread_returned.WaitUntilReturned();
        worker.join();
        EXPECT_EQ(wakes.load(), 1);
    }
    g_errors.Clear();
}

TEST(SharedState, RetryWaitsForTheThreadToReturn) {
    Installer block;
    block.thread_returned.MarkStarting();
    EXPECT_FALSE(block.thread_returned.HasReturned());
    std::atomic<bool> cleaned_up{false};
    std::thread worker([&] {
        PublishWorkerState(block.state, WorkerState::Succeeded, ProgressWakeUp{});
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the clean-up
        cleaned_up.store(true, std::memory_order_relaxed);
        block.thread_returned.MarkReturned();
    });
    block.thread_returned.WaitUntilReturned();
    EXPECT_TRUE(cleaned_up.load(std::memory_order_relaxed));
    EXPECT_EQ(block.state.load(std::memory_order_acquire), WorkerState::Succeeded);
    worker.join();
}

} // namespace
