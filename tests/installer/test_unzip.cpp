#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/ls_allocators.h"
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
        "python3 " NIMBRA_SOURCE_DIR "/tests/installer/make_test_zip.py " + kind + " '" + path + "'";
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
};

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
        // An archive without entries makes no folder; the helper's answer decides what follows.
        UnpackCase{"empty", true, "", {}, true},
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
        UnpackCase{"missing", false, "Failed to read the zip file \"", {}, false}),
    [](auto const& info) { return std::string(info.param.kind); });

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

// A download larger than memory could hold is refused before it is read (a sparse file here).
TEST(Unzip, ADownloadTooLargeForMemoryIsRefused) {
    std::string const downloads = TestHttps::MakeTestFolder("unzip_huge");
    std::string const archive = downloads + "/Strings.zip";
    std::ofstream(archive).close();
    ASSERT_EQ(truncate(archive.c_str(), off_t(1) << 40), 0);
    LS::ScopedTempAllocatorUsage scope;
    Component component = ArchiveComponent(archive);
    LS::DynamicArray<char> error;
    EXPECT_FALSE(UnpackComponentArchive(component, error));
    EXPECT_EQ(S(error),
              "Failed to read the zip file \"" + archive + "\": it is too large to unpack on this computer.");
    EXPECT_FALSE(Exists(downloads + "/Strings"));
}

} // namespace
