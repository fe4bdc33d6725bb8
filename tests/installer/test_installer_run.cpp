// The installation against a local file server and a scripted helper (or our own helper in a
// sandbox): what the helper is asked, the outcome, and what is left behind.
#include "worker_fixture.h"

#include <map>
#include <thread>

#include "installer_folder_checks.h"
#include "installer_installation.h"
#include "wait_probe.h"

namespace {

using TestHttps::TestRequest;
using TestHttps::TestResponse;

std::string ZipBytes(std::string const& dir, std::string const& kind, std::string const& arg = "") {
    std::string const path = dir + "/made.zip";
    std::string command = "python3 " NIMBRA_SOURCE_DIR "/tests/fixtures/make_test_zip.py " + kind + " '" +
                          path + "'" + (arg.empty() ? "" : " '" + arg + "'");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes = ReadWhole(path);
    std::remove(path.c_str());
    return bytes;
}

// One component together with the server's answer for it. The field order matters, since tests
// fill it by position: {"gone.so", Vst2_64, "", 404} is a selected component whose download
// answers 404.
struct Item {
    std::string file_name;
    ComponentType type;
    std::string body; // what the server sends
    int status = 200;
    bool selected = true;
};

class Installation : public WorkerSandbox {
protected:
    Installer installer;
    std::unique_ptr<FakeHelper> helper;
    std::map<std::string, TestResponse> files; // by request path

