// The wizard's controller in a real window, with fake workers: the tests play the worker side by
// writing the shared state and waking the main thread, as the real threads do.
#include <atomic>
#include <fstream>
#include <functional>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <wx/checklst.h>
#include <wx/hyperlink.h>

#include "core/ls_allocators.h"
#include "fake_helper.h"
#include "installer_app.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_text_scale.h"
#include "installer_wizard.h"
#include "platform/build_variant.h"
#include "test_wizard_support.h"
#include "wait_probe.h"

// The installer's application object, without its start-up (which never returns).
class TestApp : public InstallerApp {
public:
    // True tells wxWidgets that initialisation succeeded; false would mean the application must
    // not go on.
    bool OnInit() override { return true; }
};

// GoogleTest takes ownership of a registered environment and sets it up before the first test. The
// pointer is there so that the registration runs during static initialisation; nobody may delete
// it.
static auto* const g_wx_environment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment([]() -> wxApp* { return new TestApp(); }));

// Fake workers: each start is counted and puts the block into Running, as the real starts do
// before their thread runs; the tests then play the thread.
static int g_preparer_starts = 0;
// SetUp puts both counters back to zero, so a test counts its own starts. A start refused because
// the block is already Running is not counted.
static int g_installer_starts = 0;

// Takes the place of the real start through worker_starts. It makes no thread and ignores the
// wake-up: the test publishes the outcome itself when it is ready.
static void FakePreparation(Preparer& preparer, ProgressWakeUp const&, LS::Span<char const>) {
    // A start while the block is still Running changes nothing, neither the errors nor the
    // counter.
    if (preparer.state.load() == WorkerState::Running) return;
    preparer.state.store(WorkerState::Running);
    // Because a start empties the list, a test has to call SetErrors after the click that starts
    // the worker and before Publish.
    g_errors.Clear();
    ++g_preparer_starts;
}

static void FakeInstallation(Installer& installer, ProgressWakeUp const&) {
    if (installer.state.load() == WorkerState::Running) return;
    installer.state.store(WorkerState::Running);
    g_errors.Clear();
    installer.progress.store(0.0);
    // Cancel leaves this flag true after a stopped run. Without the reset, the run started after
    // Retry would begin as already cancelled.
    installer.cancel.store(false);
    ++g_installer_starts;
}

