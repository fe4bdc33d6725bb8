#pragma once
// Absolute paths: a checked view, an owned path, and an owned path guarded by a mutex.
#include "core/ls_allocators.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_format.h"
#include "core/ls_mutex.h"
#include "core/ls_optional.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS {

// Every operation tests only for Windows; any other value follows the Unix rules.
enum class PathFormat : u32 {
    Windows = 0,
    Unix = 1,
    Automatic = 2, // the native syntax, which is Unix here
};

struct DynamicAbsolutePath;

// A non-owning view of an absolute path (no NUL counted, usually none present).
struct AbsolutePath : Span<char const> {
    constexpr AbsolutePath() = default;
    AbsolutePath(DynamicAbsolutePath const& path);

    // A view of the same text when it is absolute in that format.
    static Optional<AbsolutePath> Create(Span<char const> text, PathFormat format);

    // Unchecked: for texts known to be absolute, such as literals.
    static constexpr AbsolutePath FromKnownAbsolute(Span<char const> text) { return AbsolutePath(text); }

private:
    constexpr explicit AbsolutePath(Span<char const> text) : Span<char const>(text) {}
};

// An owned path: the fields of DynamicArray<char>. Create gives a path that begins with '/'.
struct DynamicAbsolutePath : DynamicArray<char> {
    DynamicAbsolutePath() = default;
    explicit DynamicAbsolutePath(Allocator& a) : DynamicArray<char>(a) {}
    DynamicAbsolutePath(DynamicAbsolutePath&&) = default;
    DynamicAbsolutePath& operator=(DynamicAbsolutePath&&) = default;

    // Takes over text that begins with '/'; anything else goes through ConvertToAbsolutePath
    // and the given array keeps its text.
    static Outcome<DynamicAbsolutePath> Create(DynamicArray<char>&& text);
    static DynamicAbsolutePath CreateUnchecked(Span<char const> text, Allocator& a);

    DynamicAbsolutePath Clone(CloneStrategy strategy) const;
    DynamicAbsolutePath TClone() const { return Clone(k_clone_temp); }

    Span<char const> Text() const { return {data(), size()}; }

private:
    explicit DynamicAbsolutePath(DynamicArray<char>&& storage) : DynamicArray<char>(std::move(storage)) {}
};

inline AbsolutePath::AbsolutePath(DynamicAbsolutePath const& path)
    : Span<char const>(path.data(), path.size()) {}

// An owned path read and written only under its mutex.
struct AtomicDynamicAbsolutePath {
    DynamicAbsolutePath value;
    Mutex mutex;

    AtomicDynamicAbsolutePath() = default;
    explicit AtomicDynamicAbsolutePath(Allocator& a) : value(a) {}
    AtomicDynamicAbsolutePath(AtomicDynamicAbsolutePath const&) = delete;

    // Locks this one, then the other; callers must not assign two guarded paths to each other
    // from two threads in opposite directions at once.
    AtomicDynamicAbsolutePath& operator=(AtomicDynamicAbsolutePath&& other);
};

// Paths format as their text; the options are ignored.
template <> struct FormatterSpecialisation<AbsolutePath> {
    static void Format(DynamicArray<char>& out, void const* value, FormatOptions options);
};
template <> struct FormatterSpecialisation<DynamicAbsolutePath> {
    static void Format(DynamicArray<char>& out, void const* value, FormatOptions options);
};

// Any path text made absolute: "~" and "~user" expanded, a relative path resolved against the
// working folder. The result is in the thread's default allocator.
Outcome<DynamicAbsolutePath> ConvertToAbsolutePath(Span<char const> text);

} // namespace LS

// "/x"_ap: a literal absolute path.
constexpr LS::AbsolutePath operator""_ap(char const* s, usize n) {
    return LS::AbsolutePath::FromKnownAbsolute({s, n});
}