    void SetUp() override {
        WorkerSandbox::SetUp();
        SetInstallPaths();
        Serve([this](TestRequest const& request) {
            auto found = files.find(request.target);
            if (found != files.end()) return found->second;
            TestResponse r;
            r.status = 404;
            return r;
        });
    }
    void SetInstallPaths() {
        g_install_paths[usize(ComponentType::Vst2_64)].Emplace(LS::DynamicAbsolutePath::CreateUnchecked(
            "/Library/Audio/Plug-ins/VST"_s, LS::DefaultAllocator()));
        g_install_paths[usize(ComponentType::Library)].Emplace(
            LS::DynamicAbsolutePath::CreateUnchecked("/Library/Nimbra/Libraries"_s, LS::DefaultAllocator()));
        g_install_paths[usize(ComponentType::Presets)].Emplace(
            LS::DynamicAbsolutePath::CreateUnchecked("/Library/Nimbra/Presets"_s, LS::DefaultAllocator()));
    }
    void TearDown() override {
        installer.thread_returned.WaitUntilReturned();
        WorkerSandbox::TearDown();
        helper.reset();
    }
    void UseFakeHelper(std::function<FakeHelper::Answer(std::string const&)> script = nullptr) {
        helper = std::make_unique<FakeHelper>();
        StartFakeHelper();
        if (script) helper->SetScript(std::move(script));
    }
    void AddComponents(std::vector<Item> const& items) {
        for (Item const& item : items) {
            TestResponse r;
            r.status = item.status;
            r.body = item.body;
            std::string path = "/files/";
            for (char ch : item.file_name)
                path += ch == ' ' ? std::string("%20") : std::string(1, ch);
            files[path] = r;
            ::Component c;
            c.url.Append(Sp(server->Url(path)));
            c.file_name.Append(Sp(item.file_name));
            c.type = item.type;
            c.selected = item.selected;
            c.destination = &g_install_paths[usize(item.type)];
            g_components.Append(std::move(c));
        }
    }
    WorkerState Run() {
        installer.state.store(WorkerState::Running);
        RunInstallation(installer, wake_up);
        return installer.state.load(std::memory_order_acquire);
    }
    std::vector<std::string> HelperRequests() { return helper->RequestsWithoutSetHome(); }
    std::string Move(std::string const& from, std::string const& to) {
        return "{\n\t\"move\": {\n\t\t\"from\": \"" + from + "\",\n\t\t\"to\": \"" + to + "\"\n\t}\n}";
    }
};

TEST_F(Installation, DownloadsUnpacksMovesConfiguresAndCleansUp) {
    UseFakeHelper();
    AddComponents(
        {{"nimbra.so", ComponentType::Vst2_64, "plug-in bytes"},
         {"Strings Library.zip", ComponentType::Library, ZipBytes(dir, "library", "Strings Library")},
         {"Presets.zip", ComponentType::Presets, ZipBytes(dir, "nested")},
         {"Other.zip", ComponentType::Library, "never fetched", 200, false}});
    // Paths an earlier run left in an unselected component are neither used nor deleted.
    WriteWhole(home + "/kept.zip", "the user's");
    g_components[3].download_path.Append(Sp(home + "/kept.zip"));

    EXPECT_EQ(Run(), WorkerState::Succeeded);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    // The whole list is compared, so the order is checked too: moves in component order, then one
    // configuration request. The library folder "Strings Library" is named "Strings" there, and
    // the presets do not appear in it.
    std::vector<std::string> const expected = {
        Move(downloads + "/nimbra.so", "/Library/Audio/Plug-ins/VST"),
        Move(downloads + "/Strings Library", "/Library/Nimbra/Libraries"),
        Move(downloads + "/Presets", "/Library/Nimbra/Presets"),
        "{\n\t\"install plugin\": true,\n\t\"install libraries\": [\n\t\t{\n\t\t\t\"name\": "
        "\"Strings\",\n\t\t\t"
        "\"path\": \"/Library/Nimbra/Libraries/Strings Library\"\n\t\t}\n\t]\n}",
    };
    EXPECT_EQ(HelperRequests(), expected);
    EXPECT_EQ(installer.progress.load(), 100.0);
    EXPECT_EQ(ListFolder(downloads), ""); // downloads and unpacked folders are gone
    EXPECT_EQ(ReadWhole(home + "/kept.zip"), "the user's");
    // Three requests for four components: the unselected Other.zip was not fetched.
    EXPECT_EQ(server->Requests().size(), 3u);
    // The unpacking folder is the archive's name without ".zip". The component still holds the
    // path after the folder itself has been deleted.
    EXPECT_EQ(Str(g_components[1].extract_path.Text()), downloads + "/Strings Library");
    LS::ScopedTempAllocatorUsage scope;
    EXPECT_EQ(Str(installer.status.TGet()), "Configuring settings...");
}

struct Failure {
    char const* name;
    std::vector<Item> items;
    char const* failing_request;     // the helper answers "no way" to the request holding this text
    std::vector<std::string> errors; // each error starts with its entry
    size_t moves;                    // move requests the helper sees
};
void PrintTo(Failure const& f, std::ostream* os) {
    *os << f.name;
}

class Failures : public Installation, public ::testing::WithParamInterface<Failure> {};

TEST_P(Failures, StopTheRunAndLeaveNothingInDownloads) {
    Failure const& f = GetParam();
    // A null failing_request becomes an empty text, which find would report in every request; the
    // script therefore tests for empty first. It captures its own copy because the helper lives
    // until TearDown, after this function's locals are gone.
    std::string const failing = f.failing_request ? f.failing_request : "";
    UseFakeHelper([failing](std::string const& request) -> FakeHelper::Answer {
        if (!failing.empty() && request.find(failing) != std::string::npos) return {"no way"};
        return {"success"};
    });
    AddComponents(f.items);
    EXPECT_EQ(Run(), WorkerState::Failed);
    std::vector<std::string> const errors = ErrorTexts();
    // Must be an ASSERT: the loop below indexes both lists with the same i.
    ASSERT_EQ(errors.size(), f.errors.size()) << (errors.empty() ? "" : errors[0]);
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i].rfind(f.errors[i], 0), 0u) << errors[i];
    size_t moves = 0;
    for (std::string const& r : HelperRequests())
        moves += r.find("\"move\"") != std::string::npos;
    EXPECT_EQ(moves, f.moves);
    EXPECT_EQ(ListFolder(downloads), "");
}

std::vector<Item> ThreePlugins() {
    return {{"a.so", ComponentType::Vst2_64, "a"},
            {"b.so", ComponentType::Vst2_64, "b"},
            {"c.so", ComponentType::Vst2_64, "c"}};
}

