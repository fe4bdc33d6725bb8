// The wizard's behaviour: page flow, button states, the two worker threads and how their
// progress reaches the screen. Runs on the main thread only, except UpdateProgressAsync.
#pragma once

#include <wx/timer.h>

#include <atomic>

#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"
#include "core/ls_time.h"
#include "installer_installation.h"
#include "installer_preparer.h"
#include "installer_shared_state.h"
#include "installer_wizard_base.h"
#include "installer_wx_text.h"

class wxNotificationMessage;

class InstallerWizard : public InstallerWizardBase {
public:
    InstallerWizard(wxWindow* parent, int id, wxString const& title, wxBitmap const& bitmap,
                    wxPoint const& pos, long style);
    ~InstallerWizard() override;

    bool ShowPage(wxWizardPage* page, bool goingForward = true) override;

    // Main thread: reads the shared state and updates the page or moves to another one.
    void UpdateProgress(wxThreadEvent& event);
    // Any thread: wakes the main thread for UpdateProgress. At most one thread event is pending
    // at a time; progress reaches the page at most about 30 times a second, a worker's new
    // state at once.
    void UpdateProgressAsync();

    bool AccountCanBeSubmitted();
    void ConfigureSettingsGUI();

    LS::DynamicArray<DirectorySelector*> directory_selectors;
    Installer installer;
    Preparer preparer;
    bool settings_gui_configured = false;

    // The workers' wake-up: queues one UpdateProgress from any thread.
    ProgressWakeUp wake_up;
    // How the blocks' Start runs a worker: the real threads (the wizard's tests put fakes here).
    struct WorkerStarts {
        void (*preparation)(Preparer&, ProgressWakeUp const&,
                            LS::Span<char const> server_url) = &StartPreparation;
        void (*installation)(Installer&, ProgressWakeUp const&) = &StartInstallation;
    } worker_starts;

protected:
    void CancelPressed(wxWizardEvent& event) override;
    void HelpPressed(wxWizardEvent& event) override;
    void EmailTextChanged(wxCommandEvent& event) override;
    void EmailEnterPressed(wxCommandEvent& event) override;
    void PasswordTextChanged(wxCommandEvent& event) override;
    void PasswordEnterPressed(wxCommandEvent& event) override;
    void AccountSubmitPressed(wxCommandEvent& event) override;
    void TicketTextChanged(wxCommandEvent& event) override;
    void TicketEnterPressed(wxCommandEvent& event) override;
    void TicketSubmitPressed(wxCommandEvent& event) override;

private:
    // What a page leaves on the Next and Back buttons once it is shown.
    struct PageButtons {
        char const* next_label = "Next >";
        bool next_enabled = true;
        char const* back_label = "< Back";
        bool back_enabled = true;
    };
    // Each page's behaviour on every showing: its texts, its worker, its buttons.
    PageButtons EnterWelcomePage();
    PageButtons EnterAccessPage();
    PageButtons EnterPreparingPage();
    PageButtons EnterSettingsPage();
    PageButtons EnterInstallingPage();
    PageButtons EnterCompletedPage();
    static PageButtons WorkerButtons();
    void ShowInstallationSucceeded();
    void ShowInstallationFailed();
    void ApplyButtons(PageButtons const& buttons);
    void WrapLabels(wxWizardPage* page);

    int PageIndex(wxWizardPage* page) const;
    void UpdateInstallButton();
    // True when the page may show progress now; otherwise the refresh timer is set for when it
    // may, and the wake-ups wait for it.
    bool RefreshNow();
    void RefreshTimerFired(wxTimerEvent& event);

    enum class WakeUp : u8 {
        Idle,     // nothing pending: the next wake-up queues a thread event
        Queued,   // a thread event is queued and will read the shared state
        Deferred, // the refresh timer will read it; only a new worker state queues an event
    };
    std::atomic<WakeUp> wake_up_state{WakeUp::Idle};
    // The workers' states as the main thread last read them.
    std::atomic<WorkerState> seen_installer_state{WorkerState::Idle};
    std::atomic<WorkerState> seen_preparer_state{WorkerState::Idle};
    wxTimer refresh_timer;
    LS::TimePoint last_refresh;

    // Kept so that the success notification outlives the page change that showed it.
    wxNotificationMessage* success_notification = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// "1.0.0-Beta2": the version in the window title.
extern char const k_installer_version[];

// The wizard as the application shows it: title "Nimbra Installer v{}", the logo drawn for the
// system's background colour, and the page size.
InstallerWizard* CreateInstallerWizard(wxWindow* parent);

// All error texts of g_errors: one as it is with a line end, several as numbered lines.
LS::DynamicArray<char> GetErrorsString();
