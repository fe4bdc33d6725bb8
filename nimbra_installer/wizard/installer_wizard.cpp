#include "installer_wizard.h"

#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>

#include <iterator>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_operating_system.h"
#include "core/ls_string.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_folder_checks.h"
#include "installer_label_wrap.h"
#include "installer_licence_text.h"
#include "installer_logo.h"
#include "installer_process_end.h"
#include "installer_text_scale.h"
#include "installer_web_pages.h"

namespace {

// The values are indices into m_pages, so they must follow the order in which the base constructor
// adds its pages.
enum Page { Welcome = 0, Access = 1, Preparing = 2, Settings = 3, Installing = 4, Completed = 5 };

// Progress is shown at most about 30 times a second: a person sees no more, and every chunk of a
// download would otherwise redraw the page.
constexpr double k_refresh_interval_seconds = 1.0 / 30.0;

// Gives null when no window has the id or when it is not a button, so ShowPage tests the result
// before use.
wxButton* FindButton(wxWindow* wizard, int id) {
    return dynamic_cast<wxButton*>(wizard->FindWindow(id));
}

bool AnyComponentSelected() {
    for (Component const& c : g_components)
        if (c.selected) return true;
    return false;
}

// A run's errors; once the helper is gone every later request fails, so the user is told to
// start again instead of being offered Retry.
LS::DynamicArray<char> InstallationErrorsText() {
    LS::DynamicArray<char> text = GetErrorsString();
    if (ElevatedPermissions::ConnectionLost())
        LS::FormatAppend(text,
                         "The installer has lost its connection to its helper tool, so it cannot install "
                         "anything more. Please close the installer and start it again.\n"_s);
    return text;
}

void ShowErrorBox(wxWindow* parent, LS::Span<char const> text, char const* title) {
    wxMessageDialog box(parent, WideString(text), title, wxOK | wxICON_ERROR, wxDefaultPosition);
    box.ShowModal();
}

// Help and the tickets link open their pages the same way, and say the same when no browser
// can be started.
void OpenWebPage(wxWindow* parent, LS::Span<char const> url) {
    if (LS::OpenUrlInBrowser(url)) return;
    ShowErrorBox(parent,
                 LS::TFormat("Failed to open URL \"{}\": no web browser could be started (xdg-open is not "
                             "installed). Please open the address in your browser yourself."_s,
                             url),
                 "Failed to open URL");
}

} // namespace

LS::DynamicArray<char> GetErrorsString() {
    // The result uses the default allocator because the temporary scope below ends when this
    // function returns.
    LS::DynamicArray<char> result(LS::DefaultAllocator());
    LS::ScopedTempAllocatorUsage temp_scope;
    // The copy is taken under the lock; the formatting happens after it is released.
    auto const errors = g_errors.TGet();
    if (errors.size() == 1) {
        LS::FormatAppend(result, "{}\n"_s, errors[0]);
    } else {
        // Numbers count from 1: two errors give "Error 1. ..." and "Error 2. ...". With no errors
        // the loop does not run and the result is empty.
        for (usize i = 0; i < errors.size(); ++i)
            LS::FormatAppend(result, "Error {}. {}\n"_s, i + 1, errors[i]);
    }
    return result;
}

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what lets other files link to it.
char const k_installer_version[] = "1.0.0-Beta2";

InstallerWizard* CreateInstallerWizard(wxWindow* parent) {
    LS::ScopedTempAllocatorUsage temp_scope;
    LS::DynamicArray<char> title(LS::TempAllocator());
    LS::FormatAppend(title, "Nimbra Installer v{}"_s, LS::FromNullTerminated(k_installer_version));
    // The class-default background is the system's button face, light or dark with its theme.
    wxColour const background = wxWindow::GetClassDefaultAttributes().colBg;
    wxBitmap const logo = DecodeLogo(LogoForBackground(background));
    auto* wizard = new InstallerWizard(parent, wxID_ANY, WideString(title), logo, wxDefaultPosition,
                                       wxDEFAULT_DIALOG_STYLE);
    wizard->SetPageSize(InstallerPageSize(wizard));
    return wizard;
}

