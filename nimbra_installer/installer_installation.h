#pragma once
// The installation ("Installer Thread"): downloads the selected components into the Downloads
// folder, unpacks the archives, has the helper tool move each into place and record the
// installation, then deletes what it downloaded and unpacked.
#include "installer_shared_state.h"

// Installer::Start(wizard) calls this with the wizard's wake-up.
// Starts the installation thread unless one is running. Waits for the previous run's thread
// to return first, since its clean-up still works on the components' paths.
void StartInstallation(Installer& installer, ProgressWakeUp const& wake_up);

// The installation body; ends with the block's state 2 (errors in g_errors) or 3.
void RunInstallation(Installer& installer, ProgressWakeUp const& wake_up);
