/*
 * Builds the wizard dialog with recording handlers in place of the installer's logic and checks
 * what the layout alone provides: page order, event routing, the folder tab, the logos and label
 * wrapping. SendEnter and Click send made-up events straight into a control, the overridden
 * handlers append to one list, and the tests compare that list. Tests that need a visible page
 * call ShowPage and Show, then pump events before looking. Windows live on the heap and end with
 * Destroy followed by Pump, because the toolkit deletes a top-level window later, from its event
 * processing.
 */
#include "installer_label_wrap.h"
#include "installer_logo.h"
#include "installer_text_scale.h"
#include "installer_wizard_base.h"
#include "test_wizard_support.h"

#include <wx/frame.h>
#include <wx/scrolwin.h>

// Registered during static initialisation, so it is in place before the tests run; googletest owns
// the object and deletes it.
static auto* const g_wx_environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

namespace {

// The layout alone, with handlers that record which of them ran.
class RecordingWizard : public InstallerWizardBase {
public:
    explicit RecordingWizard(wxBitmap const& logo = wxBitmap())
        : InstallerWizardBase(nullptr, wxID_ANY, "Layout", logo, wxDefaultPosition, wxDEFAULT_DIALOG_STYLE) {
        // Set in the body, not the initialiser list, because the size is worked out from the
        // constructed window.
        SetPageSize(InstallerPageSize(this));
    }
    std::vector<std::string> calls;
    using InstallerWizardBase::m_emailText;
    using InstallerWizardBase::m_installFoldersWindow;
    using InstallerWizardBase::m_passwordText;
    using InstallerWizardBase::m_ticketText;

protected:
    // These overrides do not call their base versions, so an event leaves one entry in the list,
    // in order of arrival.
    void EmailEnterPressed(wxCommandEvent&) override { calls.push_back("email enter"); }
    void PasswordEnterPressed(wxCommandEvent&) override { calls.push_back("password enter"); }
    void TicketEnterPressed(wxCommandEvent&) override { calls.push_back("ticket enter"); }
    void HelpPressed(wxWizardEvent&) override { calls.push_back("help"); }
};

// ProcessEvent runs the handler before it returns, so the caller can read the list at once without
// pumping.
void SendEnter(wxTextCtrl* field) {
    wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
    enter.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(enter);
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this function; the
// calling test carries on.
void Click(wxWindow* top, int id) {
    auto* button = dynamic_cast<wxButton*>(top->FindWindow(id));
    ASSERT_NE(button, nullptr) << "no button with id " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

} // namespace

TEST(WizardLayout, SixPagesChainedInOrderWithHelpButton) {
    auto* wizard = new RecordingWizard();
    ASSERT_EQ(wizard->m_pages.GetCount(), 6u);
    EXPECT_EQ(wizard->m_pages[0]->GetPrev(), nullptr);
    EXPECT_EQ(wizard->m_pages[5]->GetNext(), nullptr);
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(wizard->m_pages[i]->GetPrev(), wizard->m_pages[i - 1]);
        EXPECT_EQ(wizard->m_pages[i - 1]->GetNext(), wizard->m_pages[i]);
    }
    // ShowPage and Show replace RunWizard, whose modal loop would hold the test until the wizard
    // closed.
    wizard->ShowPage(wizard->m_pages[0]);
    wizard->Show();
    Pump();
    Click(wizard, wxID_HELP);
    EXPECT_EQ(wizard->calls, std::vector<std::string>{"help"});

    // Next walks the chain when nothing intervenes.
    Click(wizard, wxID_FORWARD);
    EXPECT_EQ(wizard->GetCurrentPage(), wizard->m_pages[1]);
    wizard->Destroy();
    Pump();
}

TEST(WizardLayout, EnterInEachFieldReachesItsHandler) {
    auto* wizard = new RecordingWizard();
    EXPECT_TRUE(wizard->m_passwordText->HasFlag(wxTE_PASSWORD));
    for (wxTextCtrl* field : {wizard->m_emailText, wizard->m_passwordText, wizard->m_ticketText}) {
        // Checked apart from the event: without this flag a real Enter key would not produce
        // wxEVT_TEXT_ENTER, yet the made-up event would still reach the handler.
        EXPECT_TRUE(field->HasFlag(wxTE_PROCESS_ENTER));
        EXPECT_GE(field->GetMinSize().GetWidth(), 300);
        SendEnter(field);
    }
    EXPECT_EQ(wizard->calls, (std::vector<std::string>{"email enter", "password enter", "ticket enter"}));
    wizard->Destroy();
    Pump();
}

TEST(WizardLayout, CancelNotOverriddenClosesTheWizard) {
    auto* wizard = new RecordingWizard();
    wizard->ShowPage(wizard->m_pages[0]);
    wizard->Show();
    Pump();
    // Without this check, a wizard that never appeared would pass the wait for it to be hidden.
    ASSERT_TRUE(wizard->IsShown());
    Click(wizard, wxID_CANCEL);
    EXPECT_TRUE(PumpUntil([&] { return !wizard->IsShown(); }));
    wizard->Destroy();
    Pump();
}

TEST(WizardLayout, DirectorySelectorDefaultsAndFolderTabScrolling) {
    auto* wizard = new RecordingWizard();
    // The parent window owns the selector and deletes it along with the wizard.
    auto* selector = new DirectorySelector(wizard->m_installFoldersWindow);
    EXPECT_EQ(selector->m_label->GetLabel(), "VST installation folder:");
    EXPECT_EQ(selector->m_picker->GetPath(), "");
    EXPECT_TRUE(selector->m_picker->HasFlag(wxDIRP_DIR_MUST_EXIST));
    int x = 0, y = 0;
    wizard->m_installFoldersWindow->GetScrollPixelsPerUnit(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
    EXPECT_TRUE(wizard->m_installFoldersWindow->HasFlag(wxVSCROLL));
    EXPECT_FALSE(wizard->m_installFoldersWindow->HasFlag(wxHSCROLL));
    wizard->Destroy();
    Pump();
}

TEST(WizardLogo, ChoiceFollowsTheBackgroundMean) {
    struct Case {
        wxColour background;
        bool light;
    };
    // The cases sit on both sides of a mean of 170. Channels 170, 170, 170 and 255, 255, 0 both
    // add up to 510 and count as dark; 171, 170, 170 and 255, 255, 1 add up to 511 and count as
    // light, so the mean must not be rounded down to 170 before comparing.
    for (Case const& c : {Case{wxColour(170, 170, 170), false}, Case{wxColour(171, 170, 170), true},
                          Case{wxColour(255, 255, 255), true}, Case{wxColour(0, 0, 0), false},
                          Case{wxColour(255, 255, 0), false}, Case{wxColour(255, 255, 1), true}}) {
        SCOPED_TRACE(std::string(c.background.GetAsString(wxC2S_CSS_SYNTAX).utf8_str()));
        EXPECT_EQ(IsLightBackground(c.background), c.light);
        EXPECT_STREQ(LogoForBackground(c.background).getFilePath(),
                     c.light ? "logo_for_light_background.png" : "logo_for_dark_background.png");
    }
}

TEST(WizardLogo, BothLogosDecodeTo100By91WithAlpha) {
    for (bin2cpp::File const* file :
         {&bin2cpp::getLogo_for_dark_backgroundPngFile(), &bin2cpp::getLogo_for_light_backgroundPngFile()}) {
        SCOPED_TRACE(file->getFilePath());
        wxBitmap const bitmap = DecodeLogo(*file);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetWidth(), 100);
        EXPECT_EQ(bitmap.GetHeight(), 91);
        wxImage const image = bitmap.ConvertToImage();
        // GetAlpha may be called only on an image that has an alpha channel, so this has to stop
        // the test.
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(image.GetAlpha(0, 0), 0) << "the corner is transparent";
        EXPECT_EQ(image.GetAlpha(50, 45), 255) << "the centre is drawn";
    }
}

TEST(WizardLayout, EveryPageShowsItsTitle) {
    auto* wizard = new RecordingWizard(DecodeLogo(bin2cpp::getLogo_for_light_backgroundPngFile()));
    wizard->ShowPage(wizard->m_pages[0]);
    wizard->Show();
    char const* const titles[] = {"Welcome",
                                  "Access your files",
                                  "Getting things ready",
                                  "Ready to download and install",
                                  "Downloading and installing",
                                  "Completed"};
    for (size_t i = 0; i < 6; ++i) {
        // Page 0 is already current from the call before the loop.
        if (i > 0) wizard->ShowPage(wizard->m_pages[i]);
        EXPECT_TRUE(PumpUntil([&] { return wizard->m_pages[i]->IsShownOnScreen(); }));
        // Children are kept in creation order, so the title must be the first control created on
        // its page.
        auto* title = dynamic_cast<wxStaticText*>(wizard->m_pages[i]->GetChildren().GetFirst()->GetData());
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->GetLabel(), titles[i]);
        EXPECT_TRUE(title->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
        SaveScreenshot(wizard, wxString::Format("layout_page_%zu", i).utf8_str());
    }
    wizard->Destroy();
    Pump();
}

TEST(WizardLayout, WrappingKeepsTheMarkup) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "wrap");
    auto* text = new wxStaticText(frame, wxID_ANY, "");
    wxString const markup = "one two three four <b>five six &amp; seven</b> eight nine ten eleven twelve";
    SetWrappableMarkup(text, markup);
    WrapLabel(text, 120);
    // The shown text is broken into lines at spaces, the entity shows as its character, and
    // nothing else changes (that the bold part stays bold is checked on the welcome page's
    // screenshot).
    std::string const shown(text->GetLabel().utf8_str());
    EXPECT_NE(shown.find('\n'), std::string::npos) << shown;
    // Turning each line break back into a space must restore the sentence. A break inside a word
    // would leave an extra space, and one added beside a space would leave two.
    std::string unbroken = shown;
    for (char& c : unbroken)
        if (c == '\n') c = ' ';
    EXPECT_EQ(unbroken, "one two three four five six & seven eight nine ten eleven twelve");
    frame->Destroy();
    Pump();
}
