// The installer's road without its window, for the end-to-end benchmark: start the helper,
// prepare with a ticket against the build's download-link server, install every component the
// helper says is needed, and report. The sandbox build fixes the server address, the trusted CA
// and the helper's sandbox folder, exactly as for the wizard.
//   e2e_headless_driver <ticket>
// Exits 0 when the installation succeeded, 1 when a step failed (the errors on stderr).
#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_span.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_installation.h"
#include "installer_preparer.h"
#include "installer_shared_state.h"
#include "platform/url_session.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void PrintErrors() {
    LS::ScopedTempAllocatorUsage scope;
    for (auto const& e : g_errors.TGet())
        std::fprintf(stderr, "error: %.*s\n", int(e.size()), e.data());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <ticket>\n", argv[0]);
        return 2;
    }
    Platform::UrlSessionTestHooks hooks;
    hooks.ca_file = NIMBRA_SANDBOX_CA_FILE;
    Platform::SetUrlSessionTestHooks(hooks);

    double const start = Now();
    LS::Outcome<void> const started = ElevatedPermissions::Initialise();
    if (started.has_error) {
        std::fprintf(stderr, "error: %s\n", LS::TFormat("{}"_s, started.error).data());
        return 1;
    }
    double const helper_up = Now();

    // Counts what would wake the window's main thread.
    static std::atomic<u64> wakes{0};
    ProgressWakeUp const wake_up{[] { wakes.fetch_add(1, std::memory_order_relaxed); }};
    Preparer preparer;
    preparer.ticket.Append(LS::FromNullTerminated(argv[1]));
    StartPreparation(preparer, wake_up, LS::FromNullTerminated(NIMBRA_SERVER_URL));
    preparer.thread_returned.WaitUntilReturned();
    if (preparer.state.load(std::memory_order_acquire) != WorkerState::Succeeded) {
        PrintErrors();
        return 1;
    }
    double const prepared = Now();

    // The phases as the status line announces them: downloads until "Installing files...",
    // unpacking and moving until "Configuring settings...". A phase can pass between two looks
    // (or the run end just after it): it then ends when a later phase is first seen, so every
    // step time is measured from the same clock and none is negative.
    Installer installer;
    StartInstallation(installer, wake_up);
    LS::Span<char const> const phases[] = {"Installing files..."_s, "Configuring settings..."_s};
    double reached[2] = {0, 0};
    auto look = [&](bool last) {
        LS::ScopedTempAllocatorUsage scope;
        LS::DynamicArray<char> const status = installer.status.TGet();
        usize seen = 0; // phases begun so far
        for (usize i = 0; i < 2; ++i)
            if (LS::ToSpan(status) == phases[i]) seen = i + 1;
        double const now = Now();
        for (usize i = 0; i < 2; ++i)
            if (reached[i] == 0 && (i < seen || last)) reached[i] = now;
    };
    while (!installer.thread_returned.HasReturned()) {
        look(false);
        timespec const pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    double const installed = Now();
    look(true); // phases not seen at all took no time of their own
    for (double& at : reached)
        if (at > installed) at = installed;
    double const downloaded = reached[0], moved = reached[1];
    bool const ok = installer.state.load(std::memory_order_acquire) == WorkerState::Succeeded;
    if (!ok) PrintErrors();
    u64 bytes = 0;
    for (Component const& c : g_components)
        if (c.selected) bytes += c.file_size;
    std::printf("helper %.3f s, preparation %.3f s, installation %.3f s (downloads %.3f s, unpacking and "
                "moving %.3f s, configuring %.3f s), %zu components, %llu bytes, %llu wake-ups\n",
                helper_up - start, prepared - helper_up, installed - prepared, downloaded - prepared,
                moved - downloaded, installed - moved, g_components.size(), (unsigned long long)bytes,
                (unsigned long long)wakes.load());
    return ok ? 0 : 1;
}
