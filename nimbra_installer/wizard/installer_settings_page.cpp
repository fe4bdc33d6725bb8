// The "Ready to download and install" page: the component check list and one folder picker
// per kind of component, writing the user's choices straight into the shared lists.
#include <wx/arrstr.h>
#include <wx/checklst.h>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_string.h"
#include "installer_wizard.h"

namespace {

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
        auto const& path = g_install_paths[(int)type];
        selector->m_picker->SetPath(path.has_value ? WideString(path.value.Text()) : wxString());
        wxDirPickerCtrl* picker = selector->m_picker;
        picker->Bind(wxEVT_DIRPICKER_CHANGED, [picker, type](wxFileDirPickerEvent&) {
            LS::ScopedTempAllocatorUsage handler_scope;
            auto const text = TUtf8Text(picker->GetPath());
            // Only a complete absolute folder is stored; a half-typed or relative one is not.
            if (text.empty() || text[0] != '/') return;
            auto& entry = g_install_paths[(int)type];
            if (!entry.has_value) entry.Emplace(LS::DynamicAbsolutePath(LS::DefaultAllocator()));
            entry.value.Clear();
            entry.value.Append(text.Items());
        });
        directory_selectors.Append(selector);
        m_installFoldersSizer->Add(selector, 0, wxEXPAND | wxALL, 5);
    }
    m_installFoldersSizer->Layout();

    m_notebook->SetSelection(0);
    m_notebook->Layout();
}
