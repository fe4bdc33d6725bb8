// Which downloads are archives (from the URL's path alone), and how server text is shown.
#include <gtest/gtest.h>

#include <string>

#include "core/ls_allocators.h"
#include "installer_download_names.h"

namespace {

std::string S(LS::Span<char const> s) {
    return std::string(s.data(), s.size());
}

LS::Span<char const> Sp(std::string const& s) {
    return {s.data(), s.size()};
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

TEST(DownloadNames, ServerTextIsShownWithItsControlsEscaped) {
    struct Case {
        std::string text;
        char const* shown;
    };
    Case const cases[] = {
        {"plain j\xc3\xb6 \xf0\x9f\x98\x80 \\n", "plain j\xc3\xb6 \xf0\x9f\x98\x80 \\n"},
        {"a\nerror: FORGED", "a\\nerror: FORGED"},
        {"\r\t", "\\r\\t"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x85\xc2\x9b", "c1\\u0085\\u009b"},
        {"Nimbra\xe2\x80\xaeos.exe", "Nimbra\\u202eos.exe"},
        {"\xe2\x80\xaa\xe2\x81\xa9", "\\u202a\\u2069"},
        {"bad \xff byte, cut \xe2\x80", "bad \\xff byte, cut \\xe2\\x80"},
    };
    for (Case const& c : cases) {
        LS::ScopedTempAllocatorUsage scope;
        LS::DynamicArray<char> shown(LS::TempAllocator());
        AppendEscapedServerText(shown, Sp(c.text));
        EXPECT_EQ(S(shown), c.shown);
    }
}

} // namespace