InstallerWizard::InstallerWizard(wxWindow* parent, int id, wxString const& title, wxBitmap const& bitmap,
                                 wxPoint const& pos, long style)
    : InstallerWizardBase(parent, id, title, bitmap, pos, style), directory_selectors(LS::DefaultAllocator()),
      refresh_timer(this) {
    wake_up.function = [this] { UpdateProgressAsync(); };
    Bind(wxEVT_TIMER, &InstallerWizard::RefreshTimerFired, this, refresh_timer.GetId());
    // The tickets link (the only one) opens its page as Help does, instead of the toolkit's way.
    Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& event) {
        LS::ScopedTempAllocatorUsage temp_scope;
        OpenWebPage(this, TUtf8Text(event.GetURL()));
    });
}

// The worker gets the wizard's own wake_up by reference, not a temporary, so it stays valid as
// long as the wizard does.
void Preparer::Start(InstallerWizard& wizard) {
    wizard.worker_starts.preparation(*this, wizard.wake_up, LS::FromNullTerminated(k_server_url));
}

void Installer::Start(InstallerWizard& wizard) {
    wizard.worker_starts.installation(*this, wizard.wake_up);
}

InstallerWizard::~InstallerWizard() {
    preparer.account.Reset();
    // Still null when no installation has succeeded, and deleting null does nothing.
    delete success_notification;
}

// A page that is not in the list gives -1, which falls to the default case in ShowPage.
int InstallerWizard::PageIndex(wxWizardPage* page) const {
    for (size_t i = 0; i < m_pages.GetCount(); ++i)
        if (m_pages[i] == page) return (int)i;
    return -1;
}

// "Install" is offered while at least one component is ticked.
void InstallerWizard::UpdateInstallButton() {
    // This is the same forward button that ShowPage labels "Install" on the Settings page.
    if (wxWindow* next = FindWindow(wxID_FORWARD)) next->Enable(AnyComponentSelected());
}

// One test for two uses: it enables the Submit button and it guards the Enter key, which works
// even while the button is disabled.
bool InstallerWizard::AccountCanBeSubmitted() {
    return !m_emailText->GetValue().empty() && !m_passwordText->GetValue().empty();
}

void InstallerWizard::UpdateProgressAsync() {
    WakeUp expected = WakeUp::Idle;
    if (!wake_up_state.compare_exchange_strong(expected, WakeUp::Queued)) {
        // A queued event reads everything anyway; the refresh timer is not waited for when a
        // worker has moved to a new state (a page change, an error).
        if (expected != WakeUp::Deferred) return;
        bool const new_state = installer.state.load() != seen_installer_state.load() ||
                               preparer.state.load() != seen_preparer_state.load();
        if (!new_state || !wake_up_state.compare_exchange_strong(expected, WakeUp::Queued)) return;
    }
    wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, k_update_progress_event_id));
}

bool InstallerWizard::RefreshNow() {
    LS::TimePoint const now = LS::TimePoint::Now();
    double const since = now - last_refresh;
    if (since >= k_refresh_interval_seconds) {
        last_refresh = now;
        return true;
    }
    // When an event was queued meanwhile, it looks again itself.
    WakeUp expected = WakeUp::Idle;
    if (wake_up_state.compare_exchange_strong(expected, WakeUp::Deferred) && !refresh_timer.IsRunning())
        refresh_timer.StartOnce(int((k_refresh_interval_seconds - since) * 1000.0) + 1);
    return false;
}

void InstallerWizard::RefreshTimerFired(wxTimerEvent&) {
    WakeUp expected = WakeUp::Deferred;
    if (!wake_up_state.compare_exchange_strong(expected, WakeUp::Idle)) return;
    wxThreadEvent none(wxEVT_THREAD, k_update_progress_event_id);
    UpdateProgress(none);
}

