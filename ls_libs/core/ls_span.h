#pragma once
// Non-owning view over contiguous elements. Span<char const> is the library's string type:
// UTF-8, not NUL-terminated.
#include "core/ls_types.h"

#include <type_traits>

namespace LS {

template <typename T> struct Span {
    T* m_data = nullptr;
    usize m_size = 0;

    constexpr Span() = default;
    constexpr Span(T* data, usize size) : m_data(data), m_size(size) {}
    // A view of mutable elements also views them as constant.
    template <typename U>
    requires(std::is_same_v<T, U const>) constexpr Span(Span<U> other)
        : m_data(other.m_data), m_size(other.m_size) {}

    constexpr T* data() const { return m_data; }
    constexpr usize size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr T* begin() const { return m_data; }
    constexpr T* end() const { return m_data + m_size; }
    constexpr T& operator[](usize i) const { return m_data[i]; }

    // Elements [offset, offset + count), clamped to the view.
    constexpr Span SubSpan(usize offset, usize count = ~usize{0}) const {
        if (offset > m_size) offset = m_size;
        if (count > m_size - offset) count = m_size - offset;
        return {m_data + offset, count};
    }
};

template <typename T, typename U>
requires(std::is_same_v<std::remove_const_t<T>, std::remove_const_t<U>>) constexpr bool
operator==(Span<T> a, Span<U> b) {
    if (a.m_size != b.m_size) return false;
    for (usize i = 0; i < a.m_size; ++i)
        if (!(a.m_data[i] == b.m_data[i])) return false;
    return true;
}

// A view of a NUL-terminated C text (null gives the empty view).
constexpr Span<char const> FromNullTerminated(char const* s) {
    if (!s) return {};
    usize n = 0;
    while (s[n])
        ++n;
    return {s, n};
}

} // namespace LS

// "text"_s: a string literal as a text view (without its NUL).
constexpr LS::Span<char const> operator""_s(char const* s, usize n) {
    return {s, n};
}
