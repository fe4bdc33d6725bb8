// Which downloads are archives, from the URL's path alone.
#include <gtest/gtest.h>

#include <string>

#include "core/ls_allocators.h"
#include "installer_download_names.h"

namespace {

std::string S(LS::Span<char const> s) {
    return std::string(s.data(), s.size());
}

TEST(DownloadNames, TheUrlsPathAloneNamesTheFile) {
    struct Case {
        char const* url;
        char const* file_name;
        bool zip;
    };
    Case const cases[] = {
        {"https://h/files/Strings.zip", "Strings.zip", true},
        {"https://h/files/Strings.zip?token=a.b/c.d", "Strings.zip", true},
        {"https://h/files/Strings.zip#part", "Strings.zip", true},
        {"https://h/files/Strings.zip?x#y/z.bin", "Strings.zip", true},
        {"https://h:8443/Strings.zip", "Strings.zip", true},
        {"HTTPS://h/dir\\Strings.zip", "Strings.zip", true},
        {"https://h/files/Strings.zip/", "", false},
        {"https://h/files/Strings.zip\\", "", false},
        {"https://h/a.zip/Strings", "Strings", false},
        {"https://h/get?file=Strings.zip", "get", false},
        {"https://h#Strings.zip", "", false},
        {"https://h", "", false},
        {"https://h/files/Strings%2Ezip", "Strings%2Ezip", false}, // escapes stay as they are
        {"https://h/files/Strings.lite.zip", "Strings.lite.zip", false},
        {"https://h/files/Strings.ZIP", "Strings.ZIP", false},
        {"Strings.zip", "Strings.zip", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(S(UrlFileName(LS::FromNullTerminated(c.url))), c.file_name);
        EXPECT_EQ(IsZipArchiveDownload(LS::FromNullTerminated(c.url)), c.zip);
    }
}

} // namespace
