#include "installer_wizard_base.h"

#include "installer_label_wrap.h"
#include "installer_licence_text.h"
#include "installer_text_scale.h"
#include "installer_web_pages.h"

namespace {

// Fonts are made by functions, not as global constants, because the toolkit's fonts can be used
// only after it has started.
wxFont TitleFont() {
    return wxFont(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString);
}

wxFont LabelFont() {
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                  wxFONTWEIGHT_NORMAL, false, wxEmptyString);
}

// Static texts start unwrapped; the controller wraps them to the page width.
wxStaticText* AddText(wxWindow* parent, wxSizer* sizer, wxString const& text, int proportion, int flags,
                      int border) {
    auto* control = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0);
    control->Wrap(-1);
    // The border given here is stored in the sizer item, where ShowPage reads it back to work out
    // the wrapping width.
    sizer->Add(control, proportion, flags, border);
    return control;
}

// The font is set after the text joins the sizer; that is fine because sizes are measured later,
// when Finish lays out the page.
wxStaticText* AddTitle(wxWindow* parent, wxSizer* sizer, wxString const& text) {
    auto* title = AddText(parent, sizer, text, 0, wxALL, 5);
    title->SetFont(TitleFont());
    return title;
}

// A new page appended to the wizard's list, with its vertical sizer and its title.
struct NewPage {
    // The title is set in the body because it needs both the page and the sizer. The page is a
    // child window of the wizard, which destroys it; the sizer has no owner until Finish.
    NewPage(wxWizard* wizard, WizardPages& pages, wxString const& title_text)
        : page(new wxWizardPageSimple(wizard)), sizer(new wxBoxSizer(wxVERTICAL)) {
        pages.Add(page);
        title = AddTitle(page, sizer, title_text);
    }
    // Call it last in each block. SetSizer hands the sizer to the page, and Layout and Fit measure
    // just the controls that have been added by then.
    void Finish() {
        page->SetSizer(sizer);
        page->Layout();
        sizer->Fit(page);
    }
    wxWizardPageSimple* page;
    wxBoxSizer* sizer;
    wxStaticText* title;
};

wxGauge* AddGauge(wxWindow* parent, wxSizer* sizer) {
    // The range of 100 lets the installer's progress be set directly as a percentage.
    auto* gauge = new wxGauge(parent, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    gauge->SetValue(0);
    sizer->Add(gauge, 0, wxEXPAND | wxALL, 5);
    return gauge;
}

} // namespace

