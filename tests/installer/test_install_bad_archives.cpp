// Hostile library archives served by the download-link server, through the whole road: each is
// refused with a clear error or unpacked harmlessly, nothing is written outside its unpacking
// folder, nothing but plain files reaches the install folder, and a Retry with a sound archive
// installs the library.
#include "fault_fixture.h"

namespace {

using namespace Road;

struct Hostile {
    char const* kind;
    char const* args;
    size_t downloads_size;      // a tmpfs of this size as Downloads; 0 for none
    char const* error;          // the start of the error text; null when the archive installs
    char const* error_part;     // also in the error text
    char const* installed_file; // below the library folder, when it installs
};

void PrintTo(Hostile const& h, std::ostream* os) {
    *os << h.kind;
}

class HostileArchives : public InstallRoad, public ::testing::WithParamInterface<Hostile> {};

char const k_libraries[] = "./Application Support/Larkspindle/Nimbra/Libraries/";

TEST_P(HostileArchives, AreRefusedOrHarmless) {
    Hostile const& h = GetParam();
    std::unique_ptr<ScopedTmpfs> small;
    if (h.downloads_size) {
        std::string why;
        if (!PrivateMounts(why)) GTEST_SKIP() << why;
        small = std::make_unique<ScopedTmpfs>(downloads, h.downloads_size);
        ASSERT_TRUE(small->mounted) << small->why;
    }
    StartOurHelper();
    SetFile("Strings Library.zip", MakeZip(dir + "/zips", h.kind, h.args));
    ASSERT_EQ(Prepare(), WorkerState::Succeeded) << Joined(ErrorTexts());
    for (::Component& c : g_components)
        c.selected = c.type == ComponentType::Library;

    WorkerState const state = Install();
    std::vector<std::string> const errors = ErrorTexts();
    std::string const installed = Installed();
    if (h.error) {
        EXPECT_EQ(state, WorkerState::Failed);
        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_EQ(errors[0].rfind(h.error, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(h.error_part), std::string::npos) << errors[0];
        EXPECT_EQ(installed, "");
    } else {
        EXPECT_EQ(state, WorkerState::Succeeded) << Joined(errors);
        EXPECT_EQ(installed, std::string(k_libraries) + h.installed_file + " ");
    }
    // Nothing escaped the unpacking folder, and no link reached the install folder.
    EXPECT_EQ(RunShell("find '" + dir + "' -name escape.txt -o -name abs.txt ! -path '*/Libraries/*'"), "");
    EXPECT_FALSE(PathExists("/abs.txt"));
    EXPECT_EQ(RunShell("find '" + helper_root + "' -type l"), "");
    ExpectNothingLeftOrTouched();
    if (small) {
        EXPECT_LT(small->UsedBytes(), 64u << 10);
    }
    if (!h.error) return;

    // The sound archive after the hostile one.
    SetFile("Strings Library.zip", BytesOf("Strings Library.zip"));
    EXPECT_EQ(Install(), WorkerState::Succeeded) << Joined(ErrorTexts());
    EXPECT_NE(Installed().find(std::string(k_libraries) + "Strings Library/folder_09/file_0039.ndata"),
              std::string::npos);
    ExpectNothingLeftOrTouched();
}

char const k_zip_error[] = "There is an error with the zip file for Strings Library. ";

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchives,
    ::testing::Values(
        Hostile{"dotdot", "", 0, k_zip_error, "\"../escape.txt\", index 1, would be written outside",
                nullptr},
        Hostile{"dotdot_middle", "", 0, k_zip_error, "\"a/../../escape.txt\", index 0", nullptr},
        // A backslash is no separator here: one file of that odd name, inside the folder.
        Hostile{"dotdot_backslash", "", 0, nullptr, nullptr, "a\\..\\..\\escape.txt"},
        // A leading '/' is skipped: the file lands inside the folder.
        Hostile{"absolute", "", 0, nullptr, nullptr, "abs.txt"},
        // A link entry becomes a plain file holding the link's text; the entry after it is a
        // plain folder of its own.
        Hostile{"symlink", "", 0, nullptr, nullptr,
                "after_link/x.txt ./Application Support/Larkspindle/Nimbra/Libraries/link"},
        Hostile{"big_claim", "", 0, k_zip_error,
                "The installer failed to extract file information, index 0: ", nullptr},
        // About 513 KiB that would expand to 512 MiB, into 24 MiB of room: refused before a byte
        // is unpacked.
        Hostile{"bomb", "32", 24 << 20, "There is not enough free space to unpack Strings Library: ",
                "it needs 512 MB and only ", nullptr},
        // A lying bomb: headers that claim 1 KiB for 8 MiB, stopped at the claim.
        Hostile{"longer_than_claimed", "", 0, k_zip_error, "Entry holds more data than its header says",
                nullptr},
        // An entry named "" once installed a 29-byte file as the library, and reported success.
        Hostile{"empty_name", "", 0, k_zip_error, "would be written in place of its folder", nullptr},
        Hostile{"duplicate", "", 0, k_zip_error, "the archive holds the name \"a/same.txt\" twice.", nullptr},
        // Nothing to install: refused, and nothing is left in Downloads.
        Hostile{"empty", "", 0, k_zip_error, "decompressing the file: the archive holds no files.", nullptr},
        Hostile{"folders_only", "", 0, k_zip_error, "the archive holds no files.", nullptr},
        // Said as the archive's fault, not as a clash on the user's disk.
        Hostile{"file_then_folder", "", 0, k_zip_error,
                "the archive holds both a file and a folder named \"x/a\".", nullptr},
        Hostile{"child_then_file", "", 0, k_zip_error,
                "the archive holds both a file and a folder named \"x/a\".", nullptr},
        Hostile{"zero_bytes", "", 0, k_zip_error, "could not start decompressing the file: Not a zip archive",
                nullptr}),
    [](auto const& info) { return std::string(info.param.kind); });

} // namespace
