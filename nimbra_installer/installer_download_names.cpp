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

// C0 and C1 controls and DEL, and the embedding, override and isolate controls that reorder text.
bool IsControlOrDirectionCharacter(u32 code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
           (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

// What could act on a terminal or a text view, or show as something it is not.
bool HoldsControlOrDirectionCharacter(LS::Span<char const> text) {
    for (usize i = 0; i < text.size();) {
        LS::Utf8Sequence const sequence = LS::DecodeUtf8Sequence(text.SubSpan(i));
        if (sequence.length == 0 || IsControlOrDirectionCharacter(sequence.code_point)) return true;
        i += sequence.length;
    }
    return false;
}

LS::DynamicArray<char> TEscaped(LS::Span<char const> text) {
    LS::DynamicArray<char> out(LS::TempAllocator());
    AppendEscapedServerText(out, text);
    return out;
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
        return LS::Format("two components have the same file name \"{}\""_s, TEscaped(name));
    case 1:
        return LS::Format("the archive \"{}\" would unpack into itself: its file name has no \".\""_s,
                          TEscaped(a_file));
    case 2: {
        LS::Span<char const> const archive = clash.a->is_folder ? a_file : b_file;
        return LS::Format("the archive \"{}\" would unpack into \"{}\", the file name of another component"_s,
                          TEscaped(archive), TEscaped(name));
    }
    default:
        return LS::Format("the archives \"{}\" and \"{}\" would both unpack into \"{}\""_s, TEscaped(a_file),
                          TEscaped(b_file), TEscaped(name));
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
        return LS::Format("the component file name \"{}\" cannot be used"_s, TEscaped(name));
    if (HoldsControlOrDirectionCharacter(name))
        return LS::Format("the component file name \"{}\" holds a control character, a text-direction "
                          "control or bytes that are not UTF-8"_s,
                          TEscaped(name));
    if (!IsHttpsUrl(LS::ToSpan(c.url)))
        return LS::Format("the component \"{}\" is not offered over a secure (https) address"_s, name);
    if (UrlFileName(LS::ToSpan(c.url)).empty())
        return LS::Format("the address \"{}\" of the component \"{}\" names no file"_s,
                          TEscaped(LS::ToSpan(c.url)), name);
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
        component_name, folder);
}

void AppendEscapedServerText(LS::DynamicArray<char>& out, LS::Span<char const> text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    for (usize i = 0; i < text.size();) {
        LS::Utf8Sequence const sequence = LS::DecodeUtf8Sequence(text.SubSpan(i));
        u32 const c = sequence.code_point;
        if (sequence.length != 0 && !IsControlOrDirectionCharacter(c)) {
            out.Append(text.SubSpan(i, sequence.length));
            i += sequence.length;
            continue;
        }
        if (sequence.length == 1 && (c == '\n' || c == '\r' || c == '\t')) {
            char const escape[2] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : 't'};
            out.Append(LS::Span<char const>(escape, 2));
        } else if (sequence.length > 1) {
            char const escape[6] = {
                '\\', 'u', k_hex[(c >> 12) & 15], k_hex[(c >> 8) & 15], k_hex[(c >> 4) & 15], k_hex[c & 15]};
            out.Append(LS::Span<char const>(escape, 6));
        } else {
            // A control byte, or one that starts no valid sequence: escaped alone.
            auto const byte = static_cast<unsigned char>(text[i]);
            char const escape[4] = {'\\', 'x', k_hex[byte >> 4], k_hex[byte & 15]};
            out.Append(LS::Span<char const>(escape, 4));
        }
        i += sequence.length ? sequence.length : 1;
    }
}