namespace {

// A folder as the pages show it: where the helper puts it on this computer. The sandbox build's
// helper reads "/Library/..." below its sandbox folder (here below the tests' data folder); the
// system build shows the folders as they are.
std::string OnThisComputer(std::string const& folder) {
    // rfind with position 0 can match at the very start only, so this is a prefix test.
    // "/sandbox/Libraries" comes back unchanged, while "/Library/Audio/Plug-ins/VST" gets the
    // sandbox folder in front in the sandbox build.
    if (!Platform::IsSandboxBuild() || folder.rfind("/Library/", 0) != 0) return folder;
    // The folder begins with a slash, so the two parts join without one between them.
    return std::string(NIMBRA_TEST_TMP "/wizard_gui_home/.local/share/larkspindle-sandbox") + folder;
}

// The using-declarations make the named controls public in this class, so the tests can read and
// drive them directly.
class TestWizard : public InstallerWizard {
public:
    TestWizard()
        : InstallerWizard(nullptr, wxID_ANY, "Test", wxBitmap(), wxDefaultPosition, wxDEFAULT_DIALOG_STYLE) {
        // wxWizard takes its page size before the wizard starts, so this belongs in the
        // constructor, ahead of the ShowPage in SetUp.
        SetPageSize(InstallerPageSize(this));
        // The order is fixed: preparation first, installation second. From here on, submitting a
        // form or clicking Install runs a fake and starts no real thread.
        worker_starts = {&FakePreparation, &FakeInstallation};
    }
    using InstallerWizardBase::m_accountSubmitButton;
    using InstallerWizardBase::m_completedDescription;
    using InstallerWizardBase::m_completedTitle;
    using InstallerWizardBase::m_componentSelectionPanel;
    using InstallerWizardBase::m_detailsText;
    using InstallerWizardBase::m_emailText;
    using InstallerWizardBase::m_installFoldersWindow;
    using InstallerWizardBase::m_installingGauge;
    using InstallerWizardBase::m_notebook;
    using InstallerWizardBase::m_passwordText;
    using InstallerWizardBase::m_statusLine;
    using InstallerWizardBase::m_ticketSubmitButton;
    using InstallerWizardBase::m_ticketText;
};

// A snapshot of the two navigation buttons, so that one comparison checks labels and states
// together and a failure prints all four values.
struct Buttons {
    std::string next_label;
    bool next_enabled;
    std::string back_label;
    bool back_enabled;
    bool operator==(Buttons const&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so it must stay in the namespace of
// Buttons. Without it a mismatch would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, Buttons const& b) {
    return os << "{next \"" << b.next_label << "\" " << (b.next_enabled ? "on" : "off") << ", back \""
              << b.back_label << "\" " << (b.back_enabled ? "on" : "off") << "}";
}

// The buttons are found by id, whatever they say at the moment: "Next >", "Install" and "Finish"
// are one button, "< Back" and "Retry" the other. GetLabelText leaves out the mnemonic marks, so
// the texts compare as the user sees them.
Buttons ButtonsOf(wxWindow* wizard) {
    auto* next = dynamic_cast<wxButton*>(wizard->FindWindow(wxID_FORWARD));
    auto* back = dynamic_cast<wxButton*>(wizard->FindWindow(wxID_BACKWARD));
    return {std::string(next->GetLabelText().utf8_str()), next->IsEnabled(),
            std::string(back->GetLabelText().utf8_str()), back->IsEnabled()};
}

// utf8_str() does not depend on the locale, which the tests running under "C" need. The returned
// string is a copy that outlives the conversion buffer.
std::string Utf8(wxString const& s) {
    return std::string(s.utf8_str());
}

// The event is handled before Click returns, but a page change it causes is still awaited with On.
// A failed ASSERT in here ends this function alone: the calling test records the failure and goes
// on.
void Click(wxWindow* button) {
    ASSERT_NE(button, nullptr);
    // An event sent by hand would reach the handler of a disabled button too. The check keeps a
    // test from taking a road that is closed to the user.
    ASSERT_TRUE(button->IsEnabled()) << "clicking a disabled button";
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// SetValue is needed here: ChangeValue would set the text without the event, and the code that
// enables the Submit buttons would not run.
void Type(wxTextCtrl* field, wxString const& text) {
    field->SetValue(text); // raises wxEVT_TEXT like typing
}

void AddComponent(char const* file_name, ComponentType type, u64 size, InstallStatus status, bool selected,
                  LS::Optional<LS::SemanticVersion<u8>> version = {}) {
    Component c;
    c.file_name.Append(LS::FromNullTerminated(file_name));
    c.type = type;
    c.file_size = size;
    c.status = status;
    c.selected = selected;
    c.version = version;
    // The enum's value is the index of its folder slot. The component gets the slot's address and
    // no copy, so a folder set or picked later is the one it sees, and SetFolder may be called
    // before or after AddComponent.
    auto& folder = g_install_paths[(int)type];
    c.destination = &folder;
    g_components.Append(std::move(c));
}

// Replaces the whole list, so texts from an earlier call do not add up; an empty list leaves a
// failure without any text.
void SetErrors(std::initializer_list<char const*> texts) {
    g_errors.Clear();
    for (char const* t : texts)
        g_errors.Append(LS::DynamicArray<char>(LS::FromNullTerminated(t), LS::DefaultAllocator()));
}

void SetFolder(ComponentType type, char const* path) {
    auto& entry = g_install_paths[(int)type];
    // Emplace puts a fresh, empty path into the slot. Without it, the Append below would add to
    // the folder set before, and a test that sets the same slot again would get two paths in a
    // row.
    entry.Emplace(LS::DynamicAbsolutePath(LS::DefaultAllocator()));
    entry.value.Append(LS::FromNullTerminated(path));
}

std::string FolderOf(ComponentType type) {
    auto const& entry = g_install_paths[(int)type];
    return entry.has_value ? std::string(entry.value.data(), entry.value.size()) : std::string("<none>");
}

// The worker side's report: a state published after its lists, and a wake-up.
void Publish(std::atomic<WorkerState>& state, WorkerState s, InstallerWizard* wizard) {
    // Release order pairs with an acquiring load on the reading side: whoever sees the new state
    // also sees the lists written before it. The wake-up comes second, since a handler that ran
    // before the store would find the old state.
    state.store(s, std::memory_order_release);
    wizard->UpdateProgressAsync();
}

// The pages are addressed by index: 0 welcome, 1 access, 2 preparing, 3 components, 4 installing,
// 5 completed. Each helper expects to start on a certain page and ends on a known one, so a test
// is a chain of them with checks in between.
class WizardController : public ::testing::Test {
protected:
    void SetUp() override {
        // The lists, folders and errors are globals that outlive a wizard. They are emptied before
        // the new one is built, so nothing from an earlier test shows on its pages.
        g_components.Clear();
        for (auto& p : g_install_paths)
            p.Reset();
        g_errors.Clear();
        g_preparer_starts = g_installer_starts = 0;
        wizard = new TestWizard();
        // The first page is shown directly because RunWizard would enter its own modal loop and
        // return only when the wizard had ended. Here the tests pump the events themselves.
        wizard->ShowPage(wizard->m_pages[0]);
        wizard->Show();
        Pump();
    }
    void TearDown() override {
        // Destroy only marks a top-level window for deletion; the toolkit deletes it while events
        // are processed. The Pump lets that happen before the components are cleared and the next
        // test builds its wizard.
        wizard->Destroy();
        Pump();
        g_components.Clear();
    }
    wxWizardPage* Page(int i) const { return wizard->m_pages[(size_t)i]; }
    // Waiting pumps events, so queued wake-ups are handled in here: this is what carries out a
    // page change as well as what checks it. Callers ASSERT the result, as their next steps make
    // sense on that page alone.
    bool On(int i) {
        return PumpUntil([&] { return wizard->GetCurrentPage() == Page(i); }, 5.0);
    }

    // Starts on the welcome page.
    void GoToComponentsPage() {
        Click(wizard->FindWindow(wxID_FORWARD));
        ASSERT_TRUE(On(1));
        GoToComponentsPageFromAccess();
    }
    // From the welcome page: a ticket submitted and refused, back on the access page.
    void FailAPreparation() {
        Click(wizard->FindWindow(wxID_FORWARD));
        ASSERT_TRUE(On(1));
        Type(wizard->m_ticketText, "TICKET-1");
        Click(wizard->m_ticketSubmitButton);
        ASSERT_TRUE(On(2));
        SetErrors({"Invalid download ticket"});
        Publish(wizard->preparer.state, WorkerState::Failed, wizard);
        ASSERT_TRUE(On(1));
    }
    // From the component page: Install, and the run fails, on the completed page.
    void FailAnInstallation() {
        Click(wizard->FindWindow(wxID_FORWARD));
        ASSERT_TRUE(On(4));
        SetErrors({"no way"});
        Publish(wizard->installer.state, WorkerState::Failed, wizard);
        ASSERT_TRUE(On(5));
    }
    // Starts on the access page and ends with three components of two kinds: one to install and
    // one to upgrade, both selected, and one already installed and not selected. Tests rely on
    // this order for the rows 0 to 2 of the check list and for the pickers 0 and 1. The components
    // are appended, and FakePreparation does not clear them.
    void GoToComponentsPageFromAccess() {
        Type(wizard->m_ticketText, "TICKET-1");
        Click(wizard->m_ticketSubmitButton);
        ASSERT_TRUE(On(2));
        SetFolder(ComponentType::Vst2_64, "/Library/Audio/Plug-ins/VST");
        SetFolder(ComponentType::Library, "/sandbox/Libraries");
        AddComponent("Nimbra Plugin.zip", ComponentType::Vst2_64, 1536, InstallStatus::Install, true);
        // 1536 bytes are 1.5 times 1024 and show as "1.50 KB". The fourth part of the version, 3,
        // shows as "-Beta3".
        AddComponent("Nimbra Strings Library.zip", ComponentType::Library, 1536, InstallStatus::Upgrade, true,
                     LS::SemanticVersion<u8>{1, 2, 0, u8(3)});
        // Exactly 3 times 1024 times 1024 bytes show as "3 MB", without decimals. The empty fourth
        // part of the version leaves "v2.0.1" with no ending.
        AddComponent("Nimbra Choir Library.zip", ComponentType::Library, 3 * 1024 * 1024,
                     InstallStatus::AlreadyInstalled, false, LS::SemanticVersion<u8>{2, 0, 1, {}});
        Publish(wizard->preparer.state, WorkerState::Succeeded, wizard);
        ASSERT_TRUE(On(3));
    }

    // Looks the list up by its window name. The result is null when the panel holds no such window
    // or it is of another class.
    wxCheckListBox* CheckList() {
        return dynamic_cast<wxCheckListBox*>(wizard->m_componentSelectionPanel->FindWindow("listBox"));
    }

    TestWizard* wizard = nullptr;
    // Title, message and style of the message boxes raised during the test, in order, so that a
    // test can compare them and also count them.
    BoxRecorder boxes;
};

} // namespace

TEST_F(WizardController, ButtonsAndStartsAlongTheWholeRoad) {
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Next >", true, "< Back", false})) << "welcome";
    SaveScreenshot(wizard, "controller_welcome");

    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(1));
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Next >", false, "< Back", true})) << "access";
    EXPECT_FALSE(wizard->m_accountSubmitButton->IsEnabled());
    EXPECT_FALSE(wizard->m_ticketSubmitButton->IsEnabled());
    SaveScreenshot(wizard, "controller_access");

    // The account form needs both fields; blanks count as text.
    struct Fields {
        char const* email;
        char const* password;
        bool submit_enabled;
    };
    // The state is read after both fields are set, so the values left from the row before do not
    // matter. The row of two blanks shows that the form does not trim its input.
    for (Fields const& f : {Fields{"a@b.c", "", false}, Fields{"", "pw", false}, Fields{" ", " ", true},
                            Fields{"a@b.c", "pw", true}}) {
        Type(wizard->m_emailText, f.email);
        Type(wizard->m_passwordText, f.password);
        EXPECT_EQ(wizard->m_accountSubmitButton->IsEnabled(), f.submit_enabled)
            << "\"" << f.email << "\", \"" << f.password << "\"";
    }
    // Enter with an empty password does nothing.
    Type(wizard->m_passwordText, "");
    // Enter is played as an event of its own, since setting the text raises only the text event.
    // It reaches the field's handler although Submit is disabled, so the handler has to check the
    // fields itself.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, wizard->m_emailText->GetId());
    enter.SetEventObject(wizard->m_emailText);
    wizard->m_emailText->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(wizard->GetCurrentPage(), Page(1));
    // A start would be counted at once, without any event being pumped, so this catches a wrong
    // start even if the page has not changed yet.
    EXPECT_EQ(g_preparer_starts, 0);

    Type(wizard->m_ticketText, "TICKET-1");
    EXPECT_TRUE(wizard->m_ticketSubmitButton->IsEnabled());
    Click(wizard->m_ticketSubmitButton);
    ASSERT_TRUE(On(2));
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Next >", false, "< Back", false})) << "preparing";
    EXPECT_EQ(g_preparer_starts, 1);
    EXPECT_EQ(std::string(wizard->preparer.ticket.data(), wizard->preparer.ticket.size()), "TICKET-1");
    EXPECT_FALSE(wizard->preparer.account.has_value);

    // A wake-up while the preparation runs changes nothing but the gauge.
    wizard->UpdateProgressAsync();
    Pump();
    EXPECT_EQ(wizard->GetCurrentPage(), Page(2));
    EXPECT_EQ(g_preparer_starts, 1);

