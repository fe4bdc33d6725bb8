#include "core/ls_path.h"

namespace LS::Path {

namespace {

bool IsWindows(PathFormat format) {
    return format == PathFormat::Windows;
}

bool IsSeparator(char c, PathFormat format) {
    return c == '/' || (IsWindows(format) && c == '\\');
}

// Before a part is appended both kinds count, whatever the syntax.
bool EndsInAnySeparator(DynamicArray<char> const& path) {
    return path.size() && (path.Last() == '/' || path.Last() == '\\');
}

// C:\, x:/, \\server and //server.
bool IsWindowsRootForm(Span<char const> path) {
    usize const n = path.size();
    if (n >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'))) return true;
    return n >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

usize TrailingSeparators(Span<char const> path, PathFormat format) {
    usize count = 0;
    while (count < path.size() && IsSeparator(path[path.size() - 1 - count], format))
        ++count;
    return count;
}

} // namespace

bool IsAbsolute(Span<char const> path, PathFormat format) {
    if (IsWindows(format)) return IsWindowsRootForm(path);
    return path.size() && path[0] == '/';
}

namespace Internal {

void JoinAppend(DynamicArray<char>& path, Span<char const> const& part, PathFormat format) {
    usize const n = path.size();
    if (!IsWindows(format)) {
        usize k = n - TrailingSeparators(path, format);
        if (n && path[0] == '/' && k == 0) k = 1; // a path of slashes keeps one "/"
        path.Resize(k);
    } else if (n) {
        usize k = n - TrailingSeparators(path, format);
        // Keep the separator that follows a drive's colon ("C:\\\\" becomes "C:\\").
        if (k != 0 && IsWindowsRootForm(path) && k < n && path[k - 1] == ':') ++k;
        path.Resize(k);
    }
    usize skip = 0;
    while (skip < part.size() && IsSeparator(part[skip], format))
        ++skip;
    if (skip == part.size()) return;
    if (path.size() && !EndsInAnySeparator(path)) path.Append(IsWindows(format) ? '\\' : '/');
    path.Append(part.SubSpan(skip));
}

} // namespace Internal

Span<char const> Directory(Span<char const> path, PathFormat format) {
    usize const n = path.size();
    usize last = n;
    for (usize i = n; i-- > 0;)
        if (IsSeparator(path[i], format)) {
            last = i;
            break;
        }
    if (last == n) return {};
    // D is the text up to and including the last separator; K is D without its trailing ones.
    usize const d_size = last + 1;
    usize k = d_size - TrailingSeparators(path.SubSpan(0, d_size), format);
    if (!IsWindows(format)) {
        if (k == 0) return path.SubSpan(0, 1); // only the leading '/' remains
        return path.SubSpan(0, k);
    }
    bool const root = n >= 2 && IsWindowsRootForm(path);
    bool const drive = root && path[1] == ':';
    if (d_size >= 2 && root && (!drive || d_size >= 3) && k != 0 && path[k - 1] == ':' && k < d_size) ++k;
    if (k != 0) return path.SubSpan(0, k);
    if (root) return path.SubSpan(0, n < 3 ? n : 3);
    return {};
}

Span<char const> Filename(Span<char const> path) {
    for (usize i = path.size(); i-- > 0;)
        if (path[i] == '/') return path.SubSpan(i + 1);
    return path;
}

} // namespace LS::Path
