#include "installer_download_names.h"

#include <algorithm>

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_string.h"
#include "installer_shared_state.h"
#include "installer_unzip.h"

namespace {

bool IsUsableFileName(LS::Span<char const> name) {
    if (name.empty() || name == "."_s || name == ".."_s || name[0] == '.') return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == 0) return false;
    return true;
}

bool IsHttpsUrl(LS::Span<char const> url) {
    LS::Span<char const> const scheme = "https://"_s;
    if (url.size() <= scheme.size()) return false;
    for (usize i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// The reason a file name holds what does not show as itself; empty when it holds nothing such.
LS::DynamicArray<char> UnshownCharacter(LS::Span<char const> name) {
    usize const at = LS::FindControlOrFormatCharacter(name);
    if (at == name.size()) return LS::DynamicArray<char>{};
    LS::Utf8Sequence const found = LS::DecodeUtf8Sequence(name.SubSpan(at));
    if (found.length == 0)
        return LS::Format("the component file name \"{}\" holds bytes that are not UTF-8"_s,
                          LS::TEscapedText(name));
    static constexpr char k_hex[] = "0123456789ABCDEF";
    char digits[6];
    usize const count = found.code_point > 0xFFFF ? (found.code_point > 0xFFFFF ? 6 : 5) : 4;
    for (usize d = 0; d < count; ++d)
        digits[d] = k_hex[(found.code_point >> (4 * (count - 1 - d))) & 15];
    return LS::Format("the component file name \"{}\" holds U+{}, a control, formatting or line-break "
                      "character"_s,
                      LS::TEscapedText(name), LS::Span<char const>(digits, count));
}

LS::Span<char const> FileNameOf(Component const& component) {
    return LS::ToSpan(component.file_name);
}

// A name a component takes in the Downloads folder: its download, or its archive's folder.
struct NameClaim {
    LS::Span<char const> name;
    u32 component;
    bool is_folder;
};

bool ClaimBefore(NameClaim const& a, NameClaim const& b) {
    usize const common = a.name.size() < b.name.size() ? a.name.size() : b.name.size();
    if (int const order = common ? __builtin_memcmp(a.name.data(), b.name.data(), common) : 0; order != 0)
        return order < 0;
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    if (a.component != b.component) return a.component < b.component;
    return a.is_folder < b.is_folder;
}

// The text for two claims of one name, a before b in claim order; a lower rank is reported first.
struct Clash {
    NameClaim const* a = nullptr;
    NameClaim const* b = nullptr;

    int Rank() const {
        if (!a->is_folder && !b->is_folder) return 0;
        if (a->component == b->component) return 1;
        return a->is_folder && b->is_folder ? 3 : 2;
    }
};

LS::DynamicArray<char> DescribeClash(Clash clash, LS::Span<Component const> components) {
    LS::Span<char const> const name = clash.a->name;
    LS::Span<char const> const a_file = FileNameOf(components[clash.a->component]);
    LS::Span<char const> const b_file = FileNameOf(components[clash.b->component]);
    switch (clash.Rank()) {
    case 0:
        return LS::Format("two components have the same file name \"{}\""_s, LS::TEscapedText(name));
    case 1:
        return LS::Format("the archive \"{}\" would unpack into itself: its file name has no \".\""_s,
                          LS::TEscapedText(a_file));
    case 2: {
        LS::Span<char const> const archive = clash.a->is_folder ? a_file : b_file;
        return LS::Format("the archive \"{}\" would unpack into \"{}\", the file name of another component"_s,
                          LS::TEscapedText(archive), LS::TEscapedText(name));
    }
    default:
        return LS::Format("the archives \"{}\" and \"{}\" would both unpack into \"{}\""_s,
                          LS::TEscapedText(a_file), LS::TEscapedText(b_file), LS::TEscapedText(name));
    }
}

// Sorting the claims finds every name taken twice in n log n comparisons.
LS::DynamicArray<char> FindNameClash(LS::Span<Component const> components) {
    LS::ScopedTempAllocatorUsage temp_scope;
    LS::DynamicArray<NameClaim> claims(LS::TempAllocator());
    claims.Reserve(components.size() * 2);
    for (usize i = 0; i < components.size(); ++i) {
        claims.Append(NameClaim{FileNameOf(components[i]), static_cast<u32>(i), false});
        LS::Span<char const> const folder = UnpackingFolderName(components[i]);
        if (!folder.empty()) claims.Append(NameClaim{folder, static_cast<u32>(i), true});
    }
    std::sort(claims.begin(), claims.end(), ClaimBefore);
    Clash found;
    for (usize i = 1; i < claims.size(); ++i) {
        if (!(claims[i - 1].name == claims[i].name)) continue;
        Clash const clash{&claims[i - 1], &claims[i]};
        if (!found.a || clash.Rank() < found.Rank()) found = clash;
    }
    return found.a ? DescribeClash(found, components) : LS::DynamicArray<char>{};
}

LS::DynamicArray<char> FindUnusableNames(Component const& c) {
    LS::Span<char const> const name = FileNameOf(c);
    if (!IsUsableFileName(name))
        return LS::Format("the component file name \"{}\" cannot be used"_s, LS::TEscapedText(name));
    if (LS::DynamicArray<char> problem = UnshownCharacter(name); !problem.empty()) return problem;
    if (!IsHttpsUrl(LS::ToSpan(c.url)))
        return LS::Format("the component \"{}\" is not offered over a secure (https) address"_s,
                          LS::TEscapedText(name));
    if (UrlFileName(LS::ToSpan(c.url)).empty())
        return LS::Format("the address \"{}\" of the component \"{}\" names no file"_s,
                          LS::TEscapedText(LS::ToSpan(c.url)), LS::TEscapedText(name));
    return LS::DynamicArray<char>{};
}

} // namespace

LS::Span<char const> UrlPath(LS::Span<char const> url) {
    usize start = 0;
    for (usize i = 0; i + 2 < url.size(); ++i) {
        char const c = url[i];
        if (c == ':' && url[i + 1] == '/' && url[i + 2] == '/') {
            start = i + 3;
            while (start < url.size() && url[start] != '/' && url[start] != '\\' && url[start] != '?' &&
                   url[start] != '#')
                ++start;
            break;
        }
        bool const scheme_character = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!scheme_character) break; // no scheme: the text is a path
    }
    usize end = start;
    while (end < url.size() && url[end] != '?' && url[end] != '#')
        ++end;
    return url.SubSpan(start, end - start);
}

