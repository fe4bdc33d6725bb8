// The application object: builds the wizard, runs it modally and ends the process itself, so
// the toolkit's main loop never runs.
#pragma once

#include <wx/app.h>

#include "installer_wizard.h"

class InstallerApp : public wxApp {
public:
    bool ProcessEvent(wxEvent& event) override;
    bool OnInit() override;
};