    // Written while the state is still Running, as a worker would do it; the Publish below hands
    // the list over.
    AddComponent("Nimbra Plugin.zip", ComponentType::Vst2_64, 2048, InstallStatus::Install, true);
    SetFolder(ComponentType::Vst2_64, "/Library/Audio/Plug-ins/VST");
    Publish(wizard->preparer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(3));
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Install", true, "< Back", false})) << "components";

    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Next >", false, "< Back", false})) << "installing";
    EXPECT_EQ(g_installer_starts, 1);

    Publish(wizard->installer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(5));
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Finish", true, "< Back", false})) << "completed";
    EXPECT_EQ(Utf8(wizard->m_completedTitle->GetLabel()), "\u2713 Installation succeeded");
    // One row for a selected component: its file name without ".zip", then its folder as this
    // computer shows it.
    EXPECT_EQ(Utf8(wizard->m_detailsText->GetValue()),
              "Nimbra Plugin installed to " + OnThisComputer("/Library/Audio/Plug-ins/VST") + "\n");
    EXPECT_TRUE(boxes.boxes.empty()) << "a success shows no box";
    SaveScreenshot(wizard, "controller_completed_success");
}

TEST_F(WizardController, ComponentListFoldersAndInstallButton) {
    GoToComponentsPage();
    wxCheckListBox* list = CheckList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_EQ(Utf8(list->GetString(0)), "Nimbra Plugin (1.50 KB)");
    EXPECT_EQ(Utf8(list->GetString(1)), "Upgrade: Nimbra Strings Library v1.2.0-Beta3 (1.50 KB)");
    EXPECT_EQ(Utf8(list->GetString(2)), "Already Installed: Nimbra Choir Library v2.0.1 (3 MB)");
    EXPECT_TRUE(list->IsChecked(0));
    EXPECT_TRUE(list->IsChecked(1));
    EXPECT_FALSE(list->IsChecked(2));

    // One picker per kind, in first-occurrence order, showing the fixed folders.
    ASSERT_EQ(wizard->directory_selectors.size(), 2u);
    // Two of the three components are libraries and share one folder slot, so there are two
    // pickers and not three.
    EXPECT_EQ(Utf8(wizard->directory_selectors[0]->m_label->GetLabel()), "VST2 64-bit install location:");
    EXPECT_EQ(Utf8(wizard->directory_selectors[0]->m_picker->GetPath()),
              OnThisComputer("/Library/Audio/Plug-ins/VST"));
    // What the picker shows and what is stored can differ: in the sandbox build the shown path has
    // the sandbox folder in front, the stored one does not.
    EXPECT_EQ(FolderOf(ComponentType::Vst2_64), "/Library/Audio/Plug-ins/VST")
        << "the helper is told the folder as fixed";
    EXPECT_EQ(Utf8(wizard->directory_selectors[1]->m_label->GetLabel()), "Library install location:");
    EXPECT_EQ(Utf8(wizard->directory_selectors[1]->m_picker->GetPath()), "/sandbox/Libraries");

    // Clearing the last ticked item disables Install; ticking any enables it again.
    auto toggle = [&](unsigned i, bool on) {
        // Check changes the tick without raising an event, so the event follows by hand, with the
        // row's index as its integer, as a real click would send it.
        list->Check(i, on);
        wxCommandEvent e(wxEVT_CHECKLISTBOX, list->GetId());
        e.SetEventObject(list);
        e.SetInt((int)i);
        list->GetEventHandler()->ProcessEvent(e);
    };
    // Rows 0 and 1 start ticked and row 2 does not, so nothing is selected after these two calls.
    // Row 2 is installed already, and ticking it still enables Install: installing again is a
    // valid choice.
    toggle(0, false);
    toggle(1, false);
    EXPECT_FALSE(g_components[0].selected);
    EXPECT_FALSE(wizard->FindWindow(wxID_FORWARD)->IsEnabled());
    toggle(2, true);
    EXPECT_TRUE(g_components[2].selected);
    EXPECT_TRUE(wizard->FindWindow(wxID_FORWARD)->IsEnabled());
    SaveScreenshot(wizard, "controller_components");
}

// Everything offered is installed already, so nothing starts selected: the component page opens
// with Install disabled until a component is ticked.
TEST_F(WizardController, TheComponentPageOpensWithInstallOnlyWhenSomethingIsSelected) {
    // The way is written out here because GoToComponentsPageFromAccess would add components that
    // start selected.
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(1));
    Type(wizard->m_ticketText, "TICKET-1");
    Click(wizard->m_ticketSubmitButton);
    ASSERT_TRUE(On(2));
    SetFolder(ComponentType::Library, "/sandbox/Libraries");
    AddComponent("Nimbra Choir Library.zip", ComponentType::Library, 1536, InstallStatus::AlreadyInstalled,
                 false);
    Publish(wizard->preparer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(3));
    // No tick has been changed yet, so the button's state has to be worked out when the page opens
    // and not only when the list raises an event.
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Install", false, "< Back", false}));
}

// The ticket form, like the account form: Submit follows the field (blanks count as text), and
// Enter submits only what Submit would.
TEST_F(WizardController, TheTicketSubmitFollowsItsField) {
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(1));
    struct Field {
        char const* ticket;
        bool submit_enabled;
    };
    // The rows switch between text and none, so each one after the first has to change the button.
    // The last one leaves the field empty for the Enter below.
    for (Field const& f : {Field{"T", true}, Field{"", false}, Field{" ", true}, Field{"", false}}) {
        Type(wizard->m_ticketText, f.ticket);
        EXPECT_EQ(wizard->m_ticketSubmitButton->IsEnabled(), f.submit_enabled) << "\"" << f.ticket << "\"";
    }
    auto enter = [&] {
        wxCommandEvent event(wxEVT_TEXT_ENTER, wizard->m_ticketText->GetId());
        event.SetEventObject(wizard->m_ticketText);
        wizard->m_ticketText->GetEventHandler()->ProcessEvent(event);
    };
    enter();
    Pump();
    EXPECT_EQ(wizard->GetCurrentPage(), Page(1));
    EXPECT_EQ(g_preparer_starts, 0);
    Type(wizard->m_ticketText, "TICKET-2");
    enter();
    ASSERT_TRUE(On(2));
    EXPECT_EQ(std::string(wizard->preparer.ticket.data(), wizard->preparer.ticket.size()), "TICKET-2");
}

// A worker's wake-up that comes after its page has been left (a late tick, a queued event) finds
// another page and does nothing there: no page change, no second box.
TEST_F(WizardController, LateWakeUpsOnAnotherPageDoNothing) {
    // The number of boxes is taken first, as the failures along the way have raised boxes of their
    // own. Pumping for a while gives a refresh held back by the timer the chance to arrive as well
    // as the queued event.
    auto late_wake_up = [&](int page) {
        size_t const boxes_before = boxes.boxes.size();
        wizard->UpdateProgressAsync();
        Pump(100);
        EXPECT_EQ(wizard->GetCurrentPage(), Page(page));
        EXPECT_EQ(boxes.boxes.size(), boxes_before);
    };
    // An ASSERT that fails inside the helper returns from the helper alone. This macro ends the
    // test too, so that it does not go on from the wrong page.
    ASSERT_NO_FATAL_FAILURE(FailAPreparation());
    // The box can come after the page change. It is awaited here, or late_wake_up might count it
    // as a second one.
    ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 1; }, 5.0));
    late_wake_up(1); // the failed preparation's

    GoToComponentsPageFromAccess();
    late_wake_up(3); // the finished preparation's
    ASSERT_NO_FATAL_FAILURE(FailAnInstallation());
    late_wake_up(5);
    Click(wizard->FindWindow(wxID_BACKWARD)); // Retry
    ASSERT_TRUE(On(3));
    // The run was last published as Failed. That must not take the user from the component page to
    // the completed page again.
    late_wake_up(3); // the failed run's
}