INSTANTIATE_TEST_SUITE_P(
    Run, Failures,
    ::testing::Values(
        Failure{"second_move_refused",
                ThreePlugins(),
                "b.so",
                {"Failed to install file to /Library/Audio/Plug-ins/VST/b.so for reason: no way"},
                2},
        Failure{"configuration_refused", ThreePlugins(), "install plugin", {"no way"}, 3},
        Failure{"one_download_missing",
                {{"a.so", ComponentType::Vst2_64, "a"}, {"gone.so", ComponentType::Vst2_64, "", 404}},
                nullptr,
                {"Failed to download files: HTTP status 404."},
                0},
        // A failed download fails the run before anything is unpacked or moved.
        Failure{"archive_download_fails",
                {{"Strings Library.zip", ComponentType::Library, "", 500}},
                nullptr,
                {"Failed to download files: HTTP status 500."},
                0},
        Failure{"damaged_archive",
                {{"Strings Library.zip", ComponentType::Library, "not a zip at all"}},
                nullptr,
                {"There is an error with the zip file for Strings Library. The installer could not start "
                 "decompressing the file: "},
                0}),
    [](auto const& info) { return std::string(info.param.name); });

// The helper's texts and the folders are quoted escaped: a separator in them cannot start a line of
// its own in the error text.
TEST_F(Installation, HelperTextsAndFoldersAreQuotedEscaped) {
    UseFakeHelper([](std::string const& request) -> FakeHelper::Answer {
        if (request.find("\"move\"") != std::string::npos) return {"\"x\xe2\x80\xa8y\" already exists"};
        return {"success"};
    });
    AddComponents({{"a.so", ComponentType::Vst2_64, "a"}});
    g_install_paths[usize(ComponentType::Vst2_64)].Emplace(LS::DynamicAbsolutePath::CreateUnchecked(
        "/Library/Audio/Plug-ins/V\xe2\x80\xa9ST"_s, LS::DefaultAllocator()));
    EXPECT_EQ(Run(), WorkerState::Failed);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"Failed to install file to /Library/Audio/Plug-ins/V\\u2029ST/a.so "
                                       "for reason: \"x\\u2028y\" already exists"});

    // A Downloads folder whose path holds a separator, where the download and the unpacking folder
    // are already taken.
    std::string const fetched = home + "/Down\xe2\x80\xa8loads";
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    WriteWhole(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + fetched + "\"\n");
    ASSERT_EQ(mkdir(fetched.c_str(), 0700), 0);
    std::string const shown = home + "/Down\\u2028loads";
    struct Case {
        char const* existing;
        std::string error;
    } const cases[] = {
        {"Strings Library.zip", "Cannot download Strings Library: \"" + shown +
                                    "/Strings Library.zip\" is already in "
                                    "your Downloads folder."},
        {"Strings Library", "Cannot unpack Strings Library: \"" + shown +
                                "/Strings Library\" is already in your "
                                "Downloads folder."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.existing);
        ResetSharedState();
        SetInstallPaths();
        WriteWhole(fetched + "/" + c.existing, "the user's");
        AddComponents(
            {{"Strings Library.zip", ComponentType::Library, ZipBytes(dir, "library", "Strings Library")}});
        EXPECT_EQ(Run(), WorkerState::Failed);
        std::vector<std::string> const errors = ErrorTexts();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].substr(0, c.error.size()), c.error);
        (void)unlink((fetched + "/" + c.existing).c_str());
    }
}

// What stood in the Downloads folder before the run is never replaced, used or deleted.
TEST_F(Installation, TheUsersFilesInDownloadsAreNeverTouched) {
    UseFakeHelper();
    ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
    enum class Kind { File, Folder, DanglingLink };
    struct Case {
        char const* existing;
        Kind kind;
        char const* error_start;
    };
    Case const cases[] = {
        {"Strings Library.zip", Kind::File, "Cannot download Strings Library: "},
        {"Strings Library", Kind::Folder, "Cannot unpack Strings Library: "},
        {"Strings Library.zip", Kind::DanglingLink, "Cannot download Strings Library: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.existing);
        ResetSharedState();
        SetInstallPaths();
        std::string const path = downloads + "/" + c.existing;
        std::string const nowhere = dir + "/nowhere";
        switch (c.kind) {
        case Kind::File:
            WriteWhole(path, "the user's");
            break;
        case Kind::Folder:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            WriteWhole(path + "/mine.txt", "the user's");
            break;
        case Kind::DanglingLink:
            ASSERT_EQ(symlink(nowhere.c_str(), path.c_str()), 0);
            break;
        }
        AddComponents(
            {{"Strings Library.zip", ComponentType::Library, ZipBytes(dir, "library", "Strings Library")}});
        size_t const fetched = server->Requests().size();
        EXPECT_EQ(Run(), WorkerState::Failed);
        std::vector<std::string> const errors = ErrorTexts();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error_start, 0), 0u) << errors[0];
        EXPECT_EQ(server->Requests().size(), fetched) << "refused before anything is downloaded";
        EXPECT_TRUE(HelperRequests().empty());
        if (c.kind == Kind::DanglingLink) {
            char target[256] = {};
            EXPECT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(std::string(target), nowhere);
        } else {
            EXPECT_EQ(ReadWhole(c.kind == Kind::Folder ? path + "/mine.txt" : path), "the user's");
        }
        (void)!system(("rm -rf '" + path + "'").c_str());
    }
}