InstallerWizardBase::InstallerWizardBase(wxWindow* parent, int id, wxString const& title,
                                         wxBitmap const& bitmap, wxPoint const& pos, long style) {
    SetExtraStyle(wxWIZARD_EX_HELPBUTTON);
    Create(parent, id, title, bitmap, pos, style);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    // Page 0: Welcome.
    {
        NewPage p(this, m_pages, "Welcome");
        auto* page = p.page;
        auto* sizer = p.sizer;
        wxString const welcome =
            "This installer will download the necessary files and install them onto your computer. It "
            "will always download the latest versions. <b>An internet connection is required.</b>";
        auto* description = AddText(page, sizer, welcome, 3, wxALL, 5);
        SetWrappableMarkup(description, welcome);
        description->SetMaxSize(wxSize(-1, ScaledToText(description, 50)));
        AddText(page, sizer, "Licence:", 0, wxLEFT | wxRIGHT | wxTOP, 5)->SetFont(LabelFont());
        m_licenceText = new wxTextCtrl(page, wxID_ANY, wxString::FromUTF8(k_licence_text), wxDefaultPosition,
                                       wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
        sizer->Add(m_licenceText, 6, wxEXPAND | wxALL, 5);
        p.Finish();
    }

    // Page 1: Access your files.
    {
        NewPage p(this, m_pages, "Access your files");
        auto* page = p.page;
        auto* sizer = p.sizer;
        AddText(page, sizer,
                "In order for this installer to know which files you have access to, you must fill out one "
                "of the two options below.",
                4, wxALL, 5);

        auto* account_sizer = new wxStaticBoxSizer(
            new wxStaticBox(page, wxID_ANY, "Option 1: Larkspindle website account"), wxVERTICAL);
        wxWindow* account_box = account_sizer->GetStaticBox();
        AddText(account_box, account_sizer, "Email:", 0, wxLEFT | wxRIGHT | wxTOP, 5);
        m_emailText = new wxTextCtrl(account_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PROCESS_ENTER);
        m_emailText->SetMinSize(wxSize(300, -1));
        account_sizer->Add(m_emailText, 0, wxEXPAND | wxALL, 5);
        AddText(account_box, account_sizer, "Password:", 0, wxLEFT | wxRIGHT | wxTOP, 5);
        m_passwordText = new wxTextCtrl(account_box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                        wxDefaultSize, wxTE_PASSWORD | wxTE_PROCESS_ENTER);
        m_passwordText->SetMinSize(wxSize(300, -1));
        account_sizer->Add(m_passwordText, 0, wxEXPAND | wxALL, 5);
        m_accountSubmitButton =
            new wxButton(account_box, wxID_ANY, "Submit", wxDefaultPosition, wxDefaultSize, 0);
        account_sizer->Add(m_accountSubmitButton, 0, wxALL, 5);
        sizer->Add(account_sizer, 1, wxEXPAND, 5);

        sizer->Add(0, 0, 2, wxEXPAND, 5);

        auto* ticket_sizer =
            new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY, "Option 2: Download Ticket"), wxVERTICAL);
        wxWindow* ticket_box = ticket_sizer->GetStaticBox();
        m_ticketText = new wxTextCtrl(ticket_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxTE_PROCESS_ENTER);
        m_ticketText->SetMinSize(wxSize(300, -1));
        ticket_sizer->Add(m_ticketText, 0, wxEXPAND | wxALL, 5);
        auto* ticket_row =
            new wxWrapSizer(wxHORIZONTAL, wxEXTEND_LAST_ON_EACH_LINE | wxREMOVE_LEADING_SPACES);
        m_ticketSubmitButton =
            new wxButton(ticket_box, wxID_ANY, "Submit", wxDefaultPosition, wxDefaultSize, 0);
        ticket_row->Add(m_ticketSubmitButton, 0, wxALL, 5);
        ticket_row->Add(0, 0, 1, wxEXPAND, 5);
        auto* tickets_link = new wxHyperlinkCtrl(
            ticket_box, wxID_ANY, "View free download tickets in browser", wxString::FromUTF8(k_tickets_url),
            wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
        ticket_row->Add(tickets_link, 0, wxRIGHT | wxTOP, 10);
        ticket_sizer->Add(ticket_row, 1, wxEXPAND, 5);
        sizer->Add(ticket_sizer, 1, wxEXPAND, 5);

        sizer->Add(0, 0, 1, wxEXPAND, 5);
        p.Finish();
    }

    // Page 2: Getting things ready.
    {
        NewPage p(this, m_pages, "Getting things ready");
        auto* page = p.page;
        auto* sizer = p.sizer;
        AddText(page, sizer, "This shouldn't take long.", 0, wxALL, 5);
        sizer->Add(0, 0, 1, wxEXPAND, 5);
        m_preparingGauge = AddGauge(page, sizer);
        p.Finish();
    }

    // Page 3: Ready to download and install. The settings page fills both tabs.
    {
        NewPage p(this, m_pages, "Ready to download and install");
        auto* page = p.page;
        auto* sizer = p.sizer;
        auto* description = AddText(
            page, sizer,
            "The installer has detected which components to install, and where to install them. You may "
            "change these options if you have specific requirements.",
            4, wxALL, 5);
        description->SetMaxSize(wxSize(-1, ScaledToText(description, 50)));
        m_notebook = new wxNotebook(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

        m_componentSelectionPanel =
            new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        m_componentSelectionSizer = new wxBoxSizer(wxVERTICAL);
        m_componentSelectionPanel->SetSizer(m_componentSelectionSizer);
        m_componentSelectionPanel->Layout();
        m_componentSelectionSizer->Fit(m_componentSelectionPanel);
        m_notebook->AddPage(m_componentSelectionPanel, "Component Selection", false);

        m_installFoldersWindow =
            new wxScrolledWindow(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
        m_installFoldersWindow->SetScrollRate(5, 5);
        m_installFoldersSizer = new wxBoxSizer(wxVERTICAL);
        m_installFoldersWindow->SetSizer(m_installFoldersSizer);
        m_installFoldersWindow->Layout();
        m_installFoldersSizer->Fit(m_installFoldersWindow);
        m_notebook->AddPage(m_installFoldersWindow, "Install Folders", false);

        sizer->Add(m_notebook, 6, wxEXPAND | wxALL, 5);
        p.Finish();
    }

    // Page 4: Downloading and installing.
    {
        NewPage p(this, m_pages, "Downloading and installing");
        auto* page = p.page;
        auto* sizer = p.sizer;
        AddText(page, sizer, "Downloading and installing your Larkspindle products:", 0, wxALL, 5);
        m_componentLine = AddText(page, sizer, "1. Component here", 0, wxALL, 5);
        sizer->Add(0, 0, 1, wxEXPAND, 5);
        m_statusLine = AddText(page, sizer, "Preparing...", 0, wxALL, 5);
        m_installingGauge = AddGauge(page, sizer);
        p.Finish();
    }

    // Page 5: Completed.
    {
        NewPage p(this, m_pages, "Completed");
        auto* page = p.page;
        auto* sizer = p.sizer;
        m_completedTitle = p.title;
        m_completedDescription = AddText(page, sizer, "Completed successfully", 1, wxALL, 5);
        m_detailsLabel = AddText(page, sizer, "Details:", 0, wxLEFT | wxRIGHT | wxTOP, 5);
        m_detailsLabel->SetFont(LabelFont());
        m_detailsText = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                       wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
        sizer->Add(m_detailsText, 4, wxEXPAND | wxALL, 5);
        p.Finish();
    }

    Centre(wxBOTH);
    for (size_t i = 1; i < m_pages.GetCount(); ++i) {
        m_pages[i]->SetPrev(m_pages[i - 1]);
        m_pages[i - 1]->SetNext(m_pages[i]);
    }

    // Bound through the virtual slots, so a subclass's override is the one that runs.
    Bind(wxEVT_WIZARD_CANCEL, &InstallerWizardBase::CancelPressed, this);
    Bind(wxEVT_WIZARD_HELP, &InstallerWizardBase::HelpPressed, this);
    m_emailText->Bind(wxEVT_TEXT, &InstallerWizardBase::EmailTextChanged, this);
    m_emailText->Bind(wxEVT_TEXT_ENTER, &InstallerWizardBase::EmailEnterPressed, this);
    m_passwordText->Bind(wxEVT_TEXT, &InstallerWizardBase::PasswordTextChanged, this);
    m_passwordText->Bind(wxEVT_TEXT_ENTER, &InstallerWizardBase::PasswordEnterPressed, this);
    m_accountSubmitButton->Bind(wxEVT_BUTTON, &InstallerWizardBase::AccountSubmitPressed, this);
    m_ticketText->Bind(wxEVT_TEXT, &InstallerWizardBase::TicketTextChanged, this);
    m_ticketText->Bind(wxEVT_TEXT_ENTER, &InstallerWizardBase::TicketEnterPressed, this);
    m_ticketSubmitButton->Bind(wxEVT_BUTTON, &InstallerWizardBase::TicketSubmitPressed, this);
}

InstallerWizardBase::~InstallerWizardBase() {
    // Empties the list of pointers without deleting the pages; they are child windows, which the
    // toolkit destroys with the wizard.
    m_pages.Clear();
}

DirectorySelector::DirectorySelector(wxWindow* parent, int id, wxPoint const& pos, wxSize const& size,
                                     long style, wxString const& name)
    : wxPanel(parent, id, pos, size, style, name) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The text is a default; the label and the picker are public, so the code that makes a
    // selector can set both.
    m_label =
        new wxStaticText(this, wxID_ANY, "VST installation folder:", wxDefaultPosition, wxDefaultSize, 0);
    m_label->Wrap(-1);
    sizer->Add(m_label, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    // The path can be typed or browsed for, and the browse dialog accepts just folders that exist.
    m_picker = new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder", wxDefaultPosition,
                                   wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    sizer->Add(m_picker, 0, wxEXPAND | wxALL, 5);
    SetSizer(sizer);
    Layout();
}