TEST_F(WizardController, ProgressStatusCancelAndFailureWithRetry) {
    GoToComponentsPage();
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));

    // Progress: 0 and 100 pulse (the value stays), anything else shows truncated.
    struct Step {
        double progress;
        char const* status;
        int gauge;
    };
    // The order of the rows matters. 37.9 sets the gauge to 37, so the 0.0 after it tells "left
    // alone" from "set to 0"; 99.99 then gives 99, and 100.0 must leave it there.
    for (Step const& s :
         {Step{37.9, "Downloading files... 1MB/3MB (2.5MB/s)", 37}, Step{0.0, "Preparing...", 37},
          Step{99.99, "Downloading files... 2MB/3MB (2.5MB/s)", 99},
          Step{100.0, "Installing files...", 99}}) {
        wizard->installer.progress.store(s.progress);
        wizard->installer.status.Set(LS::FromNullTerminated(s.status));
        wizard->UpdateProgressAsync();
        // The new status text is the sign that this step's refresh has run. Read before that, the
        // gauge could still show the step before.
        EXPECT_TRUE(PumpUntil([&] { return Utf8(wizard->m_statusLine->GetLabel()) == s.status; }, 5.0))
            << s.status;
        EXPECT_EQ(wizard->m_installingGauge->GetValue(), s.gauge) << s.progress;
    }

    // Cancel while installing only asks the thread to stop; the wizard stays.
    Click(wizard->FindWindow(wxID_CANCEL));
    Pump();
    // The page stays until the worker reports its end, which the test does further down.
    EXPECT_TRUE(wizard->installer.cancel.load());
    EXPECT_TRUE(wizard->IsShown());
    EXPECT_EQ(wizard->GetCurrentPage(), Page(4));
    // Closing the window does the same.
    wizard->installer.cancel.store(false);
    // The flag was put back just before, so a true value afterwards comes from this Close and not
    // from the Cancel click.
    wizard->Close();
    Pump();
    EXPECT_TRUE(wizard->installer.cancel.load());
    EXPECT_TRUE(wizard->IsShown());
    EXPECT_EQ(wizard->GetCurrentPage(), Page(4));

    // The worker fails with three errors, from another thread as the real one does.
    SetErrors({"Installation was cancelled", "Failed to download files: reset", "third"});
    // Marked before the thread exists, so there is no moment at which a started run looks as if it
    // had returned. The matching mark is the thread's last act, after its state is published.
    wizard->installer.thread_returned.MarkStarting();
    std::thread worker([this] {
        Publish(wizard->installer.state, WorkerState::Failed, wizard);
        wizard->installer.thread_returned.MarkReturned();
    });
    // From another thread, UpdateProgressAsync only queues an event. The page has not changed when
    // the join returns; it changes while On pumps on the main thread.
    worker.join();
    ASSERT_TRUE(On(5));
    char const* const expected =
        "Error 1. Installation was cancelled\nError 2. Failed to download files: reset\nError 3. third\n";
    EXPECT_EQ(Utf8(wizard->m_completedTitle->GetLabel()), "\u274c Installation failed");
    EXPECT_EQ(Utf8(wizard->m_completedDescription->GetLabel()), "Please see the errors below.");
    EXPECT_EQ(Utf8(wizard->m_detailsText->GetValue()), expected);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Installation Failed");
    EXPECT_EQ(boxes.boxes[0].message, expected);
    // Only the two named style bits are required; others may be set too.
    EXPECT_EQ(boxes.boxes[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Finish", true, "Retry", true}));
    SaveScreenshot(wizard, "controller_completed_failure");

    // Retry returns to the component page with the same list; Install starts a new run.
    wxCheckListBox* list = CheckList();
    Click(wizard->FindWindow(wxID_BACKWARD));
    ASSERT_TRUE(On(3));
    EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Install", true, "< Back", false}));
    EXPECT_EQ(CheckList(), list) << "the check list is not built again";
    // Coming back to the page must not add the pickers a second time.
    EXPECT_EQ(wizard->directory_selectors.size(), 2u);
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    EXPECT_EQ(g_installer_starts, 2);
    EXPECT_FALSE(wizard->installer.cancel.load());
    Publish(wizard->installer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(5));
    // The third component was never selected, so it has no row here although it is still in the
    // list.
    EXPECT_EQ(Utf8(wizard->m_detailsText->GetValue()),
              "Nimbra Plugin installed to " + OnThisComputer("/Library/Audio/Plug-ins/VST") +
                  "\nNimbra Strings Library installed to /sandbox/Libraries\n");
    // Still the one box of the failed run: the success after Retry has added none.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(WizardController, FailedPreparationReturnsToTheFormWithTheErrorBox) {
    struct Case {
        std::initializer_list<char const*> errors;
        char const* box_text;
    };
    // A single error stands alone with a newline, two or more are numbered from 1, and none gives
    // an empty text. The last case still has to raise its box.
    for (Case const& c : {Case{{"Incorrect username or password"}, "Incorrect username or password\n"},
                          Case{{"one", "two"}, "Error 1. one\nError 2. two\n"}, Case{{}, ""}}) {
        // The first round begins on the welcome page. Later rounds are already on the access page,
        // where Next is disabled and must not be clicked.
        if (wizard->GetCurrentPage() == Page(0)) Click(wizard->FindWindow(wxID_FORWARD));
        ASSERT_TRUE(On(1));
        Type(wizard->m_emailText, "user@example.com");
        Type(wizard->m_passwordText, "wrong");
        Click(wizard->m_accountSubmitButton);
        ASSERT_TRUE(On(2));
        EXPECT_EQ(wizard->preparer.ticket.size(), 0u) << "an account submission sends no ticket";
        ASSERT_TRUE(wizard->preparer.account.has_value);
        // Emptied in each round, so that the box at index 0 below is this round's.
        boxes.boxes.clear();
        SetErrors(c.errors);
        Publish(wizard->preparer.state, WorkerState::Failed, wizard);
        ASSERT_TRUE(On(1));
        ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes.empty(); }, 5.0));
        EXPECT_EQ(boxes.boxes[0].title, "Error");
        EXPECT_EQ(boxes.boxes[0].message, c.box_text);
        EXPECT_EQ(Utf8(wizard->m_emailText->GetValue()), "user@example.com") << "the form is kept";
    }
}

TEST_F(WizardController, HandlersGiveTheirTemporaryMemoryBack) {
    GoToComponentsPage();
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    wizard->installer.status.Set("Downloading files... 10MB/20MB (3.0MB/s)"_s);
    wizard->installer.progress.store(50.0);
    wizard->UpdateProgressAsync();
    Pump();
    // Taken after a full refresh has run, so that two like moments are compared. The 500 wake-ups
    // may be handled in far fewer refreshes, since they are merged while one is pending, but
    // memory kept by even one of them would show.
    u64 const before = LS::TempAllocator().used;
    for (int i = 0; i < 500; ++i)
        wizard->UpdateProgressAsync();
    Pump(200);
    EXPECT_EQ(LS::TempAllocator().used, before);
}

TEST(WizardTexts, ErrorsStringForNoneOneAndMany) {
    struct Case {
        std::initializer_list<char const*> errors;
        char const* text;
    };
    for (Case const& c : {Case{{}, ""}, Case{{"only"}, "only\n"},
                          Case{{"a", "b", "c"}, "Error 1. a\nError 2. b\nError 3. c\n"}}) {
        SetErrors(c.errors);
        auto const text = GetErrorsString();
        EXPECT_EQ(std::string(text.data(), text.size()), c.text);
    }
    // A plain TEST has no fixture to clean up after it, so the global list is emptied here.
    g_errors.Clear();
}

TEST(WizardTexts, WindowTitleAndPageSize) {
    // Goes through the factory, because the title under test is set there; TestWizard passes a
    // title of its own.
    InstallerWizard* wizard = CreateInstallerWizard(nullptr);
    EXPECT_EQ(Utf8(wizard->GetTitle()), "Nimbra Installer v1.0.0-Beta2");
    // A lower limit and no exact value, since the page grows with the desktop's text size.
    EXPECT_GE(wizard->GetPageSize().GetWidth(), 490);
    EXPECT_GE(wizard->GetPageSize().GetHeight(), 410);
    wizard->Destroy();
    Pump();
}

