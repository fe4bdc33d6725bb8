// The whole road broken on purpose: the server, the helper, the disk and the user in the way of
// one installation. Every run must end with a clear outcome, leave Downloads empty and touch
// nothing outside the sandbox, and a Retry once the fault is gone must install everything.
#include "fault_fixture.h"

#include "platform/build_variant.h"

namespace {

using namespace Road;

// ---- The server in the way of the downloads -------------------------------------------------

struct DownloadFault {
    char const* name;
    char const* file_name;
    std::function<void(TestResponse&)> change;
    char const* error_part; // in the "Failed to download files: " text
};

void PrintTo(DownloadFault const& f, std::ostream* os) {
    *os << f.name;
}

class DownloadFaults : public InstallRoad, public ::testing::WithParamInterface<DownloadFault> {};

TEST_P(DownloadFaults, FailTheRunAndARetryInstalls) {
    DownloadFault const& f = GetParam();
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ASSERT_EQ(g_components.size(), 3u);
    Break(f.file_name, f.change);

    EXPECT_EQ(Install(), WorkerState::Failed);
    std::vector<std::string> const errors = ErrorTexts();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("Failed to download files: ", 0), 0u) << Joined(errors);
    EXPECT_TRUE(HasText(errors, f.error_part)) << Joined(errors);
    // A failed batch installs nothing, not even the files that did arrive.
    EXPECT_EQ(Installed(), "");
    ExpectNothingLeftOrTouched();

    Mend(f.file_name);
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

INSTANTIATE_TEST_SUITE_P(
    Server, DownloadFaults,
    ::testing::Values(DownloadFault{"connection_dropped_mid_download", "Strings Library.zip",
                                    [](TestResponse& r) {
                                        r.chunked = true;
                                        r.drop_after = r.body.size() / 2;
                                    },
                                    "The network connection was lost."},
                      DownloadFault{"status_500_for_one_file", "nimbra.so",
                                    [](TestResponse& r) { r.status = 500; }, "HTTP status 500."},
                      DownloadFault{"stalls_until_the_idle_time_out", "Factory Presets.zip",
                                    [](TestResponse& r) { r.stall_after = r.body.size() / 3; },
                                    "The request timed out."},
                      DownloadFault{"fewer_bytes_than_its_content_length", "Strings Library.zip",
                                    [](TestResponse& r) { r.drop_after = r.body.size() - 1000; },
                                    "The network connection was lost."}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- The helper in the way of the install --------------------------------------------------

// The helper dies with a move under way (stopped before it could answer, then killed): the run
// fails and cleans up. The client keeps the connection's error for the rest of the process, so a
// Retry in the same process fails again, at once and clearly; once the installer is started
// again (a new helper), the Retry installs everything.
TEST_F(InstallRoad, HelperKilledDuringAMove) {
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    i64 const helper_pid = Platform::xpc_connection_get_pid(ElevatedPermissions::g_xpc->connection);
    ASSERT_GT(helper_pid, 0);

    bool killed = false;
    EXPECT_EQ(Install([&](RunView const& run) {
                  std::string const& status = run.status;
                  if (status.rfind("Downloading", 0) == 0 && !killed) {
                      // Frozen while the downloads run, so that the move reaches a helper that
                      // cannot answer it.
                      kill(pid_t(helper_pid), SIGSTOP);
                  }
                  if (status == "Installing files..." && !killed) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      kill(pid_t(helper_pid), SIGKILL);
                      killed = true;
                  }
                  return false;
              }),
              WorkerState::Failed);
    if (!killed) kill(pid_t(helper_pid), SIGKILL); // never leave a stopped helper behind
    ASSERT_TRUE(killed);
    std::vector<std::string> errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0].rfind("Failed to install file to ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("\nError code: NB-"), std::string::npos) << errors[0];
    EXPECT_EQ(Installed(), "");
    ExpectNothingLeftOrTouched();

    EXPECT_EQ(Install(), WorkerState::Failed);
    errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_NE(errors[0].find("\nError code: NB-"), std::string::npos) << errors[0];
    ExpectNothingLeftOrTouched();

    ElevatedPermissions::Testing::Reset();
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

// The helper moves everything but then answers the final "install" with an error text: that
// text alone is the run's error, and the downloads are still cleaned up.
TEST_F(InstallRoad, HelperAnswersAnErrorTextToInstall) {
    std::atomic<bool> refuse{true};
    StartScriptedHelper([&refuse](std::string const& request) -> FakeHelper::Answer {
        if (request.find("\"library location\"") != std::string::npos) return {"/Library/Nimbra/Libraries"};
        if (request.find("\"presets location\"") != std::string::npos) return {"/Library/Nimbra/Presets"};
        if (request.find("\"should install\"") != std::string::npos) return {"Yes"};
        if (request.find("\"install plugin\"") != std::string::npos && refuse.load())
            return {"The installation record could not be written: the disk is full."};
        return {"success"};
    });
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());

    EXPECT_EQ(Install(), WorkerState::Failed);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"The installation record could not be written: the disk is full."});
    ExpectNothingLeftOrTouched();