bool InstallerWizard::ShowPage(wxWizardPage* page, bool goingForward) {
    LS::ScopedTempAllocatorUsage temp_scope;
    if (!page) { // Finish
        // A finished run may still be deleting its downloads.
        installer.thread_returned.WaitUntilReturned();
        EndInstallerProcess();
    }

    // Back on the Completed page ("Retry") returns to the component page.
    if (GetCurrentPage() == m_pages[Completed] && page == m_pages[Installing]) {
        page = m_pages[Settings];
        // The last run's thread may still be deleting its downloads, which it finds through the
        // components that this page edits.
        installer.thread_returned.WaitUntilReturned();
    }

    bool const result = wxWizard::ShowPage(page, goingForward);

    // Each page's behaviour, in m_pages order; a page not in the list keeps the default buttons.
    static constexpr PageButtons (InstallerWizard::*k_enter_page[])() = {
        &InstallerWizard::EnterWelcomePage,    &InstallerWizard::EnterAccessPage,
        &InstallerWizard::EnterPreparingPage,  &InstallerWizard::EnterSettingsPage,
        &InstallerWizard::EnterInstallingPage, &InstallerWizard::EnterCompletedPage,
    };
    int const index = PageIndex(page);
    bool const known = index >= 0 && index < int(std::size(k_enter_page));
    ApplyButtons(known ? (this->*k_enter_page[index])() : PageButtons{});
    WrapLabels(page);

    if (index == Completed && installer.state.load(std::memory_order_acquire) == WorkerState::Failed)
        ShowErrorBox(this, InstallationErrorsText(), "Installation Failed");
    return result;
}

// While a worker runs its page is left only by UpdateProgress.
InstallerWizard::PageButtons InstallerWizard::WorkerButtons() {
    PageButtons buttons;
    buttons.next_enabled = false;
    buttons.back_enabled = false;
    return buttons;
}

InstallerWizard::PageButtons InstallerWizard::EnterWelcomePage() {
    m_licenceText->SetValue(WideString(LS::FromNullTerminated(k_licence_text)));
    PageButtons buttons;
    buttons.back_enabled = false;
    return buttons;
}

InstallerWizard::PageButtons InstallerWizard::EnterAccessPage() {
    m_ticketSubmitButton->Enable(!m_ticketText->GetValue().empty());
    m_accountSubmitButton->Enable(AccountCanBeSubmitted());
    PageButtons buttons;
    buttons.next_enabled = false;
    return buttons;
}

InstallerWizard::PageButtons InstallerWizard::EnterPreparingPage() {
    // A failed preparation may still be on its way out; a new one empties the shared lists.
    preparer.thread_returned.WaitUntilReturned();
    preparer.Start(*this);
    return WorkerButtons();
}

InstallerWizard::PageButtons InstallerWizard::EnterSettingsPage() {
    PageButtons buttons;
    buttons.next_enabled = AnyComponentSelected();
    buttons.next_label = "Install";
    buttons.back_enabled = false;
    bool const was_configured = settings_gui_configured;
    settings_gui_configured = true;
    if (!was_configured) ConfigureSettingsGUI();
    return buttons;
}

InstallerWizard::PageButtons InstallerWizard::EnterInstallingPage() {
    m_componentLine->SetLabel(wxEmptyString);
    m_installingGauge->SetValue(0);
    installer.Start(*this);
    return WorkerButtons();
}

InstallerWizard::PageButtons InstallerWizard::EnterCompletedPage() {
    PageButtons buttons;
    buttons.next_label = "Finish";
    if (installer.state.load(std::memory_order_acquire) == WorkerState::Succeeded) {
        ShowInstallationSucceeded();
        buttons.back_enabled = false;
    } else {
        ShowInstallationFailed();
        if (ElevatedPermissions::ConnectionLost())
            buttons.back_enabled = false;
        else
            buttons.back_label = "Retry";
    }
    return buttons;
}

