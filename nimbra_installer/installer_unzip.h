#pragma once
// Component archives: which downloads are zip archives, and unpacking one beside its download.
#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"

struct Component;

// True when the URL's last path segment (its query removed) has its first '.' followed by
// exactly "zip".
bool IsZipArchiveUrl(LS::Span<char const> url);

// The folder an archive at download_path unpacks into: the last segment cut at its first '.'.
LS::Span<char const> UnpackingFolderOf(LS::Span<char const> download_path);

// Unpacks the archive at component.download_path into a new folder beside it. On success
// component.extract_path names that folder; on failure error holds the text to show.
// extract_path is set as soon as the archive is open, before anything is written.
bool UnpackComponentArchive(Component& component, LS::DynamicArray<char>& error);