    refuse.store(false);
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    EXPECT_TRUE(ErrorTexts().empty());
    ExpectNothingLeftOrTouched();
    int moves = 0, installs = 0;
    for (std::string const& r : fake->Requests()) {
        moves += r.find("\"move\"") != std::string::npos;
        installs += r.find("\"install plugin\": true") != std::string::npos;
    }
    EXPECT_EQ(moves, 6);
    EXPECT_EQ(installs, 2);
}

// ---- The disk in the way -------------------------------------------------------------------

// Downloads is a small file system: too small for the library archive, or for what it unpacks.
// Filled while downloading, nothing is installed and a Retry with room installs everything.
// Too small for what the library unpacks to, the unpacking is refused before it writes, the
// plug-in before it stays installed (a stop keeps what was moved before it); the Retry installs
// everything all the same.
struct FullDisk {
    char const* name;
    size_t size;
    char const* first_error;
    char const* error_part;
    char const* installed;
};

void PrintTo(FullDisk const& f, std::ostream* os) {
    *os << f.name;
}

class DownloadsFillsUp : public InstallRoad, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(DownloadsFillsUp, NothingHalfWrittenStays) {
    FullDisk const& c = GetParam();
    // The helper must share the mounts: start it in the private namespace.
    std::string why;
    if (!PrivateMounts(why)) GTEST_SKIP() << why;
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    {
        ScopedTmpfs small(downloads, c.size);
        ASSERT_TRUE(small.mounted) << small.why;
        EXPECT_EQ(Install(), WorkerState::Failed);
        std::vector<std::string> const errors = ErrorTexts();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].rfind(c.first_error, 0), 0u) << Joined(errors);
        EXPECT_TRUE(HasText(errors, c.error_part)) << Joined(errors);
        EXPECT_EQ(Installed(), c.installed);
        ExpectNothingLeftOrTouched();
        EXPECT_LT(small.UsedBytes(), 64u << 10);
    }
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DownloadsFillsUp,
    ::testing::Values(FullDisk{"while_downloading", 512 << 10,
                               "Failed to download files: ", "No space left on device", ""},
                      FullDisk{"before_unpacking", 1536 << 10,
                               "There is not enough free space to unpack Strings Library: it "
                               "needs ",
                               " is free on the disk of \"", "./Audio/Plug-ins/VST/nimbra.so "}),
    [](auto const& info) { return std::string(info.param.name); });

