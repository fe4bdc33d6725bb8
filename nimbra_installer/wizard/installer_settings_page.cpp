// The "Ready to download and install" page: the component check list and one folder picker
// per kind of component, writing the user's choices straight into the shared lists.
#include <wx/arrstr.h>
#include <wx/checklst.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_string.h"
#include "installer_folder_checks.h"
#include "installer_wizard.h"

namespace {

// Builds a row's text: an upgrade of "Pack" to 1.2.3 starts "Upgrade: Pack v1.2.3" and ends with
// the size in brackets. A component that is not installed gets no prefix. The text lives in the
// temporary allocator, so it must be used before the caller's scope ends.
LS::DynamicArray<char> TComponentLabel(Component const& c) {
    LS::DynamicArray<char> label(LS::TempAllocator());
    if (c.status == InstallStatus::Upgrade)
        LS::FormatAppend(label, "Upgrade: "_s);
    else if (c.status == InstallStatus::AlreadyInstalled)
        LS::FormatAppend(label, "Already Installed: "_s);
    LS::FormatAppend(label, "{}"_s, c.TName());
    if (c.version.has_value) {
        LS::FormatAppend(label, " v"_s);
        AppendVersionText(label, c.version.value);
    }
    LS::FormatAppend(label, " ({})"_s, LS::V2::PrettyDataSize((double)c.file_size));
    return label;
}

char const* FolderNote(InstallFolderFault fault) {
    switch (fault) {
    case InstallFolderFault::NotAFullPath:
        return "Not taken: a full path starting with \"/\" is needed.";
    case InstallFolderFault::OutsideTheRoots:
        return "Not taken: only folders in \"/Library\" or your home can be used.";
    case InstallFolderFault::Missing:
        return "Not taken: that folder does not exist.";
    case InstallFolderFault::None:
        break;
    }
    return "";
}

// The folder of a type as it is on this computer, which is what the picker shows.
wxString FolderInUse(ComponentType type) {
    LS::ScopedTempAllocatorUsage scope;
    auto const& entry = g_install_paths[(int)type];
    return entry.has_value ? WideString(TFolderOnThisComputer(entry.value.Text())) : wxString();
}

// The line under a picker that says why the folder it shows was not taken; hidden otherwise.
void SetFolderNote(wxStaticText* note, wxString const& text) {
    if (note->GetLabelText() == text && note->IsShown() == !text.empty()) return;
    note->SetLabelText(text);
    note->Show(!text.empty());
    for (wxWindow* w = note->GetParent(); w; w = w->GetParent()) {
        w->Layout();
        if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(w)) {
            scrolled->FitInside();
            break;
        }
    }
}

// A refused folder gives way to the one in use; the note stays to say why.
void ReturnToFolderInUse(wxDirPickerCtrl* picker, wxStaticText* note, ComponentType type) {
    wxString const why = note->GetLabelText();
    picker->SetPath(FolderInUse(type));
    SetFolderNote(note, why);
}

} // namespace

void InstallerWizard::ConfigureSettingsGUI() {
    LS::ScopedTempAllocatorUsage temp_scope;

    wxArrayString labels;
    for (Component const& c : g_components)
        labels.Add(WideString(TComponentLabel(c)));
    auto* list = new wxCheckListBox(m_componentSelectionPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    labels, 0, wxDefaultValidator, "listBox");
    m_componentSelectionSizer->Add(list, 1, wxEXPAND | wxALL, 5);
    list->Bind(wxEVT_CHECKLISTBOX, [this, list](wxCommandEvent& event) {
        LS::ScopedTempAllocatorUsage handler_scope;
        int const i = event.GetInt();
        if (i < 0 || (usize)i >= g_components.size()) return;
        g_components[(usize)i].selected = list->IsChecked((unsigned)i);
        UpdateInstallButton();
    });
    for (usize i = 0; i < g_components.size(); ++i)
        list->Check((unsigned)i, g_components[i].selected);
    m_componentSelectionSizer->Layout();

    // One picker per kind, in the order in which the kinds first occur.
    LS::DynamicArray<ComponentType> types(LS::TempAllocator());
    for (Component const& c : g_components) {
        bool seen = false;
        for (ComponentType t : types)
            seen = seen || t == c.type;
        if (!seen) types.Append(c.type);
    }
    for (ComponentType type : types) {
        auto* selector = new DirectorySelector(m_installFoldersWindow, wxID_ANY, wxDefaultPosition,
                                               wxDefaultSize, wxTAB_TRAVERSAL, wxEmptyString);
        selector->m_label->SetLabel(
            WideString(LS::TFormat("{} install location:"_s, k_component_type_names[(int)type])));
        selector->m_picker->SetPath(FolderInUse(type));
        wxDirPickerCtrl* picker = selector->m_picker;
        auto* note = new wxStaticText(selector, wxID_ANY, wxEmptyString);
        selector->GetSizer()->Add(note, 0, wxLEFT | wxRIGHT | wxBOTTOM, 7);
        note->Hide();
        picker->Bind(wxEVT_DIRPICKER_CHANGED, [picker, note, type](wxFileDirPickerEvent&) {
            LS::ScopedTempAllocatorUsage handler_scope;
            auto const text = TUtf8Text(picker->GetPath());
            auto& entry = g_install_paths[(int)type];
            // The folder in use, as stored or as shown, stays as it is stored.
            if (entry.has_value &&
                (LS::ToSpan(text) == entry.value.Text() ||
                 LS::ToSpan(text) == LS::ToSpan(TFolderOnThisComputer(entry.value.Text())))) {
                SetFolderNote(note, wxString());
                return;
            }
            // Only a folder the helper installs into is stored; what is still being typed
            // stays in the field until it is left.
            InstallFolderFault const fault = CheckInstallFolder(text, true);
            if (fault != InstallFolderFault::None) {
                SetFolderNote(note, FolderNote(fault));
                wxWindow const* field = picker->GetTextCtrl();
                if (!field || wxWindow::FindFocus() != field) ReturnToFolderInUse(picker, note, type);
                return;
            }
            SetFolderNote(note, wxString());
            if (!entry.has_value) entry.Emplace(LS::DynamicAbsolutePath(LS::DefaultAllocator()));
            entry.value.Clear();
            entry.value.Append(text.Items());
        });
        if (wxTextCtrl* field = picker->GetTextCtrl())
            field->Bind(wxEVT_KILL_FOCUS, [picker, note, type](wxFocusEvent& event) {
                event.Skip();
                LS::ScopedTempAllocatorUsage handler_scope;
                // Only when the user moves on inside the window: a switch to another program
                // (or the display's own focus changes) leaves the text being typed alone.
                wxWindow* const next = event.GetWindow();
                if (note->IsShown() && next && next != picker->GetTextCtrl())
                    ReturnToFolderInUse(picker, note, type);
            });
        directory_selectors.Append(selector);
        m_installFoldersSizer->Add(selector, 0, wxEXPAND | wxALL, 5);
    }
    m_installFoldersSizer->Layout();

    m_notebook->SetSelection(0);
    m_notebook->Layout();
}