void InstallerWizard::ShowInstallationSucceeded() {
    m_completedTitle->SetLabel(WideString("\u2713 Installation succeeded"_s));
    m_completedDescription->SetLabelMarkup(
        WideString("Get started by opening the Nimbra plugin in your DAW. If your DAW was open during "
                   "this installation you may need to close and reopen it."_s));
    m_pages[Completed]->Layout();
    LS::DynamicArray<char> details(LS::TempAllocator());
    for (Component const& c : g_components)
        if (c.selected)
            LS::FormatAppend(details, "{} installed to {}\n"_s, c.TName(),
                             c.destination && c.destination->HasValue()
                                 ? LS::ToSpan(TFolderOnThisComputer(c.destination->Value().Text()))
                                 : LS::Span<char const>{});
    m_detailsText->SetValue(WideString(details));
    delete success_notification;
    success_notification = new wxNotificationMessage("Larkspindle installation complete",
                                                     "Your products have been successfully installed.",
                                                     nullptr, wxICON_INFORMATION);
    success_notification->Show(wxNotificationMessage::Timeout_Auto);
}

void InstallerWizard::ShowInstallationFailed() {
    m_completedTitle->SetLabel(WideString("\u274c Installation failed"_s));
    m_completedDescription->SetClientObject(nullptr);
    m_completedDescription->SetLabel("Please see the errors below.");
    m_pages[Completed]->Layout();
    auto const errors = InstallationErrorsText();
    m_detailsText->SetValue(WideString(errors));
}

void InstallerWizard::ApplyButtons(PageButtons const& buttons) {
    if (wxButton* next = FindButton(this, wxID_FORWARD)) {
        next->SetLabelText(buttons.next_label);
        next->Enable(buttons.next_enabled);
    }
    if (wxButton* back = FindButton(this, wxID_BACKWARD)) {
        back->SetLabelText(buttons.back_label);
        back->Enable(buttons.back_enabled);
    }
}

// To the page width less the text's own border, the room it really has: the labels also wrap
// themselves to that room, and a wider line would break once more.
void InstallerWizard::WrapLabels(wxWizardPage* page) {
    int const width = GetPageSize().GetWidth();
    for (wxWindow* child : page->GetChildren()) {
        auto* text = dynamic_cast<wxStaticText*>(child);
        if (!text) continue;
        wxSizerItem* item = page->GetSizer() ? page->GetSizer()->GetItem(text) : nullptr;
        int const border = item ? item->GetBorder() : 0;
        WrapLabel(text, width - 2 * border);
    }
}

void InstallerWizard::UpdateProgress(wxThreadEvent&) {
    LS::ScopedTempAllocatorUsage temp_scope;
    // What a worker publishes from here on wakes the main thread again.
    if (wake_up_state.load() == WakeUp::Queued) wake_up_state.store(WakeUp::Idle);
    seen_installer_state.store(installer.state.load(std::memory_order_acquire));
    seen_preparer_state.store(preparer.state.load(std::memory_order_acquire));
    wxWizardPage* const current = GetCurrentPage();
    if (current == m_pages[Installing]) {
        switch (seen_installer_state.load()) {
        case WorkerState::Failed:
        case WorkerState::Succeeded:
            if (GetCurrentPage() != m_pages[Completed]) ShowPage(m_pages[Completed], true);
            break;
        case WorkerState::Running: {
            if (!RefreshNow()) break;
            wxString const status = WideString(installer.status.TGet());
            if (m_statusLine->GetLabelText() != status) m_statusLine->SetLabelText(status);
            double const progress = installer.progress.load(std::memory_order_relaxed);
            if (progress == 0.0 || progress == 100.0)
                m_installingGauge->Pulse();
            else
                m_installingGauge->SetValue((int)progress);
            break;
        }
        case WorkerState::Idle:
            break;
        }
    } else if (current == m_pages[Preparing]) {
        switch (seen_preparer_state.load()) {
        case WorkerState::Running:
            if (RefreshNow()) m_preparingGauge->Pulse();
            break;
        case WorkerState::Failed:
            if (GetCurrentPage() != m_pages[Access]) ShowPage(m_pages[Access], true);
            ShowErrorBox(this, GetErrorsString(), "Error");
            break;
        case WorkerState::Succeeded:
            if (GetCurrentPage() != m_pages[Settings]) ShowPage(m_pages[Settings], true);
            break;
        case WorkerState::Idle:
            break;
        }
    }
}

