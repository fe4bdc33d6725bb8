/*
 * Holds the lists shared by the preparation and the installation, with the naming and
 * state-reporting code both use. An error is stored first, then the state, then the wake-up is
 * sent, so a reader that sees Failed finds the error in place.
 */
#include "installer_shared_state.h"

#include "core/ls_allocators.h"
#include "core/ls_format.h"

LS::DynamicArray<Component> g_components{LS::GeneralPurposeAllocator::GlobalInstance()};
// Indexed by ComponentType; an entry stays empty until the preparation first meets that type.
LS::Optional<LS::DynamicAbsolutePath> g_install_paths[k_component_type_count];
LS::AtomicDynamicArray<LS::DynamicArray<char>> g_errors{LS::GeneralPurposeAllocator::GlobalInstance()};

// Takes the part after the last '/' and cuts it at its first dot: "packs/Strings Library.zip"
// gives "Strings Library".
LS::Span<char const> ComponentDisplayName(LS::Span<char const> file_name) {
    usize start = file_name.size();
    while (start > 0 && file_name[start - 1] != '/')
        --start;
    LS::Span<char const> segment = file_name.SubSpan(start);
    for (usize i = 0; i < segment.size(); ++i)
        if (segment[i] == '.') return segment.SubSpan(0, i);
    return segment;
}

LS::Span<char const> ComponentLibraryName(LS::Span<char const> file_name) {
    LS::Span<char const> name = ComponentDisplayName(file_name);
    // The leading space belongs to the ending, so "Strings Library" becomes "Strings" while
    // "MyLibrary" is kept whole.
    constexpr LS::Span<char const> suffix = " Library"_s;
    if (name.size() >= suffix.size() && name.SubSpan(name.size() - suffix.size()) == suffix)
        return name.SubSpan(0, name.size() - suffix.size());
    return name;
}

void AppendVersionText(LS::DynamicArray<char>& out, LS::SemanticVersion<u8> const& version) {
    LS::FormatAppend(out, "{}.{}.{}"_s, unsigned(version.major), unsigned(version.minor),
                     unsigned(version.patch));
    // Beta 3 of 1.2.0 reads "1.2.0-Beta3".
    if (version.beta.has_value) LS::FormatAppend(out, "-Beta{}"_s, unsigned(version.beta.value));
}

LS::DynamicArray<char> Component::TName() const {
    return LS::DynamicArray<char>(ComponentDisplayName(file_name), LS::TempAllocator());
}

LS::DynamicArray<char> Component::TLibraryName() const {
    return LS::DynamicArray<char>(ComponentLibraryName(file_name), LS::TempAllocator());
}

void AddWorkerError(std::atomic<WorkerState>& state, LS::Span<char const> text,
                    ProgressWakeUp const& wake_up) {
    if (!text.empty()) g_errors.Append(LS::DynamicArray<char>(text, LS::DefaultAllocator()));
    state.store(WorkerState::Failed, std::memory_order_release);
    wake_up();
}

void PublishWorkerState(std::atomic<WorkerState>& state, WorkerState final_state,
                        ProgressWakeUp const& wake_up) {
    state.store(final_state, std::memory_order_release);
    wake_up();
}
