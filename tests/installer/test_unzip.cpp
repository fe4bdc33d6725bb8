#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/ls_allocators.h"
#include "fault_fixture.h"
#include "fixtures/https_test_server.h"
#include "installer_shared_state.h"
#include "installer_unzip.h"

namespace {

std::string S(LS::Span<char const> s) {
    return std::string(s.data(), s.size());
}

bool Exists(std::string const& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void MakeZip(std::string const& kind, std::string const& path) {
    std::string command =
        "python3 " NIMBRA_SOURCE_DIR "/tests/fixtures/make_test_zip.py " + kind + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A component whose archive was downloaded to path, as the installation hands it over.
Component ArchiveComponent(std::string const& path) {
    Component component;
    component.file_name.Append("Strings.zip"_s);
    component.download_path.Append(LS::Span<char const>(path.data(), path.size()));
    component.extract_path.Append(component.download_path.Text());
    return component;
}

TEST(Unzip, ZipTestLooksAtTheLastSegmentsFirstDot) {
    struct Case {
        char const* url;
        bool zip;
    };
    Case const cases[] = {
        {"https://h/files/Strings.zip", true},
        {"https://h/files/Strings.zip?token=a.b/c.d", true},
        {"Strings.zip", true},
        {"https://h/files/Strings.ZIP", false},
        {"https://h/files/Strings.lite.zip", false},
        {"https://h/files/Strings.zipx", false},
        {"https://h/files/Strings", false},
        {"https://h/files.zip/Strings", false},
        {"https://h/files/Strings.zip/", false},
        {"", false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(IsZipArchiveUrl(LS::FromNullTerminated(c.url)), c.zip) << c.url;
}

TEST(Unzip, UnpackingFolderCutsTheFileNameAtItsFirstDot) {
    struct Case {
        char const* download;
        char const* folder;
    };
    Case const cases[] = {
        {"/d/Strings.zip", "/d/Strings"},
        {"/d/Strings.lite.zip", "/d/Strings"},
        {"/d.x/noext", "/d.x/noext"},
        {"/d/x/", "/d/x/"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(S(UnpackingFolderOf(LS::FromNullTerminated(c.download))), c.folder);
}

struct UnpackCase {
    char const* kind;
    bool ok;
    char const* error_start; // the start of the error text, after the display name when it has one
    std::vector<std::pair<char const*, char const*>> files; // written below the folder, with content
    bool folder_set;                                        // extract_path names the folder
    u64 written_at_most = ~0ull;                            // bytes below the folder
};

u64 BytesBelow(std::string const& folder) {
    std::string const command = "find '" + folder + "' -type f -printf '%s\\n' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    u64 total = 0;
    unsigned long long size;
    while (pipe && fscanf(pipe.get(), "%llu", &size) == 1)
        total += size;
    return total;
}

class UnpackTest : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackTest, WritesOnlyInsideItsNewFolder) {
    UnpackCase const& c = GetParam();
    std::string const root = TestHttps::MakeTestFolder("unzip");
    std::string const downloads = root + "/Downloads";
    ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
    std::ofstream(root + "/canary.txt") << "canary";
    std::ofstream(downloads + "/canary.txt") << "canary";
    std::string const archive = downloads + "/Strings.zip";
    if (std::string(c.kind) != "missing") MakeZip(c.kind, archive);

    LS::ScopedTempAllocatorUsage scope;
    Component component = ArchiveComponent(archive);
    LS::DynamicArray<char> error;
    bool const ok = UnpackComponentArchive(component, error);

    EXPECT_EQ(ok, c.ok) << S(error);
    if (!c.ok) {
        EXPECT_EQ(S(error).rfind(c.error_start, 0), 0u) << S(error);
    }
    // Whatever the archive names, a text stays readable.
    EXPECT_LT(error.size(), 1000u) << S(error).substr(0, 2000);
    EXPECT_LE(BytesBelow(downloads + "/Strings"), c.written_at_most);
    if (c.written_at_most == 0) {
        EXPECT_FALSE(Exists(downloads + "/Strings")); // refused before the folder is made
    }
    EXPECT_EQ(S(component.extract_path.Text()), c.folder_set ? downloads + "/Strings" : archive);
    for (auto const& [name, content] : c.files) {
        std::string const path = downloads + "/Strings/" + name;
        EXPECT_TRUE(Exists(path)) << path;
        if (content) {
            EXPECT_EQ(ReadText(path), content) << path;
        }
    }
    // Nothing beside the folder or above it was touched.
    EXPECT_EQ(ReadText(root + "/canary.txt"), "canary");
    EXPECT_EQ(ReadText(downloads + "/canary.txt"), "canary");
    EXPECT_FALSE(Exists(root + "/escape.txt"));
    EXPECT_FALSE(Exists(downloads + "/escape.txt"));
    EXPECT_FALSE(Exists(downloads + "/abs.txt"));
    EXPECT_FALSE(Exists("/abs.txt"));
}

char const k_in_place_of_folder[] = "There is an error with the zip file for Strings. The entry \"";
char const k_not_a_zip[] =
    "There is an error with the zip file for Strings. The installer could not start decompressing the "
    "file: Not a zip archive";
char const k_no_files[] = "There is an error with the zip file for Strings. The installer could not start "
                          "decompressing the file: the archive holds no files.";
char const k_file_and_folder[] =
    "There is an error with the zip file for Strings. The installer could not start decompressing the "
    "file: the archive holds both a file and a folder named \"x/a\".";
char const k_info_error[] =
    "There is an error with the zip file for Strings. The installer failed to extract file "
    "information, index 0: ";

INSTANTIATE_TEST_SUITE_P(
    Archives, UnpackTest,
    ::testing::Values(
        UnpackCase{"nested",
                   true,
                   "",
                   {{"top.txt", "top level\n"}, {"a/empty.txt", ""}, {"d/e.bin", nullptr}},
                   true},
        UnpackCase{"absolute", true, "", {{"abs.txt", "absolute name"}}, true},
        // A link entry is written as a plain file holding the link's text; nothing follows it.
        UnpackCase{"symlink", true, "", {{"link", "../canary.txt"}, {"after_link/x.txt", nullptr}}, true},
        // An archive with nothing to install is refused before anything is made.
        UnpackCase{"empty", false, k_no_files, {}, true, 0},
        UnpackCase{"folders_only", false, k_no_files, {}, true, 0},
        // A file and a folder of one name, either order, the folder named or implied by a name
        // below it: the archive's fault, found before anything is written.
        UnpackCase{"file_then_folder", false, k_file_and_folder, {}, true, 0},
        UnpackCase{"folder_then_file", false, k_file_and_folder, {}, true, 0},
        UnpackCase{"file_then_child", false, k_file_and_folder, {}, true, 0},
        UnpackCase{"child_then_file", false, k_file_and_folder, {}, true, 0},
        UnpackCase{"spelled_apart", false, k_file_and_folder, {}, true, 0},
        UnpackCase{"dotdot",
                   false,
                   "There is an error with the zip file for Strings. The entry \"../escape.txt\"",
                   {{"ok.txt", "fine"}},
                   true},
        UnpackCase{
            "dotdot_middle", false, "There is an error with the zip file for Strings. The entry", {}, true},
        UnpackCase{
            "truncated",
            false,
            "There is an error with the zip file for Strings. The installer could not start decompressing "
            "the file: ",
            {},
            false},
        UnpackCase{
            "crc",
            false,
            "There is an error with the zip file for Strings. The installer failed to extract file data, "
            "index 1: ",
            {{"first.txt", "first entry"}},
            true},
        UnpackCase{"big_claim", false, k_info_error, {}, true},
        // Names that join to the folder itself: an entry named "" would become the library.
        UnpackCase{"empty_name", false, k_in_place_of_folder, {{"ok.txt", "fine"}}, true},
        UnpackCase{"slash_only", false, k_in_place_of_folder, {{"ok.txt", "fine"}}, true},
        UnpackCase{"dot_only", false, k_in_place_of_folder, {{"ok.txt", "fine"}}, true},
        UnpackCase{"duplicate",
                   false,
                   "There is an error with the zip file for Strings. The installer could not start "
                   "decompressing the file: the archive holds the name \"a/same.txt\" twice.",
                   {},
                   true,
                   0},
        UnpackCase{"long_name", false, "Failed to create folder \"", {}, true},
        // No end record fits in fewer than 22 bytes; an empty download is no empty archive.
        UnpackCase{"zero_bytes", false, k_not_a_zip, {}, false},
        UnpackCase{"short", false, k_not_a_zip, {}, false},
        // The bomb that lies: stopped at its claimed size, the part written stays for the clean-up.
        UnpackCase{
            "longer_than_claimed",
            false,
            "There is an error with the zip file for Strings. The installer failed to extract file data, "
            "index 1: Entry holds more data than its header says",
            {{"first.txt", "first entry"}, {"zeros.bin", nullptr}},
            true,
            1024 + 11},
        UnpackCase{"missing", false, "Failed to read the zip file \"", {}, false}),
    [](auto const& info) { return std::string(info.param.kind); });

// Entry names and paths are quoted escaped: none can start a line of its own in the error text or
// turn the text around it.
TEST(Unzip, NamesAndPathsAreQuotedEscaped) {
    std::string const downloads = TestHttps::MakeTestFolder("unzip_escaped");
    struct Case {
        char const* kind; // nullptr: no archive at all
        char const* file;
        std::string error;
    } const cases[] = {
        {"separator_dotdot", "Strings.zip",
         "There is an error with the zip file for Strings. The entry \"a\\u2028b\\n/../../escape.txt\", "
         "index 0, would be written outside its folder."},
        {"separator_twice", "Strings.zip",
         "There is an error with the zip file for Strings. The installer could not start decompressing the "
         "file: the archive holds the name \"x\\u202e\\u2029.txt\" twice."},
        {nullptr, "Str\xe2\x80\xa8ings.zip",
         "Failed to read the zip file \"" + downloads +
             "/Str\\u2028ings.zip\": The file or folder does not "
             "exist."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string const archive = downloads + "/" + c.file;
        if (c.kind) MakeZip(c.kind, archive);
        LS::ScopedTempAllocatorUsage scope;
        Component component = ArchiveComponent(archive);
        LS::DynamicArray<char> error;
        EXPECT_FALSE(UnpackComponentArchive(component, error));
        EXPECT_EQ(S(error).substr(0, c.error.size()), c.error);
        (void)unlink(archive.c_str());
        std::string const folder = downloads + "/Strings";
        std::string const remove = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(remove.c_str()), 0);
    }
}

TEST(Unzip, AFolderThatAlreadyStandsThereIsNeverUsed) {
    std::string const downloads = TestHttps::MakeTestFolder("unzip_existing");
    std::string const archive = downloads + "/Strings.zip";
    MakeZip("nested", archive);
    ASSERT_EQ(mkdir((downloads + "/Strings").c_str(), 0700), 0);
    std::ofstream(downloads + "/Strings/mine.txt") << "the user's";

    LS::ScopedTempAllocatorUsage scope;
    Component component = ArchiveComponent(archive);
    LS::DynamicArray<char> error;
    EXPECT_FALSE(UnpackComponentArchive(component, error));
    EXPECT_EQ(S(error),
              "Cannot unpack Strings: \"" + downloads +
                  "/Strings\" is already in your Downloads folder. Please move or rename it, then try "
                  "again.");
    EXPECT_EQ(S(component.extract_path.Text()), archive); // the clean-up leaves the user's folder alone
    EXPECT_EQ(ReadText(downloads + "/Strings/mine.txt"), "the user's");
    EXPECT_FALSE(Exists(downloads + "/Strings/top.txt"));
}

} // namespace

namespace {

// However large the download, it is not read into memory nor refused for its size: a sparse
// terabyte of zeros is simply no archive.
TEST(Unzip, AHugeDownloadIsNotRefusedForItsSize) {
    std::string const downloads = TestHttps::MakeTestFolder("unzip_huge");
    std::string const archive = downloads + "/Strings.zip";
    std::ofstream(archive).close();
    ASSERT_EQ(truncate(archive.c_str(), off_t(1) << 40), 0);
    LS::ScopedTempAllocatorUsage scope;
    Component component = ArchiveComponent(archive);
    LS::DynamicArray<char> error;
    EXPECT_FALSE(UnpackComponentArchive(component, error));
    EXPECT_EQ(S(error), std::string(k_not_a_zip));
    EXPECT_FALSE(Exists(downloads + "/Strings"));
}

// An archive that could not fit in this process's memory (its address space limited in a child
// process) unpacks all the same: memory does not grow with the archive or the entry.
TEST(Unzip, AnEntryLargerThanMemoryUnpacks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not run under an address-space limit";
#else
    std::string const downloads = TestHttps::MakeTestFolder("unzip_limit");
    std::string const archive = downloads + "/Strings.zip";
    MakeZip("stored_zeros", archive + "' '256");
    u64 const size = 256ull << 20;

    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for this process as it is and 96 MiB more: neither the archive nor its entry fits.
        unsigned long long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%llu", &pages) != 1) _exit(3);
        fclose(statm);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = pages * u64(sysconf(_SC_PAGESIZE)) + (96ull << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        LS::ScopedTempAllocatorUsage scope;
        Component component = ArchiveComponent(archive);
        LS::DynamicArray<char> error;
        bool const ok = UnpackComponentArchive(component, error);
        if (!ok) std::fprintf(stderr, "%.*s\n", int(error.size()), error.data());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), 3) << "the address-space limit could not be set";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat((downloads + "/Strings/zeros.bin").c_str(), &st), 0);
    EXPECT_EQ(u64(st.st_size), size);
#endif
}

// The room the archive needs is checked against its file system before anything is written.
TEST(Unzip, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    std::string why;
    if (!Road::PrivateMounts(why)) GTEST_SKIP() << why;
    std::string const root = TestHttps::MakeTestFolder("unzip_space");
    std::string const downloads = root + "/Downloads";
    Road::ScopedTmpfs small(downloads, 4 << 20);
    if (!small.mounted) GTEST_SKIP() << small.why;
    std::string const archive = downloads + "/Strings.zip";
    // About 40 KiB that unpack to 16 MiB.
    MakeZip("bomb", archive + "' '1");

    LS::ScopedTempAllocatorUsage scope;
    Component component = ArchiveComponent(archive);
    LS::DynamicArray<char> error;
    EXPECT_FALSE(UnpackComponentArchive(component, error));
    EXPECT_EQ(S(error).rfind("There is not enough free space to unpack Strings: it needs 16 MB and only ", 0),
              0u)
        << S(error);
    EXPECT_NE(S(error).find(" is free on the disk of \"" + downloads + "\"."), std::string::npos) << S(error);
    EXPECT_FALSE(Exists(downloads + "/Strings"));
}

} // namespace