// Our texts are UTF-8 whatever the locale: a locale whose character set cannot hold them ("C")
// changes nothing, what is not UTF-8 shows as U+FFFD beside the valid parts.
TEST(WizardTexts, Utf8ReachesTheToolkitWhateverTheLocale) {
    struct Case {
        char const* name;
        std::string utf8;
        std::wstring shown;
    };
    // The rule behind the malformed rows: each byte that belongs to no valid sequence becomes one
    // U+FFFD. A cut three-byte sequence with two bytes left gives two, an encoded surrogate three,
    // and a value beyond U+10FFFF four. In the cut sequence the literal is split because "\x82b"
    // would be read as a single escape.
    Case const cases[] = {
        {"ascii", "/home/anna/Downloads", L"/home/anna/Downloads"},
        {"non-ascii", "/home/j\u00fcrgen/\u65e5\u672c \u2713 \u274c",
         L"/home/j\u00fcrgen/\u65e5\u672c \u2713 \u274c"},
        {"latin-1 byte", "/home/j\xfcrgen", L"/home/j\ufffdrgen"},
        {"cut sequence",
         "a\xe2\x82"
         "b",
         L"a\ufffd\ufffdb"},
        {"stray continuation", "\x80x", L"\ufffdx"},
        {"overlong", "\xc0\xaf.", L"\ufffd\ufffd."},
        {"surrogate", "\xed\xa0\x80!", L"\ufffd\ufffd\ufffd!"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},
        {"four bytes", "\xf0\x9f\x8e\xb9", L"\U0001F3B9"},
    };
    for (char const* locale : {"C", "C.UTF-8"}) {
        // setlocale returns null and changes nothing when the locale is not installed. Unchecked,
        // the cases would run under the locale set before and prove nothing about this one.
        ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr) << locale;
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.name);
            wxString const shown = WideString({c.utf8.data(), c.utf8.size()});
            EXPECT_EQ(shown.ToStdWstring(), c.shown);
            LS::ScopedTempAllocatorUsage scope;
            // The way back is compared with the toolkit's own UTF-8 and not with the input: for
            // the malformed rows the original bytes are gone, replaced by the encoding of U+FFFD.
            auto const back = TUtf8Text(shown);
            EXPECT_EQ(std::string(back.data(), back.size()), std::string(shown.utf8_str()));
        }
    }
    // The locale belongs to the whole process and would otherwise carry over into the tests that
    // follow.
    setlocale(LC_CTYPE, "C");
}

// Where the user meets the texts, under the "C" locale: the check list, the folder picker, the
// status line, the details and the error box.
TEST_F(WizardController, NonAsciiTextsShowUnderTheCLocale) {
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(1));
    Type(wizard->m_ticketText, "T");
    Click(wizard->m_ticketSubmitButton);
    ASSERT_TRUE(On(2));
    SetFolder(ComponentType::Library, "/home/j\u00fcrgen/Biblioth\u00e8que");
    AddComponent("Cl\u00e4nge Library.zip", ComponentType::Library, 10, InstallStatus::Install, true);
    Publish(wizard->preparer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(3));
    // Below 1024 the size is shown in whole bytes.
    EXPECT_EQ(Utf8(CheckList()->GetString(0)), "Cl\u00e4nge Library (10 bytes)");
    ASSERT_EQ(wizard->directory_selectors.size(), 1u);
    EXPECT_EQ(Utf8(wizard->directory_selectors[0]->m_picker->GetPath()),
              "/home/j\u00fcrgen/Biblioth\u00e8que");

    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    std::string const status = "Downloading to /home/j\u00fcrgen/Downloads";
    wizard->installer.status.Set(LS::Span<char const>(status.data(), status.size()));
    wizard->installer.progress.store(50.0);
    wizard->UpdateProgressAsync();
    EXPECT_TRUE(PumpUntil([&] { return Utf8(wizard->m_statusLine->GetLabel()) == status; }, 5.0))
        << Utf8(wizard->m_statusLine->GetLabel());

    // The second text holds a single byte that is not UTF-8. It has to turn into one U+FFFD while
    // the rest of its row and the whole first error stay as they are.
    SetErrors({"Cannot unpack \"/home/j\u00fcrgen/Downloads/Cl\u00e4nge\"", "bad byte: /home/j\xfcrgen"});
    Publish(wizard->installer.state, WorkerState::Failed, wizard);
    ASSERT_TRUE(On(5));
    std::string const shown = "Error 1. Cannot unpack \"/home/j\u00fcrgen/Downloads/Cl\u00e4nge\"\n"
                              "Error 2. bad byte: /home/j\ufffdrgen\n";
    EXPECT_EQ(Utf8(wizard->m_detailsText->GetValue()), shown);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].message, shown);
    EXPECT_EQ(Utf8(wizard->m_completedTitle->GetLabel()), "\u274c Installation failed");
    SaveScreenshot(wizard, "controller_c_locale_failure");
    setlocale(LC_CTYPE, "C");
}

namespace {

// Counts the wizard's thread events as the toolkit processes them.
class ThreadEventCounter : public wxEventFilter {
public:
    // The toolkit keeps the filter's address in a global list. The destructor has to take it out
    // again, or the next event would be passed to an object that no longer exists.
    ThreadEventCounter() { wxEvtHandler::AddFilter(this); }
    ~ThreadEventCounter() override { wxEvtHandler::RemoveFilter(this); }
    // The toolkit asks the filters before it looks for handlers. Event_Skip lets the event go on
    // as usual, so counting does not change what is being measured.
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_THREAD && event.GetId() == k_update_progress_event_id) ++count;
        return Event_Skip;
    }
    int count = 0;
};

} // namespace

// A burst of wake-ups queues one event; the last progress still reaches the page, and a new
// worker state is delivered at once even while progress waits for the refresh timer.
TEST_F(WizardController, WakeUpsAreCoalescedAndNewStatesGoThroughAtOnce) {
    GoToComponentsPage();
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    Pump();

    // Created after the Pump above has emptied the queue, so events from the way to this page are
    // not counted.
    ThreadEventCounter events;
    wizard->installer.progress.store(40.0);
    std::thread burst([this] {
        for (int i = 0; i < 20000; ++i) {
            // The text changes just before the last wake-up, when an earlier one is already
            // pending and this one need not queue anything. The event already queued, or a refresh
            // after it, still has to show this text and not an older one.
            if (i == 19999) wizard->installer.status.Set("Downloading files... 7MB/9MB (2.0MB/s)"_s);
            wizard->UpdateProgressAsync();
        }
    });
    // The main thread waits here without handling events, so nothing is taken off the queue during
    // the burst and the count of one is exact.
    burst.join();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(events.count, 1) << "one event for the whole burst";
    EXPECT_TRUE(PumpUntil(
        [&] { return Utf8(wizard->m_statusLine->GetLabel()) == "Downloading files... 7MB/9MB (2.0MB/s)"; },
        5.0))
        << "the last progress reaches the page";

    // Progress right after a refresh waits for the refresh timer; the failure does not.
    wizard->installer.status.Set("first"_s);
    wizard->UpdateProgressAsync();
    wxTheApp->ProcessPendingEvents();
    // This second refresh comes right behind the first and is therefore held back for the timer.
    // The failure published next has to overtake it.
    wizard->installer.status.Set("second"_s);
    wizard->UpdateProgressAsync();
    wxTheApp->ProcessPendingEvents();
    SetErrors({"Installation was cancelled"});
    std::thread worker([this] { Publish(wizard->installer.state, WorkerState::Failed, wizard); });
    worker.join();
    wxTheApp->ProcessPendingEvents(); // queued events only: no timer runs here
    EXPECT_EQ(wizard->GetCurrentPage(), Page(5)) << "the failure is shown without waiting for the timer";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].message, "Installation was cancelled\n");
}

