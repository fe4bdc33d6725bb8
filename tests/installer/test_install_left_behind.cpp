// What a run cut short leaves in Downloads goes at the next start, and only that: the list of
// what a run makes, recorded with each item's identity, against a user's files of the same names.
#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/wait.h>

#include "fault_fixture.h"
#include "installer_left_behind.h"
#include "installer_unzip.h"
#include "platform/file_system_facts.h"

namespace {

using namespace Road;

class LeftBehindList : public WorkerSandbox {
protected:
    void SetUp() override {
        WorkerSandbox::SetUp();
        ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
    }
    void Begin(std::vector<std::string> const& paths) {
        std::vector<LS::Span<char const>> spans;
        for (std::string const& p : paths)
            spans.push_back(Sp(p));
        LeftBehind::Begin({spans.data(), spans.size()});
    }
};

// Made items go (a folder with all in it); what was listed but never made, or made and then
// replaced by the user, stays; so does everything not listed.
TEST_F(LeftBehindList, RemovesOnlyWhatTheRunMade) {
    std::string const download = downloads + "/Strings.zip", folder = downloads + "/Strings";
    std::string const never = downloads + "/Keys.zip", replaced = downloads + "/Presets.zip";
    Begin({download, folder, never, replaced});
    WriteWhole(download, "the download");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    WriteWhole(folder + "/sub/part.bin", "half unpacked");
    WriteWhole(replaced, "the run's");
    for (std::string const& p : {download, folder, replaced})
        LeftBehind::Made(Sp(p));
    ASSERT_TRUE(PathExists(RunListFile(home)));
    // The run is cut short here. Before the next start the user puts files of their own at two
    // of the names.
    WriteWhole(never, "the user's");
    ASSERT_EQ(unlink(replaced.c_str()), 0);
    WriteWhole(replaced, "the user's");
    WriteWhole(downloads + "/notes.txt", "the user's");

    LeftBehind::RemoveLeftovers();
    EXPECT_EQ(ListFolder(downloads), "./Keys.zip ./Presets.zip ./notes.txt ");
    EXPECT_EQ(ReadWhole(never), "the user's");
    EXPECT_EQ(ReadWhole(replaced), "the user's");
    EXPECT_FALSE(PathExists(RunListFile(home)));
    // Once the list is gone, nothing more is removed.
    LeftBehind::RemoveLeftovers();
    EXPECT_EQ(ListFolder(downloads), "./Keys.zip ./Presets.zip ./notes.txt ");
}

// A run cut short after it unpacked an archive: the unpacking folder is the run's too, and goes
// at the next start with the download.
TEST_F(LeftBehindList, AnUnpackingFolderGoesWithItsDownload) {
    std::string const download = downloads + "/Strings.zip", folder = downloads + "/Strings";
    Begin({download, folder});
    WriteWhole(download, MakeZip(dir, "nested"));
    LeftBehind::Made(Sp(download));
    LS::ScopedTempAllocatorUsage scope;
    Component c;
    c.file_name.Append("Strings.zip"_s);
    c.download_path.Append(Sp(download));
    c.extract_path.Append(c.download_path.Text());
    LS::DynamicArray<char> error;
    ASSERT_TRUE(UnpackComponentArchive(c, error)) << Str(error);
    ASSERT_EQ(Str(c.extract_path.Text()), folder);
    // The run is cut short here.
    LeftBehind::RemoveLeftovers();
    EXPECT_EQ(ListFolder(downloads), "");
}

// A run that cleans up after itself leaves no list behind.
TEST_F(LeftBehindList, AFinishedRunLeavesNoList) {
    std::string const download = downloads + "/Strings.zip";
    Begin({download});
    WriteWhole(download, "the download");
    LeftBehind::Made(Sp(download));
    ASSERT_EQ(unlink(download.c_str()), 0); // the run's clean-up
    LeftBehind::End();
    EXPECT_FALSE(PathExists(RunListFile(home)));
    WriteWhole(download, "the user's, later");
    LeftBehind::RemoveLeftovers();
    EXPECT_EQ(ReadWhole(download), "the user's, later");
}

// A list is the run's own text in the user's folder, but it may be cut short or edited later: a
// line is only honoured whole, and only for the item it names exactly, made by the run.
TEST_F(LeftBehindList, AListLineIsHonouredOnlyWholeAndForItsOwnItem) {
    std::string const download = downloads + "/Strings.zip";
    std::string const pid = std::to_string(getpid()); // our own: not another installer at work
    std::string const size = std::to_string(download.size());
    struct Fields {
        std::string made = "1", device, inode, birth, directory = "0", size;
    };
    struct Case {
        char const* what;
        std::function<void(Fields&)> change;
        std::string after_path = "\n";
        bool removed = false;
    } const cases[] = {
        {"whole", [](Fields&) {}, "\n", true},
        {"never made", [](Fields& f) { f.made = "0"; }},
        {"another inode", [](Fields& f) { f.inode += "1"; }},
        {"another birth time", [](Fields& f) { f.birth += "1"; }},
        {"another device", [](Fields& f) { f.device += "1"; }},
        {"a folder, not a file", [](Fields& f) { f.directory = "1"; }},
        {"an empty field", [](Fields& f) { f.directory = ""; }},
        {"a size of more than 20 digits", [&](Fields& f) { f.size = std::string(21, '0') + size; }},
        {"a size far beyond the list", [](Fields& f) { f.size = "4611686018427387904"; }},
        {"more after the path", [](Fields&) {}, "x\n"},
        {"longer than a list can be", [](Fields&) {}, "\n" + std::string(1 << 20, '\n')},
    };
    RunShell("mkdir -p \"$(dirname '" + RunListFile(home) + "')\"");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWhole(download, "the run's");
        Platform::ItemIdentity id;
        ASSERT_TRUE(Platform::IdentityOfItem(download.c_str(), &id));
        Fields f{"1", std::to_string(id.device), std::to_string(id.inode), std::to_string(id.birth_ns), "0",
                 size};
        c.change(f);
        WriteWhole(RunListFile(home), pid + "\n" + f.made + " " + f.device + " " + f.inode + " " + f.birth +
                                          " " + f.directory + " " + f.size + ":" + download + c.after_path);
        LeftBehind::RemoveLeftovers();
        EXPECT_EQ(PathExists(download), !c.removed);
        EXPECT_FALSE(PathExists(RunListFile(home)));
    }
}