void InstallerWizard::CancelPressed(wxWizardEvent& event) {
    LS::ScopedTempAllocatorUsage temp_scope;
    if (event.GetPage() == m_pages[Installing]) {
        // Heeded until the last request to the helper, also while one waits; the wizard stays open.
        installer.cancel.store(true, std::memory_order_relaxed);
        event.Veto();
        return;
    }
    // The wizard ends; a finished run may still be deleting its downloads.
    installer.thread_returned.WaitUntilReturned();
}

void InstallerWizard::HelpPressed(wxWizardEvent&) {
    LS::ScopedTempAllocatorUsage temp_scope;
    OpenWebPage(this, LS::FromNullTerminated(k_knowledge_base_url));
}

void InstallerWizard::EmailTextChanged(wxCommandEvent&) {
    LS::ScopedTempAllocatorUsage temp_scope;
    m_accountSubmitButton->Enable(AccountCanBeSubmitted());
}

void InstallerWizard::PasswordTextChanged(wxCommandEvent& event) {
    EmailTextChanged(event);
}

void InstallerWizard::EmailEnterPressed(wxCommandEvent& event) {
    LS::ScopedTempAllocatorUsage temp_scope;
    // Enter can be pressed while a field is empty, so the test that controls the button is
    // repeated here.
    if (AccountCanBeSubmitted()) AccountSubmitPressed(event);
}

void InstallerWizard::PasswordEnterPressed(wxCommandEvent& event) {
    EmailEnterPressed(event);
}

void InstallerWizard::AccountSubmitPressed(wxCommandEvent&) {
    LS::ScopedTempAllocatorUsage temp_scope;
    // The preparation thread views these while it runs, so they live for the whole process.
    static LS::DynamicArray<char> static_email(LS::DefaultAllocator());
    static LS::DynamicArray<char> static_pass(LS::DefaultAllocator());
    preparer.ticket.Clear();
    static_email.Clear();
    static_email.Append(TUtf8Text(m_emailText->GetValue()).Items());
    static_pass.Clear();
    static_pass.Append(TUtf8Text(m_passwordText->GetValue()).Items());
    preparer.account = LS::BasicAuth{static_email, static_pass};
    ShowPage(m_pages[Preparing], true);
}

void InstallerWizard::TicketTextChanged(wxCommandEvent&) {
    LS::ScopedTempAllocatorUsage temp_scope;
    m_ticketSubmitButton->Enable(!m_ticketText->GetValue().empty());
}

void InstallerWizard::TicketEnterPressed(wxCommandEvent& event) {
    LS::ScopedTempAllocatorUsage temp_scope;
    if (!m_ticketText->GetValue().empty()) TicketSubmitPressed(event);
}

void InstallerWizard::TicketSubmitPressed(wxCommandEvent&) {
    LS::ScopedTempAllocatorUsage temp_scope;
    preparer.ticket.Clear();
    preparer.ticket.Append(TUtf8Text(m_ticketText->GetValue()).Items());
    preparer.account.Reset();
    ShowPage(m_pages[Preparing], true);
}

// The thread event of UpdateProgressAsync (the table stays last: the macros end without ';').
// clang-format off
wxBEGIN_EVENT_TABLE(InstallerWizard, InstallerWizardBase)
    EVT_THREAD(k_update_progress_event_id, InstallerWizard::UpdateProgress)
wxEND_EVENT_TABLE()