// Text read back from the controls is UTF-8 under any locale, also one that cannot hold it. A
// folder must be absolute to be stored.
TEST_F(WizardController, NonAsciiTextAndFoldersRoundTrip) {
    struct Case {
        char const* locale;
        char const* email_utf8;
        char const* stored;
    };
    for (Case const& c : {Case{"C.UTF-8", "j\u00fcrgen.\u00f1and\u00fa@example.com",
                               "j\u00fcrgen.\u00f1and\u00fa@example.com"},
                          Case{"C", "j\u00fcrgen@example.com", "j\u00fcrgen@example.com"},
                          Case{"C", "plain@example.com", "plain@example.com"}}) {
        // The locale is changed while the wizard is open, so nothing may depend on the one it was
        // built under.
        ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
        if (wizard->GetCurrentPage() == Page(0)) Click(wizard->FindWindow(wxID_FORWARD));
        ASSERT_TRUE(On(1));
        // FromUTF8 is explicit about the encoding. A plain narrow string would be converted by the
        // current locale, and under "C" the "ü" would be lost before it reached the field.
        Type(wizard->m_emailText, wxString::FromUTF8(c.email_utf8));
        Type(wizard->m_passwordText, wxString::FromUTF8("p\u00e4ss"));
        Click(wizard->m_accountSubmitButton);
        ASSERT_TRUE(On(2));
        auto const& user = wizard->preparer.account.value.username;
        EXPECT_EQ(std::string(user.data(), user.size()), c.stored) << c.locale << " " << c.email_utf8;
        SetErrors({"again"});
        Publish(wizard->preparer.state, WorkerState::Failed, wizard);
        ASSERT_TRUE(On(1));
    }

    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    Type(wizard->m_ticketText, "T");
    Click(wizard->m_ticketSubmitButton);
    ASSERT_TRUE(On(2));
    // Inside the home: only folders there or below "/Library" are taken.
    std::string const folder = std::string(getenv("HOME")) + "/Biblioth\u00e8que \u00e9t\u00e9";
    // The full flag makes parent folders as needed and accepts a folder that is already there, so
    // a second run in the same home works too.
    wxFileName::Mkdir(wxString::FromUTF8(folder.c_str()), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    SetFolder(ComponentType::Library, folder.c_str());
    AddComponent("Strings Library.zip", ComponentType::Library, 10, InstallStatus::Install, true);
    Publish(wizard->preparer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(3));
    ASSERT_EQ(wizard->directory_selectors.size(), 1u);
    wxDirPickerCtrl* picker = wizard->directory_selectors[0]->m_picker;
    EXPECT_EQ(Utf8(picker->GetPath()), folder);

    // SetPath shows a path without raising an event, so the change is sent by hand with the path
    // in it.
    auto pick = [&](wxString const& path) {
        picker->SetPath(path);
        wxFileDirPickerEvent e(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), path);
        picker->GetEventHandler()->ProcessEvent(e);
    };
    std::string const other = std::string(getenv("HOME")) + "/\u00c4rger \u65e5\u672c";
    wxFileName::Mkdir(wxString::FromUTF8(other.c_str()), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    pick(wxString::FromUTF8(other.c_str()));
    EXPECT_EQ(FolderOf(ComponentType::Library), other);
    // Both refused values come after an accepted one, so the check shows that the last accepted
    // folder is kept and not merely that nothing was ever stored.
    pick("relative/folder");
    EXPECT_EQ(FolderOf(ComponentType::Library), other) << "a folder that is not absolute is not stored";
    pick("");
    EXPECT_EQ(FolderOf(ComponentType::Library), other);
    setlocale(LC_CTYPE, "C");
}

// A typed folder is taken only when the helper installs into it and it exists; otherwise the
// picker returns to the folder in use and a line under it says why.
TEST_F(WizardController, TypedFoldersThatCannotBeUsedAreShownAsNotTaken) {
    GoToComponentsPage();
    std::string const home = getenv("HOME");
    std::string const kept = home + "/Kept Libraries";
    std::string const other = home + "/Other Libraries";
    wxFileName::Mkdir(wxString::FromUTF8(kept.c_str()), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(wxString::FromUTF8(other.c_str()), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // Index 1 is the Library picker, since the plug-in component comes first in the list.
    DirectorySelector* selector = wizard->directory_selectors[1];
    wxDirPickerCtrl* picker = selector->m_picker;
    ASSERT_NE(picker->GetTextCtrl(), nullptr);
    // The note is recognised as the static text that is not the selector's label. With a further
    // static text in the selector, the loop would end on whichever comes last.
    wxStaticText* note = nullptr;
    for (wxWindow* child : selector->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text != selector->m_label) note = text;
    ASSERT_NE(note, nullptr);
    // The stored folder and the picker are set separately, because SetPath raises no event and so
    // does not store anything.
    SetFolder(ComponentType::Library, kept.c_str());
    picker->SetPath(wxString::FromUTF8(kept.c_str()));

    struct Case {
        std::string typed;
        std::string stored; // what the Library folder is afterwards
        char const* note;   // the line under the picker; empty when hidden
    };
    // There are three kinds of refusal: the path's form, its place and its existence. A path with
    // ".." counts as a matter of form, so "/../elsewhere" below the home gets the same text as a
    // relative path although it starts with a slash.
    for (Case const& c : {
             Case{"", kept, "Not taken: a full path starting with \"/\" is needed."},
             Case{"relative/folder", kept, "Not taken: a full path starting with \"/\" is needed."},
             Case{home + "/../elsewhere", kept, "Not taken: a full path starting with \"/\" is needed."},
             Case{"/opt", kept, "Not taken: only folders in \"/Library\" or your home can be used."},
             Case{home + "/missing", kept, "Not taken: that folder does not exist."},
             Case{other, other, ""},
         }) {
        SCOPED_TRACE(c.typed);
        picker->GetTextCtrl()->SetValue(wxString::FromUTF8(c.typed.c_str())); // raises the change
        Pump();
        EXPECT_EQ(FolderOf(ComponentType::Library), c.stored);
        EXPECT_EQ(Utf8(picker->GetPath()), c.stored) << "the picker shows the folder in use";
        EXPECT_EQ(note->IsShown(), *c.note != '\0');
        if (*c.note) {
            EXPECT_EQ(Utf8(note->GetLabelText()), c.note);
            // The width the text asks for is compared with the window that holds the pickers: if
            // it is no wider, the note needs no second row.
            EXPECT_LE(note->GetBestSize().GetWidth(),
                      wizard->m_installFoldersWindow->GetClientSize().GetWidth())
                << "one line";
        }
        if (c.typed == "/opt") {
            wizard->m_notebook->SetSelection(1);
            SaveScreenshot(wizard, "controller_folder_not_taken");
        }
        // Back to the starting folder after each case, so that a folder accepted in one row is not
        // the "folder in use" of the next.
        SetFolder(ComponentType::Library, kept.c_str());
        picker->SetPath(wxString::FromUTF8(kept.c_str()));
    }
}

// While the field has the focus a refused text stays, for the user to go on typing; leaving the
// field brings back the folder in use, and the note stays.
TEST_F(WizardController, ATypedFolderStaysWhileTypedAndGoesWhenTheFieldIsLeft) {
    GoToComponentsPage();
    wizard->m_notebook->SetSelection(1);
    Pump();
    DirectorySelector* selector = wizard->directory_selectors[1];
    wxTextCtrl* field = selector->m_picker->GetTextCtrl();
    ASSERT_NE(field, nullptr);
    wizard->Raise();
    field->SetFocus();
    // What is tested exists only while the field has the focus. Where the display does not grant
    // it, the test is skipped, since a failure would say nothing about the wizard.
    if (!PumpUntil([&] { return wxWindow::FindFocus() == field; }, 3.0))
        GTEST_SKIP() << "the display gives the window no keyboard focus";
    std::string const typed = std::string(getenv("HOME")) + "/Lib"; // half typed: no such folder
    field->SetValue(wxString::FromUTF8(typed.c_str()));
    Pump();
    EXPECT_EQ(Utf8(field->GetValue()), typed) << "the text being typed stays";
    EXPECT_EQ(FolderOf(ComponentType::Library), "/sandbox/Libraries");
    // Moving the focus to another control is what tells the field that it has been left; no text
    // changes here.
    wizard->FindWindow(wxID_FORWARD)->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return Utf8(field->GetValue()) == "/sandbox/Libraries"; }, 3.0))
        << Utf8(field->GetValue());
    wxStaticText* note = nullptr;
    for (wxWindow* child : selector->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text != selector->m_label) note = text;
    ASSERT_NE(note, nullptr);
    // The note outlives the refused text, since it is now the only sign of why the typed folder
    // has gone.
    EXPECT_TRUE(note->IsShown());
    EXPECT_EQ(Utf8(note->GetLabelText()), "Not taken: that folder does not exist.");
}

