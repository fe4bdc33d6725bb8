#pragma once
// What the wizard (main thread) and its two workers share: the components, their install
// folders, the error texts and the two worker blocks. A worker publishes its final state with
// release ordering after its last write to the lists; the main thread reads the states with
// acquire ordering before it reads the lists.
#include <atomic>

#include "core/ls_absolute_path.h"
#include "core/ls_atomic_dynamic_array.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_function.h"
#include "core/ls_optional.h"
#include "core/ls_semantic_version.h"
#include "core/ls_span.h"
#include "core/ls_types.h"
#include "core/ls_web.h"

class InstallerWizard;

enum class WorkerState : u32 {
    Idle = 0,      // never started
    Running = 1,   // started by the main thread, not yet finished
    Failed = 2,    // finished; its error texts are in g_errors
    Succeeded = 3, // finished successfully
};

// The helper tool's answer to the should-install question.
enum class InstallStatus : i32 {
    Upgrade = 0,          // an older version is installed
    Install = 1,          // not installed
    AlreadyInstalled = 2, // this version is installed
};

// The kind of a component; an index into g_install_paths and k_component_type_names. Types
// below Library are plug-ins.
enum class ComponentType : i32 {
    Vst2_64 = 0,
    Vst2_32 = 1,
    Au = 2,
    Library = 3,
    Presets = 4,
};
inline constexpr usize k_component_type_count = 5;

inline constexpr char const* k_component_type_names[k_component_type_count] = {"VST2 64-bit", "VST2 32-bit",
                                                                               "AU", "Library", "Presets"};
// The texts of the download-link server's "type" member, by type.
inline constexpr LS::Span<char const> k_component_type_server_texts[k_component_type_count] = {
    {"vst2", 4}, {"vst2 32-bit", 11}, {"au2", 3}, {"library", 7}, {"presets", 7}};
// The fixed install folders of the VST2 64-bit and AU plug-ins.
inline constexpr LS::Span<char const> k_vst2_install_folder{"/Library/Audio/Plug-ins/VST", 27};
inline constexpr LS::Span<char const> k_au_install_folder{"/Library/Audio/Plug-ins/Components", 34};

inline bool IsPluginType(ComponentType type) {
    return static_cast<i32>(type) < static_cast<i32>(ComponentType::Library);
}

// One installable item of g_components.
struct Component {
    LS::DynamicArray<char> url;       // key "url"
    LS::DynamicArray<char> file_name; // key "file_name"
    ComponentType type = ComponentType::Vst2_64;
    u64 file_size = 0;
    LS::Optional<LS::SemanticVersion<u8>> version;
    bool selected = true;
    InstallStatus status = InstallStatus::Upgrade;
    LS::DynamicAbsolutePath download_path;
    // The g_install_paths entry of the type, shared by every component of that type.
    LS::Optional<LS::DynamicAbsolutePath>* destination = nullptr;
    // The download itself, or the folder an archive was unpacked into.
    LS::DynamicAbsolutePath extract_path;

    Component() = default;
    Component(Component&&) = default;
    Component& operator=(Component&&) = default;

    // The display name: the last '/'-separated segment of file_name, cut before its first '.'.
    // In the thread's temporary allocator.
    LS::DynamicArray<char> TName() const;
    // TName without a final " Library"; the name the helper tool knows the library by.
    LS::DynamicArray<char> TLibraryName() const;
};

// Appends "major.minor.patch", with "-Beta<n>" when it has one: the text the server and the
// helper speak, and the one the wizard shows.
void AppendVersionText(LS::DynamicArray<char>& out, LS::SemanticVersion<u8> const& version);

// The two name operations on a bare file name.
LS::Span<char const> ComponentDisplayName(LS::Span<char const> file_name);
LS::Span<char const> ComponentLibraryName(LS::Span<char const> file_name);

// Process-wide, created empty before main and never destroyed before the process ends.
extern LS::DynamicArray<Component> g_components; // general-purpose allocator
extern LS::Optional<LS::DynamicAbsolutePath> g_install_paths[k_component_type_count];
extern LS::AtomicDynamicArray<LS::DynamicArray<char>> g_errors;

// How a worker asks the main thread to look at the shared state. The wizard sets it to queue its
// thread event (wxEVT_THREAD, id k_update_progress_event_id); tests set anything. Callable from
// any thread at once; it is set before the first worker starts and not changed afterwards.
struct ProgressWakeUp {
    LS::Function<void()> function;
    void operator()() const {
        if (function) function();
    }
};
inline constexpr int k_update_progress_event_id = 6000;

// "This worker's thread has returned": the worker sets it as its very last act, and the main
// thread starts no new run of that worker before it is set, since a finished run may still be
// cleaning up after it has published its final state. A block never started counts as returned.
struct WorkerThreadReturned {
    std::atomic<bool> returned{true};

    void MarkStarting() { returned.store(false, std::memory_order_release); }
    void MarkReturned() {
        returned.store(true, std::memory_order_release);
        returned.notify_all();
    }
    bool HasReturned() const { return returned.load(std::memory_order_acquire); }
    void WaitUntilReturned() const {
        while (!returned.load(std::memory_order_acquire))
            returned.wait(false, std::memory_order_acquire);
    }
};

// The installation thread's block (the wizard's field `installer`).
struct Installer {
    std::atomic<bool> cancel{false};                   // main thread writes, the worker reads
    std::atomic<WorkerState> state{WorkerState::Idle}; // the worker side writes 2 or 3
    std::atomic<f64> progress{0.0};                    // percent, the worker side writes
    LS::AtomicDynamicArray<char> status;               // the status line, under its spin lock
    WorkerThreadReturned thread_returned;

    // Starts the installation thread unless one is running (the wizard's).
    void Start(InstallerWizard& wizard);
};

// The preparation thread's block (the wizard's field `preparer`).
struct Preparer {
    LS::DynamicArray<char> ticket;       // empty when the account form was submitted
    LS::Optional<LS::BasicAuth> account; // views of process-lifetime buffers of the wizard
    std::atomic<WorkerState> state{WorkerState::Idle};
    WorkerThreadReturned thread_returned;

    // Starts the preparation thread unless it is running (the wizard's).
    void Start(InstallerWizard& wizard);
};

// A worker's add-error step: a non-empty text is copied (default allocator of the calling
// thread) and appended to g_errors; then state becomes Failed with release ordering; then the
// main thread is woken.
void AddWorkerError(std::atomic<WorkerState>& state, LS::Span<char const> text,
                    ProgressWakeUp const& wake_up);

// Publishes a worker's final state after its last write to the shared lists, and wakes the main
// thread.
void PublishWorkerState(std::atomic<WorkerState>& state, WorkerState final_state,
                        ProgressWakeUp const& wake_up);
