// Feeds arbitrary bytes to the reading of the download-link server's answer. When the answer is
// accepted, every component must be safe to fetch and to save: an https URL with a file name in
// its path, and a file name without control, format or separator characters (nothing that does not
// show as itself) that, joined to the Downloads folder, names a new entry directly inside it whose
// unpacking folder is inside it too and is not the download itself, and no two components taking
// the same name there (downloads and unpacking folders).
#include <cstdlib>
#include <cstring>

#include "core/ls_allocators.h"
#include "core/ls_string.h"
#include "installer_download_names.h"
#include "installer_preparer.h"
#include "installer_shared_state.h"
#include "installer_unzip.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool StartsWithHttps(LS::Span<char const> url) {
    char const scheme[] = "https://";
    if (url.size() <= sizeof(scheme) - 1) return false;
    for (usize i = 0; i < sizeof(scheme) - 1; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

void CheckSafe(Component const& c) {
    LS::Span<char const> const name = LS::ToSpan(c.file_name);
    Require(StartsWithHttps(LS::ToSpan(c.url)));
    Require(static_cast<i32>(c.type) >= 0 && static_cast<usize>(c.type) < k_component_type_count);
    Require(!name.empty());
    for (char ch : name)
        Require(ch != '/' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);
    Require(!LS::HoldsControlOrFormatCharacter(name));
    Require(!UrlFileName(LS::ToSpan(c.url)).empty());
    Require(!(name == "."_s) && !(name == ".."_s));

    // Joined as the installation joins it: the path's parent is the Downloads folder itself, and
    // the unpacking folder is a new name inside it, never the folder itself.
    LS::ScopedTempAllocatorUsage scope;
    LS::Span<char const> const downloads = "/home/user/Downloads/"_s;
    LS::DynamicArray<char> path(LS::TempAllocator());
    path.Append(downloads);
    path.Append(name);
    LS::Span<char const> const folder = UnpackingFolderOf(LS::ToSpan(path));
    Require(folder.size() > downloads.size());
    Require(!IsZipArchiveDownload(LS::ToSpan(c.url)) || folder.size() < path.size());
    Require(std::memcmp(folder.data(), downloads.data(), downloads.size()) == 0);
    Require(!c.TName().empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(u8 const* data, size_t size) {
    LS::ScopedTempAllocatorUsage scope; // one answer per web callback, each in its own scope
    g_components.Clear();
    LS::DynamicArray<char> const problem =
        ReadServerAnswer(LS::Span<char const>(reinterpret_cast<char const*>(data), size));
    if (problem.empty()) {
        for (usize i = 0; i < g_components.size(); ++i) {
            CheckSafe(g_components[i]);
            for (usize j = 0; j < i; ++j) {
                LS::Span<char const> const names[2][2] = {
                    {LS::ToSpan(g_components[i].file_name), UnpackingFolderName(g_components[i])},
                    {LS::ToSpan(g_components[j].file_name), UnpackingFolderName(g_components[j])}};
                for (LS::Span<char const> a : names[0])
                    for (LS::Span<char const> b : names[1])
                        Require(a.empty() || !(a == b));
            }
        }
    } else {
        Require(std::memcmp(problem.data(), "Bad response from server: ", 26) == 0);
    }
    g_components.Clear();
    return 0;
}
