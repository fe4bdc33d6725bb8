#include "installer_app.h"

#include <wx/msgdlg.h>

#include "core/ls_absolute_path.h"
#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_logger.h"
#include "core/ls_loggers.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_left_behind.h"
#include "installer_process_end.h"

bool InstallerApp::ProcessEvent(wxEvent& event) {
    // Whatever an event that reaches the application allocates temporarily is given back when
    // its processing ends, also when a handler throws.
    LS::ScopedTempAllocatorUsage temp_scope;
    return wxEvtHandler::ProcessEvent(event);
}

bool InstallerApp::OnInit() {
    // The command line is not read: the base class's OnInit, which would parse it, is not called.
    LS::AddLogger(LS::DebugOutputLogger::Instance());
    auto file_logger = LS::RotatingFileLogger::CreateUsingFilepath("/tmp/installer_app.txt"_ap);
    if (file_logger.HasValue()) KeepFileLoggerForProcessEnd(file_logger.Value());
    // What an earlier run cut short left in Downloads would block this one.
    LeftBehind::RemoveLeftovers();

    auto const permissions = ElevatedPermissions::Initialise();
    if (permissions.HasError()) {
        wxString message;
        {
            LS::ScopedTempAllocatorUsage temp_scope;
            LS::DynamicArray<char> text(LS::TempAllocator());
            LS::FormatAppend(text,
                             "This installer application needs to install files to your Plug-ins folder - a "
                             "folder that requires access permission from you.\n{}"_s,
                             permissions.GetError());
            message = WideString(text);
        }
        wxMessageDialog box(GetTopWindow(), message, "Elevated permissions required", wxOK | wxICON_ERROR,
                            wxDefaultPosition);
        box.ShowModal();
        EndInstallerProcess();
    }

    InstallerWizard* wizard = CreateInstallerWizard(GetTopWindow());
    wizard->RunWizard(wizard->m_pages[0]);
    // Cancel: Finish has already ended the process inside the page change.
    wizard->Destroy();
    EndInstallerProcess();
}