LS::Span<char const> UrlFileName(LS::Span<char const> url) {
    LS::Span<char const> const path = UrlPath(url);
    usize start = path.size();
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\')
        --start;
    return path.SubSpan(start);
}

bool IsZipArchiveDownload(LS::Span<char const> url) {
    return IsZipArchiveUrl(UrlFileName(url));
}

LS::Span<char const> UnpackingFolderName(Component const& component) {
    if (!IsZipArchiveDownload(LS::ToSpan(component.url))) return {};
    return UnpackingFolderOf(FileNameOf(component));
}

LS::DynamicArray<char> FindUnusableComponent(LS::Span<Component const> components) {
    for (Component const& c : components) {
        LS::ScopedTempAllocatorUsage temp_scope;
        if (LS::DynamicArray<char> problem = FindUnusableNames(c); !problem.empty()) return problem;
    }
    return FindNameClash(components);
}

void AppendUnpackingFolderTaken(LS::DynamicArray<char>& out, LS::Span<char const> component_name,
                                LS::Span<char const> folder) {
    LS::FormatAppend(
        out,
        "Cannot unpack {}: \"{}\" is already in your Downloads folder. Please move or rename it, "
        "then try again."_s,
        LS::TEscapedText(component_name), LS::TEscapedText(folder));
}
