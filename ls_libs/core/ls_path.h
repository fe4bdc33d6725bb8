#pragma once
// The text rules of paths: absolute checks, joining, directory and file-name parts.
#include "core/ls_absolute_path.h"

namespace LS::Path {

bool IsAbsolute(Span<char const> path, PathFormat format);

// The directory part of path: a view into it (see the rules per format).
Span<char const> Directory(Span<char const> path, PathFormat format);

// The text after the last separator, or the whole text when there is none.
Span<char const> Filename(Span<char const> path);

namespace Internal {
// One join step: path cut of its trailing separators, then one separator and part.
void JoinAppend(DynamicArray<char>& path, Span<char const> const& part, PathFormat format);
} // namespace Internal

template <typename... Parts>
void JoinAppend(PathFormat format, DynamicArray<char>& path, Parts const&... parts) {
    (Internal::JoinAppend(path, Span<char const>(parts), format), ...);
}

template <typename... Parts>
DynamicAbsolutePath Join(Allocator& a, PathFormat format, AbsolutePath path, Parts const&... parts) {
    DynamicAbsolutePath result = DynamicAbsolutePath::CreateUnchecked({}, a);
    result.Append(Span<char const>(path));
    JoinAppend(format, result, parts...);
    return result;
}

template <typename... Parts>
DynamicAbsolutePath Join(Allocator& a, PathFormat format, DynamicAbsolutePath const& path,
                         Parts const&... parts) {
    DynamicAbsolutePath result = path.Clone(CloneInto(a));
    JoinAppend(format, result, parts...);
    return result;
}

} // namespace LS::Path