// A second installer started while the first still runs leaves the first one's work alone.
TEST_F(LeftBehindList, TheListOfARunningInstallerIsLeftAlone) {
    std::string const download = downloads + "/Strings.zip";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Begin({download});
        WriteWhole(download, "still downloading");
        LeftBehind::Made(Sp(download));
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    LeftBehind::RemoveLeftovers();
    EXPECT_EQ(ReadWhole(download), "still downloading");
    EXPECT_TRUE(PathExists(RunListFile(home)));

    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    LeftBehind::RemoveLeftovers();
    EXPECT_FALSE(PathExists(download));
    EXPECT_FALSE(PathExists(RunListFile(home)));
    close(ready[0]);
    close(ready[1]);
}

// A real run, killed while the library still downloads: the plug-in and presets that had arrived
// stay in Downloads and would block the next run, and the library's partial download stays in the
// temporary folder. At the next start they go; the user's file at the library's name (which the
// run never made) stays, and blocks the run clearly until moved, and so does a temporary file of
// the same kind that the run did not make.
TEST_F(InstallRoad, ARunKilledWhileDownloadingIsCleanedUpAtTheNextStart) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot start threads in a child forked from a threaded process";
#endif
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    Break("Strings Library.zip", [](TestResponse& r) { r.stall_after = r.body.size() / 3; });

    std::fflush(nullptr);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunInstallation(installer, wake_up);
        _exit(0);
    }
    std::string const temporary = dir + "/tmp";
    auto partial_downloads = [&] {
        return RunShell("cd '" + temporary + "' && ls url-download-* 2>/dev/null");
    };
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(PathExists(downloads + "/nimbra.so") && PathExists(downloads + "/Factory Presets.zip")) &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // their arrival is recorded
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    EXPECT_EQ(ListFolder(downloads), "./Factory Presets.zip ./nimbra.so ");
    std::string const partial = partial_downloads();
    EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 1) << partial;
    WriteWhole(downloads + "/Strings Library.zip", "the user's");
    std::string someone_elses = temporary + "/url-download-XXXXXX";
    int const fd = mkstemp(someone_elses.data());
    ASSERT_GE(fd, 0);
    close(fd);

    LeftBehind::RemoveLeftovers();
    EXPECT_EQ(ListFolder(downloads), "./Strings Library.zip ");
    EXPECT_EQ(ReadWhole(downloads + "/Strings Library.zip"), "the user's");
    EXPECT_EQ(partial_downloads(), someone_elses.substr(temporary.size() + 1) + "\n");
    ASSERT_EQ(unlink(someone_elses.c_str()), 0);

    Mend("Strings Library.zip");
    EXPECT_EQ(Install(), WorkerState::Failed);
    EXPECT_TRUE(HasText(ErrorTexts(), "is already in your Downloads folder")) << Joined(ErrorTexts());
    EXPECT_EQ(ReadWhole(downloads + "/Strings Library.zip"), "the user's");
    ASSERT_EQ(unlink((downloads + "/Strings Library.zip").c_str()), 0);
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

// An archive's URL may carry a fragment: the run still unpacks it, so its unpacking folder is on
// the list from the start, for the next start to find if the run is cut short.
TEST_F(InstallRoad, TheListNamesTheUnpackingFolderOfAnArchiveWhoseUrlHasAFragment) {
    StartOurHelper();
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    for (Component& c : g_components)
        if (LS::ToSpan(c.file_name) == "Strings Library.zip"_s) c.url.Append("#part"_s);
    std::string const listed = ":" + downloads + "/Strings Library\n";
    bool seen = false;
    EXPECT_EQ(Install([&](RunView const&) {
                  if (!seen && PathExists(RunListFile(home)))
                      seen = ReadWhole(RunListFile(home)).find(listed) != std::string::npos;
                  return false;
              }),
              WorkerState::Succeeded)
        << Joined(ErrorTexts());
    EXPECT_TRUE(seen);
    ExpectAllInstalled();
    ExpectNothingLeftOrTouched();
}

} // namespace