// A run that stopped after its first move (here: the library archive is damaged) leaves the
// plug-in installed; the Retry replaces what the helper itself placed and installs the rest.
TEST_F(InstallRoad, RetryAfterARunThatStoppedPartWay) {
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    Break("Strings Library.zip", [](TestResponse& r) { r.body.resize(r.body.size() / 2); });
    EXPECT_EQ(Install(), WorkerState::Failed);
    EXPECT_EQ(Installed(), "./Audio/Plug-ins/VST/nimbra.so ");

    Mend("Strings Library.zip");
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

// ---- The user in the way: Cancel ------------------------------------------------------------

enum class Heeded {
    AtOnce,        // pressed while downloads are pending: nothing is installed
    BeforeTheEnd,  // pressed while installing: before the next request to the helper, or during it
    UnlessTooLate, // pressed while configuring: the last answer may have come already
};

struct CancelMoment {
    char const* name;
    Moment when;
    Heeded heeded;
    bool library_stalls = false; // the library sends a third, then nothing (until the idle time-out)
};

void PrintTo(CancelMoment const& m, std::ostream* os) {
    *os << m.name;
}

class Cancel : public InstallRoad, public ::testing::WithParamInterface<CancelMoment> {};

bool AtProgress(RunView const& run, double percent) {
    return run.progress >= percent && run.status.rfind("Downloading", 0) == 0;
}

TEST_P(Cancel, EndsTheRunCleanlyOrIsTooLate) {
    CancelMoment const& m = GetParam();
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    // Slow enough that every moment comes while the run goes on: about 2 s for the library.
    Break("Strings Library.zip", [&m](TestResponse& r) {
        r.trickle_bytes = 24 << 10;
        r.trickle_delay_ms = 40;
        if (m.library_stalls) r.stall_after = r.body.size() / 3;
    });
    Break("nimbra.so", [](TestResponse& r) {
        r.trickle_bytes = 32 << 10;
        r.trickle_delay_ms = 20;
    });

    WorkerState const state = Install(m.when);
    if (m.heeded == Heeded::UnlessTooLate && state == WorkerState::Succeeded) {
        ExpectAllInstalled();
        ExpectNothingLeftOrTouched();
        return;
    }
    EXPECT_EQ(state, WorkerState::Failed);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Installation was cancelled"});
    if (m.heeded == Heeded::AtOnce) {
        EXPECT_EQ(Installed(), "");
    }
    ExpectNothingLeftOrTouched();
    Mend("Strings Library.zip");
    Mend("nimbra.so");
    if (ElevatedPermissions::ConnectionLost()) {
        // Cancelled while the helper worked: the connection is gone, and the user starts the
        // installer again. The helper wrote down what it moved, so the new run may replace it.
        EXPECT_NE(m.heeded, Heeded::AtOnce);
        ElevatedPermissions::Testing::Reset();
        // The last helper takes its socket with it when it has gone.
        char socket[108];
        ASSERT_TRUE(Platform::XpcServiceSocketPath(Platform::k_bundled_helper_label, socket, sizeof socket));
        for (int i = 0; i < 1000 && PathExists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(PathExists(socket)) << "the cancelled helper did not end";
        StartOurHelper();
    }
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Cancel,
    ::testing::Values(
        CancelMoment{"at_once", [](RunView const&) { return true; }, Heeded::AtOnce},
        CancelMoment{"while_preparing", [](RunView const& run) { return run.status == "Preparing..."; },
                     Heeded::AtOnce},
        CancelMoment{"at_the_first_progress_report",
                     [](RunView const& run) { return run.status.rfind("Downloading", 0) == 0; },
                     Heeded::AtOnce},
        CancelMoment{"at_10_percent", [](RunView const& run) { return AtProgress(run, 10); }, Heeded::AtOnce},
        CancelMoment{"at_30_percent", [](RunView const& run) { return AtProgress(run, 30); }, Heeded::AtOnce},
        CancelMoment{"at_50_percent", [](RunView const& run) { return AtProgress(run, 50); }, Heeded::AtOnce},
        CancelMoment{"at_70_percent", [](RunView const& run) { return AtProgress(run, 70); }, Heeded::AtOnce},
        CancelMoment{"when_the_plug_in_has_arrived",
                     [](RunView const& run) { return PathExists(run.downloads + "/nimbra.so"); },
                     Heeded::AtOnce},
        // Only the stalled library is left: the cancel ends it at once, with no time-out error.
        CancelMoment{"while_the_last_download_stalls",
                     [](RunView const& run) {
                         return PathExists(run.downloads + "/nimbra.so") &&
                                PathExists(run.downloads + "/Factory Presets.zip");
                     },
                     Heeded::AtOnce, true},
        // After the downloads a cancel is heeded up to the last request to the helper.
        CancelMoment{"while_installing",
                     [](RunView const& run) { return run.status == "Installing files..."; },
                     Heeded::BeforeTheEnd},
        CancelMoment{"while_configuring",
                     [](RunView const& run) { return run.status == "Configuring settings..."; },
                     Heeded::UnlessTooLate}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- The session in the way: where the helper's socket goes ---------------------------------

// A session without a runtime folder, with a deep data folder (as below a 60-byte home), with a
// long runtime folder, or with one that does not exist yet: the helper's socket goes where the
// product puts it, and the whole road installs everything.
TEST_F(InstallRoad, TheWholeRoadFromAnyRuntimeFolder) {
    auto const padded = [](std::string path, size_t length, char fill) {
        path += "/";
        path.resize(std::max(path.size(), length), fill);
        return path;
    };
    struct Row {
        char const* name;
        std::string data;    // XDG_DATA_HOME, unset when empty
        std::string runtime; // XDG_RUNTIME_DIR, unset when empty
        bool runtime_exists;
    } const rows[] = {
        {"no runtime folder", "", "", false},
        {"no runtime folder, the data folder of a 60-byte home", padded(dir, 60, 'h') + "/.local/share", "",
         false},
        {"a runtime folder of 80 bytes", "", padded(dir, 80, 'r'), true},
        {"a runtime folder that does not exist yet", "", dir + "/gone/run/user", false},
    };
    auto const set = [](char const* name, std::string const& value) {
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    };
    char const* saved_runtime = getenv("XDG_RUNTIME_DIR");
    std::string const kept_runtime = saved_runtime ? saved_runtime : "";
    char const* saved_data = getenv("XDG_DATA_HOME");
    std::string const kept_data = saved_data ? saved_data : "";
    for (Row const& r : rows) {
        SCOPED_TRACE(r.name);
        set("XDG_DATA_HOME", r.data);
        set("XDG_RUNTIME_DIR", r.runtime);
        if (r.runtime_exists) {
            ASSERT_EQ(mkdir(r.runtime.c_str(), 0700), 0);
        }
        std::string const data = r.data.empty() ? home + "/.local/share" : r.data;
        std::string const folder = (r.runtime.empty() ? data + "/larkspindle-sandbox/run" : r.runtime) + "/" +
                                   Platform::k_bundled_helper_label;
        // The system build's folder is below /run: it is named for it here.
        Platform::SetXpcServiceDirectory(Platform::IsSandboxBuild() ? nullptr : folder.c_str());
        char socket[4096];
        ASSERT_TRUE(Platform::XpcServiceSocketPath(Platform::k_bundled_helper_label, socket, sizeof socket));
        EXPECT_EQ(std::string(socket), folder + "/" + Platform::k_xpc_socket_name);

        // A fresh sandbox each time, so that every component is offered, and its folders made.
        RunShell("rm -rf '" + helper_root + "' && mkdir -m 700 '" + helper_root + "'");
        ResetSharedState();
        ASSERT_NO_FATAL_FAILURE(StartOurHelper());
        ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
        EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
        ExpectAllInstalled();
        ExpectNothingLeftOrTouched();

        ElevatedPermissions::Testing::Reset();
        for (int i = 0; i < 1000 && PathExists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(PathExists(socket)) << "the helper did not end with its client";
    }
    set("XDG_RUNTIME_DIR", kept_runtime);
    set("XDG_DATA_HOME", kept_data);
}

} // namespace