// Cancel on the Completed page ends the wizard only after the run's thread has returned, since
// its clean-up may still be deleting the downloads.
TEST_F(WizardController, CancelOnTheCompletedPageWaitsForTheCleanUp) {
    GoToComponentsPage();
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    std::atomic<bool> cleaned{false};
    // From here the run counts as still busy, although its state already says Succeeded: a
    // published result does not mean that the thread has ended.
    wizard->installer.thread_returned.MarkStarting();
    Publish(wizard->installer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(5));
    std::thread clean_up([&] {
        // The delay makes a wrong order visible: a wizard that did not wait would be done long
        // before the flag is set. As the flag is set before MarkReturned, a wizard that does wait
        // is sure to find it true.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cleaned.store(true);
        wizard->installer.thread_returned.MarkReturned();
    });
    Click(wizard->FindWindow(wxID_CANCEL));
    EXPECT_TRUE(cleaned.load()) << "the wizard ended before the clean-up had finished";
    // The thread uses variables of this test by reference, so it has to end before they do.
    clean_up.join();
    Pump();
    EXPECT_FALSE(wizard->IsShown());
}

// Retry shows the component page again, and a new submission starts a new preparation, only
// once the failed worker's thread has returned: it may still use the components.
TEST_F(WizardController, ANewSubmissionAndRetryWaitForTheFailedWorkersThread) {
    ASSERT_NO_FATAL_FAILURE(FailAPreparation());
    ExpectToWaitForTheThread(wizard->preparer.thread_returned, [&] { GoToComponentsPageFromAccess(); });

    ASSERT_NO_FATAL_FAILURE(FailAnInstallation());
    ExpectToWaitForTheThread(wizard->installer.thread_returned,
                             [&] { Click(wizard->FindWindow(wxID_BACKWARD)); }); // Retry
    EXPECT_TRUE(On(3));
}

// Finish ends the process, but only after the run's thread has returned.
TEST_F(WizardController, FinishEndsTheProcessAfterTheCleanUp) {
    GoToComponentsPage();
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    Publish(wizard->installer.state, WorkerState::Succeeded, wizard);
    ASSERT_TRUE(On(5));
    // Finish runs in a forked child whose memory is lost with it, so a file carries the proof
    // back. The name is made before the fork, so both processes use the same one, and the process
    // id keeps runs side by side apart.
    std::string const mark = std::string(NIMBRA_TEST_TMP) + "/finish_cleaned_" + std::to_string(getpid());
    std::remove(mark.c_str());
    // Exit code 0 is required; the empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            wizard->installer.thread_returned.MarkStarting();
            std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // The temporary stream is closed at the end of this statement, so the file is
                // complete before MarkReturned lets Finish go on. The thread is detached because
                // the process ends inside the click and a join would never be reached.
                std::ofstream(mark) << "cleaned";
                wizard->installer.thread_returned.MarkReturned();
            }).detach();
            Click(wizard->FindWindow(wxID_FORWARD)); // Finish
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(mark);
    std::string text;
    in >> text;
    // If the file was never written, the read leaves the text empty and this comparison fails.
    EXPECT_EQ(text, "cleaned") << "the process ended before the clean-up had finished";
    std::remove(mark.c_str());
}

// Once the helper is gone, every later request fails: the failure says to start again, and
// Retry is not offered.
TEST_F(WizardController, AfterTheHelperIsGoneTheFailureAsksForARestart) {
    char path[] = "/tmp/nbwiz-XXXXXX"; // short: the socket path stays below 108 bytes
    // mkdtemp writes the final name over the X's, so it needs an array it may change and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(path), nullptr);
    std::string const dir = path;
    Platform::SetXpcServiceDirectory(dir.c_str());
    Platform::Testing::SetXpcRequiredServiceUid(geteuid());
    {
        // This inner block ends the fake helper before the settings are taken back and its folder
        // is removed.
        FakeHelper helper;
        helper.SetScript([](std::string const&) { return FakeHelper::Answer{"", {}, true}; });
        std::string const ready = dir + "/ready", log = dir + "/helper.log";
        {
            // The braces close the script before it is started: Linux refuses to run a file that
            // is still open for writing, and unwritten text would be lost on the reader.
            std::ofstream script(ready);
            script << "#!/bin/sh\necho ready\n";
        }
        chmod(ready.c_str(), 0755);
        // The structure holds pointers into the strings of this block. That is why the launch
        // setting goes back to null before the block ends.
        Platform::Testing::HelperLaunch launch{ready.c_str(), nullptr, dir.c_str(), log.c_str()};
        Platform::Testing::SetHelperLaunch(&launch);
        ASSERT_FALSE(ElevatedPermissions::Initialise().has_error);
        // The helper ends the connection at the start-up message.
        EXPECT_TRUE(PumpUntil([] { return ElevatedPermissions::ConnectionLost(); }, 10.0));

        GoToComponentsPage();
        Click(wizard->FindWindow(wxID_FORWARD));
        ASSERT_TRUE(On(4));
        SetErrors({"Failed to install file to /Library/Audio/Plug-ins/VST/Nimbra Plugin for reason: "
                   "XpcConnectionInterrupted."});
        Publish(wizard->installer.state, WorkerState::Failed, wizard);
        ASSERT_TRUE(On(5));
        // The published error comes first, unnumbered because it is the only one, and the advice
        // to start again follows as a sentence of its own, not as "Error 2.".
        std::string const expected =
            "Failed to install file to /Library/Audio/Plug-ins/VST/Nimbra Plugin for reason: "
            "XpcConnectionInterrupted.\nThe installer has lost its connection to its helper tool, so it "
            "cannot "
            "install anything more. Please close the installer and start it again.\n";
        EXPECT_EQ(Utf8(wizard->m_detailsText->GetValue()), expected);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].message, expected);
        // After an ordinary failure the second button reads "Retry" and is enabled; here it keeps
        // its usual label and stays off.
        EXPECT_EQ(ButtonsOf(wizard), (Buttons{"Finish", true, "< Back", false})) << "no Retry";
        ElevatedPermissions::Testing::Reset();
        Platform::Testing::SetHelperLaunch(nullptr);
    }
    Platform::SetXpcServiceDirectory(nullptr);
    Platform::Testing::SetXpcRequiredServiceUid(-1);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

namespace {

// Every label, link, field and button shown below `window` has the room it asks for: a label's
// whole best size, a field's or button's height, a list's width (its longest item).
void ExpectNothingCut(wxWindow* window, std::string const& where) {
    for (wxWindow* child : window->GetChildren()) {
        // Skipping a hidden child skips all that lies below it, so the pages not on show, which
        // may have no proper layout yet, are not measured.
        if (!child->IsShown()) continue;
        wxSize const best = child->GetBestSize();
        wxSize const shown = child->GetSize();
        std::string const what = where + " / " + Utf8(child->GetClassInfo()->GetClassName()) + " \"" +
                                 Utf8(child->GetLabel()).substr(0, 40) + "\"";
        // A field with several rows can scroll and is left out, as are plain panels; their
        // children are still visited by the call at the end of the loop.
        auto* field = dynamic_cast<wxTextCtrl*>(child);
        if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxHyperlinkCtrl*>(child)) {
            EXPECT_LE(best.x, shown.x) << what;
            EXPECT_LE(best.y, shown.y) << what;
        } else if ((field && !field->IsMultiLine()) || dynamic_cast<wxButton*>(child)) {
            EXPECT_LE(best.y, shown.y) << what;
        } else if (dynamic_cast<wxCheckListBox*>(child)) {
            EXPECT_LE(best.x, shown.x) << what;
        }
        ExpectNothingCut(child, where);
    }
}

} // namespace