// A stop keeps the later components from being reached: what their paths still name from an
// earlier run (since taken by the user's own) is not deleted with this run's downloads.
TEST_F(Installation, AStopLeavesWhatAnEarlierRunsPathsNameNow) {
    UseFakeHelper([](std::string const& request) -> FakeHelper::Answer {
        if (request.find("a.so") != std::string::npos) return {"no way"};
        return {"success"};
    });
    AddComponents(
        {{"a.so", ComponentType::Vst2_64, "a"},
         {"Strings Library.zip", ComponentType::Library, ZipBytes(dir, "library", "Strings Library")}});
    std::string const earlier = home + "/Strings Library";
    ASSERT_EQ(mkdir(earlier.c_str(), 0700), 0);
    WriteWhole(earlier + "/mine.txt", "the user's");
    g_components[1].extract_path.Append(Sp(earlier));
    EXPECT_EQ(Run(), WorkerState::Failed);
    EXPECT_EQ(ReadWhole(earlier + "/mine.txt"), "the user's");
    EXPECT_EQ(ListFolder(downloads), "");
}

TEST_F(Installation, DownloadsFolderThatIsAFileFailsAtOnce) {
    UseFakeHelper();
    WriteWhole(downloads, "not a folder");
    AddComponents({{"a.so", ComponentType::Vst2_64, "a"}});
    EXPECT_EQ(Run(), WorkerState::Failed);
    std::vector<std::string> const errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Failed to gain access to your Downloads folder: ", 0), 0u) << errors[0];
    EXPECT_EQ(ReadWhole(downloads), "not a folder");
    // The folder is checked before any download starts, so the server is not even asked.
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(Installation, OnlyPresetsSendNoConfiguration) {
    UseFakeHelper();
    AddComponents({{"P.zip", ComponentType::Presets, ZipBytes(dir, "nested")}});
    EXPECT_EQ(Run(), WorkerState::Succeeded);
    // One move and nothing after it: without a plug-in or a library there is no "install plugin"
    // request.
    EXPECT_EQ(HelperRequests(), std::vector<std::string>{Move(downloads + "/P", "/Library/Nimbra/Presets")});
}

// A cancel while the downloads run ends the run; nothing is moved and nothing is left behind.
TEST_F(Installation, CancelDuringASlowDownload) {
    UseFakeHelper();
    AddComponents({{"slow.so", ComponentType::Vst2_64, std::string(200000, 'x')}});
    // Set after AddComponents, which replaces the whole entry. 200000 bytes in pieces of 1000, 20
    // ms apart, take about 4 s, which leaves ample time to cancel after the first progress.
    files["/files/slow.so"].trickle_bytes = 1000;
    files["/files/slow.so"].trickle_delay_ms = 20;
    // Unlike Run, this works on a thread of its own, so the test can press cancel meanwhile. The
    // loop below waits at most 500 times 10 ms, or 5 s, for the first progress.
    StartInstallation(installer, wake_up);
    for (int i = 0; i < 500 && installer.progress.load() == 0.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    installer.cancel.store(true);
    // The state, the errors and the folder are read only once the thread has returned, when its
    // clean-up is over.
    installer.thread_returned.WaitUntilReturned();
    EXPECT_EQ(installer.state.load(), WorkerState::Failed);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Installation was cancelled"});
    EXPECT_TRUE(HelperRequests().empty());
    EXPECT_EQ(ListFolder(downloads), "");
}

// One run at a time: a start while a run is going does nothing, and a start after a run has
// published its end waits for its thread, whose clean-up still works on the same paths.
TEST_F(Installation, StartRunsOneRunAtATime) {
    UseFakeHelper();
    AddComponents({{"a.so", ComponentType::Vst2_64, "a"}});
    StartInstallation(installer, wake_up);
    StartInstallation(installer, wake_up); // still running: nothing happens
    installer.thread_returned.WaitUntilReturned();
    EXPECT_EQ(installer.state.load(), WorkerState::Succeeded);
    EXPECT_EQ(server->Requests().size(), 1u);

    ExpectToWaitForTheThread(installer.thread_returned, [&] { StartInstallation(installer, wake_up); });
    installer.thread_returned.WaitUntilReturned();
    EXPECT_EQ(installer.state.load(), WorkerState::Succeeded);
    EXPECT_EQ(server->Requests().size(), 2u);
}

// A folder whose creation failed is asked for again by the next run (a Retry), before anything
// is downloaded; once created it is not asked for again.
TEST_F(Installation, AFolderNotYetCreatedIsCreatedBeforeTheDownloads) {
    std::atomic<bool> refuse{true};
    UseFakeHelper([&refuse](std::string const& request) -> FakeHelper::Answer {
        if (request.find("\"create directory\"") != std::string::npos && refuse.load()) return {"Read-only"};
        return {"success"};
    });
    AddComponents({{"nimbra.so", ComponentType::Vst2_64, "plug-in bytes"}});
    std::string const create = "{\n\t\"create directory\": \"/Library/Audio/Plug-ins/VST\"\n}";
    struct Case {
        bool refused;
        WorkerState state;
        std::vector<std::string> requests; // this run's
    };
    MarkInstallFolderUncreated(ComponentType::Vst2_64);
    for (Case const& c : {Case{true, WorkerState::Failed, {create}},
                          Case{false,
                               WorkerState::Succeeded,
                               {create, Move(downloads + "/nimbra.so", "/Library/Audio/Plug-ins/VST"),
                                "{\n\t\"install plugin\": true,\n\t\"install libraries\": []\n}"}},
                          Case{false,
                               WorkerState::Succeeded,
                               {Move(downloads + "/nimbra.so", "/Library/Audio/Plug-ins/VST"),
                                "{\n\t\"install plugin\": true,\n\t\"install libraries\": []\n}"}}}) {
        refuse.store(c.refused);
        size_t const before = HelperRequests().size();
        size_t const fetched = server->Requests().size();
        EXPECT_EQ(Run(), c.state);
        std::vector<std::string> requests = HelperRequests();
        requests.erase(requests.begin(), requests.begin() + long(before));
        EXPECT_EQ(requests, c.requests);
        if (c.refused) {
            EXPECT_EQ(ErrorTexts(),
                      std::vector<std::string>{"Failed to create the folder "
                                               "\"/Library/Audio/Plug-ins/VST\", for the component "
                                               "\"nimbra\", for reason: Read-only."});
            EXPECT_EQ(server->Requests().size(), fetched) << "nothing is downloaded";
        }
        g_errors.Clear();
    }
}

// A helper that holds a "move" or "install" answer back: the wait has no time limit, and a
// cancel ends it. The connection is then dropped and the run ends cancelled, leaving the user's
// files as they were.
TEST_F(Installation, CancelWhileTheHelperHoldsItsAnswerBack) {
    struct Case {
        char const* held;        // the request the helper answers late
        std::chrono::seconds by; // how late
        bool cancel;
        WorkerState state;
        std::vector<std::string> errors;
    };
    std::vector<Case> const cases = {
        {"\"move\"", std::chrono::seconds(3), false, WorkerState::Succeeded, {}},
        {"\"move\"", std::chrono::seconds(120), true, WorkerState::Failed, {"Installation was cancelled"}},
        {"\"install plugin\"",
         std::chrono::seconds(120),
         true,
         WorkerState::Failed,
         {"Installation was cancelled"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.held) + (c.cancel ? " cancelled" : " waited for"));
        ResetSharedState();
        SetInstallPaths();
        ElevatedPermissions::Testing::Reset();
        std::string const held = c.held;
        std::atomic<bool> holding{false};
        auto const by = c.by;
        UseFakeHelper([&holding, held, by](std::string const& request) -> FakeHelper::Answer {
            if (request.find(held) == std::string::npos) return {"success"};
            holding.store(true);
            return {"success", by};
        });
        ASSERT_EQ(mkdir(downloads.c_str(), 0700) == 0 || errno == EEXIST, true);
        WriteWhole(downloads + "/mine.txt", "the user's");
        AddComponents({{"nimbra.so", ComponentType::Vst2_64, "plug-in bytes"}});
        installer.state.store(WorkerState::Idle);
        StartInstallation(installer, wake_up);
        if (c.cancel) {
            while (!holding.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            installer.cancel.store(true);
        }
        installer.thread_returned.WaitUntilReturned();
        EXPECT_EQ(installer.state.load(), c.state);
        EXPECT_EQ(ErrorTexts(), c.errors);
        EXPECT_EQ(ElevatedPermissions::ConnectionLost(), c.cancel) << "a cancelled wait drops the connection";
        EXPECT_EQ(ListFolder(downloads), "./mine.txt ");
        EXPECT_EQ(ReadWhole(downloads + "/mine.txt"), "the user's");
        helper.reset();
    }
}

// A server that stops sending: the download line's rate falls to 0 as the rate samples come in
// without bytes, instead of keeping the last rate until the idle time-out.
TEST_F(Installation, AStalledDownloadShowsItsRateFalling) {
    UseFakeHelper();
    AddComponents({{"stalls.so", ComponentType::Vst2_64, std::string(4 << 20, 'x')}});
    files["/files/stalls.so"].trickle_bytes = 20000;
    files["/files/stalls.so"].trickle_delay_ms = 20;
    files["/files/stalls.so"].stall_after = 1500000;
    auto status = [this] {
        LS::ScopedTempAllocatorUsage scope;
        return Str(installer.status.TGet());
    };
    auto wait_for = [&](auto done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    StartInstallation(installer, wake_up);
    EXPECT_TRUE(wait_for([&] {
        std::string const s = status();
        return s.rfind("Downloading files... ", 0) == 0 && s.find("(0.0MB/s)") == std::string::npos;
    })) << "a rate while bytes come: "
        << status();
    EXPECT_TRUE(wait_for([&] { return status().find("(0.0MB/s)") != std::string::npos; }))
        << "the stall shows: " << status();
    EXPECT_EQ(status(), "Downloading files... 1MB/4MB (0.0MB/s)");
    EXPECT_EQ(installer.state.load(), WorkerState::Running);
    installer.cancel.store(true);
    installer.thread_returned.WaitUntilReturned();
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Installation was cancelled"});
}

// Our own helper in a sandbox root: the files end in its install folders.
TEST_F(Installation, WithOurHelperTheFilesArriveInPlace) {
    StartOurHelper();
    // Replaced before AddComponents, with a full path below helper_root. The plug-in path stays as
    // SetInstallPaths left it, yet its file is also looked for below helper_root.
    g_install_paths[usize(ComponentType::Library)].Emplace(LS::DynamicAbsolutePath::CreateUnchecked(
        Sp(helper_root + "/Library/Application Support/Larkspindle/Nimbra/Libraries"),
        LS::DefaultAllocator()));
    // Both destination folders are made through the helper before the run, as the sandbox root may
    // not have them.
    for (auto type : {ComponentType::Vst2_64, ComponentType::Library}) {
        auto failed = ElevatedPermissions::CreateDirectory(*g_install_paths[usize(type)]);
        ASSERT_FALSE(failed.has_value) << Str(failed.value);
    }
    AddComponents(
        {{"nimbra.so", ComponentType::Vst2_64, "plug-in bytes"},
         {"Strings Library.zip", ComponentType::Library, ZipBytes(dir, "library", "Strings Library")}});
    EXPECT_EQ(Run(), WorkerState::Succeeded) << (ErrorTexts().empty() ? "" : ErrorTexts()[0]);
    EXPECT_EQ(ReadWhole(helper_root + "/Library/Audio/Plug-ins/VST/nimbra.so"), "plug-in bytes");
    std::string const library =
        helper_root + "/Library/Application Support/Larkspindle/Nimbra/Libraries/Strings Library";
    EXPECT_EQ(ReadWhole(library + "/a.ndata"), "library data a");
    // Compared inside EXPECT_TRUE so that a failure does not print 5000 letters.
    EXPECT_TRUE(ReadWhole(library + "/sub/b.ndata") == std::string(5000, 'b'));
    EXPECT_EQ(ListFolder(downloads), "");
}

} // namespace
