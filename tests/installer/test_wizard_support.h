// Shared by the wizard's GUI tests: a real toolkit session on the test's display, a pump for
// its events, and a hook that answers modal boxes and records what they said.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdio>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// The desktop libraries under the toolkit keep caches for the life of the process (fonts above
// all); the leak checker is told to leave those alone. Included by one file per test program.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libharfbuzz.so\nleak:libX11.so\nleak:libdbus-1.so\nleak:libatk\nleak:libgdk_pixbuf\n";
}

// Starts the toolkit once for the test program and ends it after the last test.
class WxEnvironment : public ::testing::Environment {
public:
    using AppFactory = wxApp* (*)();
    explicit WxEnvironment(AppFactory make_app = [] { return new wxApp(); }) : make_app(make_app) {}

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "the GUI tests need an X display (scripts/test starts Xvfb)";
        // A toolkit assertion is a misuse of it: fail the test rather than open a dialog.
        wxSetAssertHandler([](wxString const& file, int line, wxString const& func, wxString const& cond,
                              wxString const& msg) {
            ADD_FAILURE() << "toolkit assertion " << cond.utf8_str() << " (" << msg.utf8_str() << ") in "
                          << func.utf8_str() << " at " << file.utf8_str() << ":" << line;
        });
        // No session bus: nothing is started for the accessibility bridge or a notification, and
        // nothing outlives the test program.
        setenv("NO_AT_BRIDGE", "1", 1);
        // The desktop libraries keep caches and settings under HOME: keep them in the test's folder.
        static char const home[] = NIMBRA_TEST_TMP "/wizard_gui_home";
        mkdir(home, 0700);
        setenv("HOME", home, 1);
        setenv("XDG_CACHE_HOME", NIMBRA_TEST_TMP "/wizard_gui_home/.cache", 1);
        setenv("XDG_CONFIG_HOME", NIMBRA_TEST_TMP "/wizard_gui_home/.config", 1);
        setenv("XDG_DATA_HOME", NIMBRA_TEST_TMP "/wizard_gui_home/.local/share", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" NIMBRA_TEST_TMP "/no-session-bus", 1);
        wxApp::SetInstance(make_app());
        static char name[] = "test_wizard";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv)) {
            // Every test would touch the missing toolkit: end here rather than crash in each.
            fprintf(stderr, "the toolkit could not start on DISPLAY %s\n", getenv("DISPLAY"));
            std::_Exit(1);
        }
        started = true;
        ASSERT_TRUE(wxTheApp->CallOnInit());
    }
    void TearDown() override {
        if (!started) return;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }

private:
    AppFactory make_app;
    bool started = false;
};

// Runs the toolkit's pending work until `done` holds or `seconds` have passed.
template <typename Predicate> inline bool PumpUntil(Predicate done, double seconds = 10.0) {
    wxStopWatch watch;
    while (!done()) {
        if (watch.Time() > seconds * 1000.0) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(2);
    }
    return true;
}

inline void Pump(long milliseconds = 50) {
    wxStopWatch watch;
    while (watch.Time() < milliseconds) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(2);
    }
}

struct ShownBox {
    std::string title;
    std::string message;
    long style;
};

// Answers every modal box with OK at once and records its title, message and style.
class BoxRecorder : public wxModalDialogHook {
public:
    BoxRecorder() { Register(); }
    ~BoxRecorder() override { Unregister(); }

    std::vector<ShownBox> boxes;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box) return wxID_NONE;
        boxes.push_back({std::string(box->GetTitle().utf8_str()), std::string(box->GetMessage().utf8_str()),
                         box->GetMessageDialogStyle()});
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

#include <wx/filename.h>

// Saves what the window shows on screen as NIMBRA_BINARY_DIR/screenshots/<name>.png (a build
// artifact for looking at, never compared). The X server's own picture is taken, since the
// toolkit's screen context may lag behind what GTK has drawn.
inline void SaveScreenshot(wxWindow* window, char const* name) {
    window->Raise();
    window->Update();
    Pump(200);
    wxRect const rect = window->GetScreenRect();
    wxString const folder = wxString(NIMBRA_BINARY_DIR) + "/screenshots";
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxString const geometry =
        wxString::Format("%dx%d+%d+%d", rect.GetWidth(), rect.GetHeight(), rect.GetX(), rect.GetY());
    wxString const target = folder + "/" + name + ".png";
    wxScopedCharBuffer const crop = geometry.utf8_str();
    wxScopedCharBuffer const file = target.utf8_str();
    char const* argv[] = {"import", "-window", "root", "-crop", crop.data(), file.data(), nullptr};
    wxExecute(argv, wxEXEC_SYNC);
}