// Run at the display's text size by itself, and at larger ones by the test below.
TEST_F(WizardController, EveryLabelHasTheRoomItAsksFor) {
    // Set by the test that runs this program again for larger text; it names the size in messages
    // and screenshots, so the pictures of different sizes do not overwrite each other.
    char const* scale = getenv("GDK_DPI_SCALE");
    std::string const size = scale ? scale : "default";
    // Pumping first lets a pending layout finish, or sizes from before the page change would be
    // measured.
    auto check = [&](char const* page) {
        Pump();
        ExpectNothingCut(wizard, std::string(page) + " at text size " + size);
        SaveScreenshot(wizard, ("text_size_" + size + "_" + page).c_str());
    };
    check("welcome");
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(1));
    check("access");
    GoToComponentsPageFromAccess();
    check("components");
    wizard->m_notebook->SetSelection(1);
    check("folders");
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(4));
    // Long figures on purpose: the status line has to have room for wide numbers too.
    wizard->installer.status.Set("Downloading files... 1023MB/2047MB (10.5MB/s)"_s);
    wizard->installer.progress.store(50.0);
    wizard->UpdateProgressAsync();
    ASSERT_TRUE(PumpUntil([&] { return wizard->m_statusLine->GetLabel().StartsWith("Downloading"); }, 5.0));
    check("installing");
    SetErrors({"Failed to download files: HTTP status 500."});
    Publish(wizard->installer.state, WorkerState::Failed, wizard);
    ASSERT_TRUE(On(5));
    check("failed");
}

// Larger text (a desktop's text scaling) grows the page and the height caps with it.
TEST(WizardTextSizes, NothingIsCutAtLargerTextSizes) {
    char program[4096] = {};
    // readlink does not end its result with a zero. The buffer starts out as all zeros and one
    // byte is held back, so the path is terminated in any case.
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    for (char const* scale : {"1.25", "1.5"}) {
        SCOPED_TRACE(scale);
        std::string const log = std::string(NIMBRA_TEST_TMP) + "/text_size_" + scale + ".log";
        // The toolkit reads the text scale when it starts, so this process cannot change its own.
        // The program runs itself again for the one test, with the variable set in the child's
        // environment.
        std::string const command = std::string("GDK_DPI_SCALE=") + scale + " '" + program +
                                    "' --gtest_filter=WizardController.EveryLabelHasTheRoomItAsksFor >'" +
                                    log + "' 2>&1";
        int const status = std::system(command.c_str());
        std::ifstream in(log);
        std::string const output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << output;
        // Exit code 0 alone is not enough: a filter that matches no test, say after a rename, also
        // ends with 0. This text proves that one test ran and passed.
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }
}

namespace {

// Searches depth first and in child order, so the first link below the window wins; null when
// there is none.
wxHyperlinkCtrl* FindLink(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(child)) return link;
        if (wxHyperlinkCtrl* link = FindLink(child)) return link;
    }
    return nullptr;
}

} // namespace

// Help and the tickets link open their pages through the desktop's opener; where there is none,
// both say so in the same box.
TEST_F(WizardController, HelpAndTheTicketsLinkOpenTheirPagesOrSaySoAlike) {
    std::string const site = NIMBRA_SITE_URL;
    std::string const pages[] = {site + "/knowledge-base", site + "/knowledge-base/nimbra/download-tickets/"};
    std::string const folder = std::string(NIMBRA_TEST_TMP) + "/opener";
    std::string const record = folder + "/opened.txt";
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // Copied into a string at once, because a later setenv may invalidate the pointer that getenv
    // returns.
    std::string const old_path = getenv("PATH") ? getenv("PATH") : "";
    Click(wizard->FindWindow(wxID_FORWARD));
    ASSERT_TRUE(On(1));
    wxHyperlinkCtrl* link = FindLink(Page(1));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(Utf8(link->GetURL()), pages[1]);
    auto read_record = [&] {
        std::ifstream in(record);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (bool opener : {true, false}) {
        SCOPED_TRACE(opener ? "with an opener" : "without one");
        std::remove(record.c_str());
        // Removed in both rounds: the second one has to run without the opener that the first one
        // wrote.
        std::remove((folder + "/xdg-open").c_str());
        if (opener) {
            std::ofstream(folder + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
            chmod((folder + "/xdg-open").c_str(), 0755);
        }
        setenv("PATH", folder.c_str(), 1); // nothing else: a real opener must not run
        boxes.boxes.clear();
        Click(wizard->FindWindow(wxID_HELP));
        if (opener) {
            // The opener is a process of its own. Waiting for the first address before the link is
            // used fixes the order of the two rows in the record.
            ASSERT_TRUE(PumpUntil([&] { return read_record() == pages[0] + "\n"; }, 10.0)) << read_record();
        }
        wxHyperlinkEvent clicked(link, link->GetId(), link->GetURL());
        link->GetEventHandler()->ProcessEvent(clicked);
        setenv("PATH", old_path.c_str(), 1);
        if (opener) {
            EXPECT_TRUE(PumpUntil([&] { return read_record() == pages[0] + "\n" + pages[1] + "\n"; }, 10.0))
                << read_record();
            EXPECT_TRUE(boxes.boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 2u);
        // Help was used before the link, so box 0 belongs to pages[0] and box 1 to pages[1].
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(boxes.boxes[i].title, "Failed to open URL");
            EXPECT_EQ(boxes.boxes[i].message,
                      "Failed to open URL \"" + pages[i] +
                          "\": no web browser could be started (xdg-open is not "
                          "installed). Please open the address in your browser yourself.");
            EXPECT_EQ(boxes.boxes[i].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
        }
    }
    EXPECT_EQ(wizard->GetCurrentPage(), Page(1));
}

// The failure title's "❌" needs a font that has it (scripts/setup installs one).
TEST(WizardTexts, AFontHasTheFailureMark) {
    std::unique_ptr<FILE, int (*)(FILE*)> fonts(popen("fc-list ':charset=274c' family", "r"), pclose);
    // popen succeeds as soon as a shell starts. If fc-list is not installed, that shows as empty
    // output and fails the last check instead.
    ASSERT_TRUE(fonts);
    std::string found;
    char line[256];
    while (fgets(line, sizeof line, fonts.get()))
        found += line;
    EXPECT_FALSE(found.empty()) << "no font has U+274C: the failure title would show a missing glyph";
}

TEST(WizardApp, EventsReachingTheApplicationGiveTheirTemporaryMemoryBack) {
    // A newly made event type has no other handlers, so the one bound below is alone in answering
    // it.
    wxEventTypeTag<wxCommandEvent> const allocate(wxNewEventType());
    bool do_throw = false;
    auto handler = [&](wxCommandEvent&) {
        LS::DynamicArray<char> scratch(LS::TempAllocator());
        // Takes 3000 bytes from the temporary allocator, so memory kept after the event would show
        // in its `used` figure.
        scratch.Reserve(3000);
        if (do_throw) throw std::runtime_error("handler failed");
    };
    wxTheApp->Bind(allocate, handler);
    u64 const before = LS::TempAllocator().used;
    // The second round leaves the handler by an exception, so the memory has to be given back
    // during unwinding too and not only on the normal way out.
    for (bool throws : {false, true}) {
        do_throw = throws;
        wxCommandEvent event(allocate);
        if (throws)
            EXPECT_THROW(wxTheApp->ProcessEvent(event), std::runtime_error);
        else
            wxTheApp->ProcessEvent(event);
        EXPECT_EQ(LS::TempAllocator().used, before) << (throws ? "after a throwing handler" : "");
    }
    // The handler refers to variables of this test and must be gone before they are. Unbind needs
    // the very object given to Bind, since wxWidgets tells such handlers apart by address.
    wxTheApp->Unbind(allocate, handler);
}
