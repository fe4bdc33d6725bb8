// The entry point. wxCreateApp (below) compares the toolkit's build options with the library's
// and makes the InstallerApp, whose OnInit never returns.
#include <locale.h>
#include <wx/app.h>
#include <wx/log.h>

#include "installer_app.h"
#include "platform/build_variant.h"
#include "platform/url_session.h"

wxIMPLEMENT_APP_NO_MAIN(InstallerApp);

int main(int argc, char** argv) {
    // The toolkit's narrow texts are converted in the C runtime's locale: take the user's.
    setlocale(LC_CTYPE, "");
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    if (Platform::IsSandboxBuild()) {
        // The sandbox build trusts only the local demo server's CA, fixed when it is built.
        Platform::UrlSessionTestHooks hooks;
        hooks.ca_file = NIMBRA_SANDBOX_CA_FILE;
        Platform::SetUrlSessionTestHooks(hooks);
    }
    return wxEntry(argc, argv);
}
