#pragma once
// What each component's download is called in the Downloads folder and which folder its archive
// unpacks into, decided in one place: the preparation refuses an answer whose components cannot
// all be saved there side by side, and the installation names its paths by the same rules.
#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"

struct Component;

// The path of an http(s) URL: what follows the host and port, up to the query or the fragment;
// empty when there is none. Percent escapes are kept as they are.
LS::Span<char const> UrlPath(LS::Span<char const> url);

// The last segment of UrlPath, with '\' separating as '/' does (as web servers and browsers take
// it); empty when the path is empty or ends in a separator.
LS::Span<char const> UrlFileName(LS::Span<char const> url);

// True when the download is a zip archive: its URL's file name has its first '.' followed by
// exactly "zip".
bool IsZipArchiveDownload(LS::Span<char const> url);

// The folder name the component's archive unpacks into beside its download (its file name cut at
// the first '.'); empty when its download is no archive.
LS::Span<char const> UnpackingFolderName(Component const& component);

// The reason the components cannot be downloaded side by side, as "Bad response from server: "
// and a short text; empty when they all can. Looks at each component's URL and file name (https,
// a file name in the URL, a plain file name without control, formatting or line-break characters,
// Unicode's Cc, Cf, Zl and Zp, which would hide or reorder what the user sees) and at
// every name the downloads and unpacking folders take in the Downloads folder (no two the same).
// Time and memory grow with the total size of the names, not with their square.
LS::DynamicArray<char> FindUnusableComponent(LS::Span<Component const> components);

// The one text for an unpacking folder that is already taken in the Downloads folder.
void AppendUnpackingFolderTaken(LS::DynamicArray<char>& out, LS::Span<char const> component_name,
                                LS::Span<char const> folder);
