// The installer window's layout: every page and control, and the ten events routed to virtual
// handlers. No installer logic lives here; InstallerWizard gives the pages their behaviour.
#pragma once

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dynarray.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>
#include <wx/wrapsizer.h>

WX_DEFINE_ARRAY_PTR(wxWizardPageSimple*, WizardPages);

class InstallerWizardBase : public wxWizard {
public:
    InstallerWizardBase(wxWindow* parent, int id, const wxString& title, const wxBitmap& bitmap,
                        const wxPoint& pos, long style);
    ~InstallerWizardBase() override;

    WizardPages m_pages;

protected:
    wxTextCtrl* m_licenceText;
    wxTextCtrl* m_emailText;
    wxTextCtrl* m_passwordText;
    wxButton* m_accountSubmitButton;
    wxTextCtrl* m_ticketText;
    wxButton* m_ticketSubmitButton;
    wxGauge* m_preparingGauge;
    wxNotebook* m_notebook;
    wxPanel* m_componentSelectionPanel;
    wxBoxSizer* m_componentSelectionSizer;
    wxScrolledWindow* m_installFoldersWindow;
    wxBoxSizer* m_installFoldersSizer;
    wxStaticText* m_componentLine;
    wxStaticText* m_statusLine;
    wxGauge* m_installingGauge;
    wxStaticText* m_completedDescription;
    wxStaticText* m_detailsLabel;
    wxTextCtrl* m_detailsText;
    wxStaticText* m_completedTitle;

    // Each base body passes the event on, so the toolkit's own handling stays in place for a
    // handler that a subclass does not override.
    virtual void CancelPressed(wxWizardEvent& event) { event.Skip(); }
    virtual void HelpPressed(wxWizardEvent& event) { event.Skip(); }
    virtual void EmailTextChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void EmailEnterPressed(wxCommandEvent& event) { event.Skip(); }
    virtual void PasswordTextChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void PasswordEnterPressed(wxCommandEvent& event) { event.Skip(); }
    virtual void AccountSubmitPressed(wxCommandEvent& event) { event.Skip(); }
    virtual void TicketTextChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void TicketEnterPressed(wxCommandEvent& event) { event.Skip(); }
    virtual void TicketSubmitPressed(wxCommandEvent& event) { event.Skip(); }
};

// A label above a folder picker; the settings page makes one per kind of component.
class DirectorySelector : public wxPanel {
public:
    DirectorySelector(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                      const wxString& name = wxEmptyString);

    wxStaticText* m_label;
    wxDirPickerCtrl* m_picker;
};
