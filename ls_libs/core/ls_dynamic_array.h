/*
 * Keeps elements in one block from an allocator that is fixed at construction and must outlive the
 * array. The first m_data.m_size slots hold live objects and the rest up to m_capacity is raw
 * memory, so adding uses placement new and removing calls destructors by hand. Adding goes through
 * Reserve, which may move the block and leave earlier pointers and spans dangling. A whole array
 * is copied with Clone; a move assignment takes over the block only when both arrays share an
 * allocator.
 */
#pragma once
// The owning growable array. DynamicArray<char> is the owned string type.
#include "core/ls_allocators.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace LS {

template <typename T> struct DynamicArray {
    Allocator* m_allocator;
    Span<T> m_data{};
    usize m_capacity = 0;

    DynamicArray() : m_allocator(&DefaultAllocator()) {}
    constexpr explicit DynamicArray(Allocator& a) : m_allocator(&a) {}
    // A copy of `items` in `a`.
    DynamicArray(Span<T const> items, Allocator& a) : m_allocator(&a) { Append(items); }
    DynamicArray(DynamicArray&& other)
        : m_allocator(other.m_allocator), m_data(other.m_data), m_capacity(other.m_capacity) {
        other.m_data = {};
        other.m_capacity = 0;
    }
    DynamicArray(DynamicArray const&) = delete;
    DynamicArray& operator=(DynamicArray const&) = delete;

    // An array that never allocated passes a null, zero-sized block, so Free has to accept one.
    ~DynamicArray() {
        DestroyElements(0);
        m_allocator->Free({reinterpret_cast<u8*>(m_data.m_data), m_capacity * sizeof(T)});
    }

    // None of the three cases changes this array's allocator. An empty source only destroys the
    // elements here, and the block is kept for reuse. With equal allocators the source's block
    // changes hands. Otherwise the elements are moved into memory of this allocator, which could
    // not free the other's block, and the source ends empty but keeps its own.
    DynamicArray& operator=(DynamicArray&& other) {
        if (this == &other) return *this;
        if (other.m_data.m_size == 0) {
            DestroyElements(0);
            m_data.m_size = 0;
        } else if (m_allocator == other.m_allocator) {
            DestroyElements(0);
            m_allocator->Free({reinterpret_cast<u8*>(m_data.m_data), m_capacity * sizeof(T)});
            m_data = other.m_data;
            m_capacity = other.m_capacity;
            other.m_data = {};
            other.m_capacity = 0;
        } else {
            usize const n = other.m_data.m_size;
            Resize(n);
            if constexpr (std::is_trivially_copyable_v<T>) {
                std::memmove(m_data.m_data, other.m_data.m_data, n * sizeof(T));
            } else {
                for (usize i = 0; i < n; ++i)
                    m_data.m_data[i] = std::move(other.m_data.m_data[i]);
            }
            other.DestroyElements(0);
            other.m_data.m_size = 0;
        }
        return *this;
    }

    usize size() const { return m_data.m_size; }
    bool empty() const { return m_data.m_size == 0; }
    // Constness covers the array, not its elements: a const array still hands out T* and Span<T>.
    T* data() const { return m_data.m_data; }
    T* begin() const { return m_data.m_data; }
    T* end() const { return m_data.m_data + m_data.m_size; }
    T& operator[](usize i) const { return m_data.m_data[i]; }
    T& Last() const { return m_data.m_data[m_data.m_size - 1]; }
    Span<T> Items() const { return m_data; }
    operator Span<T>() const { return m_data; }
    operator Span<T const>() const { return m_data; }

    // Makes room for `needed` elements by the growth rule.
    void Reserve(usize needed) {
        bool const misaligned = reinterpret_cast<std::uintptr_t>(m_data.m_data) % alignof(T) != 0;
        if (needed <= m_capacity && !misaligned) return;
        // Grows by half, with 4 as the smallest request: single appends ask for 4, 6, 9, then 13,
        // while needed = 20 at capacity 9 asks for exactly 20.
        usize g = m_capacity + m_capacity / 2;
        if (g < 5) g = 4;
        usize const new_capacity = g > needed ? g : needed;
        Span<T> r = m_allocator->Allocate(Span<T>{m_data.m_data, m_capacity}, m_data.m_size, new_capacity);
        m_data.m_data = r.m_data;
        m_capacity = r.m_size;
    }

    void Append(T&& item) {
        Reserve(m_data.m_size + 1);
        new (m_data.m_data + m_data.m_size) T(std::move(item));
        ++m_data.m_size;
    }
    void Append(T const& item) requires std::is_copy_constructible_v<T> {
        if (m_data.m_size < m_capacity ||
            !(&item >= m_data.m_data && &item < m_data.m_data + m_data.m_size)) {
            Reserve(m_data.m_size + 1);
            new (m_data.m_data + m_data.m_size) T(item);
        } else {
            T copy(item); // the element would move while the array grows
            Reserve(m_data.m_size + 1);
            new (m_data.m_data + m_data.m_size) T(std::move(copy));
        }
        ++m_data.m_size;
    }
    void Append(Span<T const> items) requires std::is_copy_constructible_v<T> {
        if (items.m_size == 0) return;
        // The items may be part of this array, which may move while it grows.
        T const* const old_data = m_data.m_data;
        bool const inside = items.m_data >= old_data && items.m_data < old_data + m_data.m_size;
        usize const offset = inside ? static_cast<usize>(items.m_data - old_data) : 0;
        Reserve(m_data.m_size + items.m_size);
        T const* src = inside ? m_data.m_data + offset : items.m_data;
        if constexpr (std::is_trivially_copyable_v<T>) {
            // The target starts past the last live element, so it cannot overlap a source inside
            // the array: appending "abc" to itself copies slots 0 to 2 into 3 to 5.
            std::memcpy(m_data.m_data + m_data.m_size, src, items.m_size * sizeof(T));
        } else {
            for (usize i = 0; i < items.m_size; ++i)
                new (m_data.m_data + m_data.m_size + i) T(src[i]);
        }
        m_data.m_size += items.m_size;
    }

    // Destroys every element; the memory stays.
    void Clear() {
        DestroyElements(0);
        m_data.m_size = 0;
    }

    // New elements are value-initialized, so numbers and chars start as zero. Shrinking keeps the
    // block, and for trivially destructible types the bytes past the new end stay as they were.
    void Resize(usize new_count) {
        if (new_count == m_data.m_size) return;
        if (new_count < m_data.m_size) {
            DestroyElements(new_count);
        } else {
            Reserve(new_count);
            for (usize i = m_data.m_size; i < new_count; ++i)
                new (m_data.m_data + i) T();
        }
        m_data.m_size = new_count;
    }

    // Removes the element at `index`, keeping the order of the others.
    void RemoveAt(usize index) {
        // index must be below size(); in a non-empty array a larger one shifts nothing and drops
        // the last element. Removing index 1 of {a, b, c} moves c into slot 1 and destroys slot 2.
        for (usize i = index; i + 1 < m_data.m_size; ++i)
            m_data.m_data[i] = std::move(m_data.m_data[i + 1]);
        m_data.m_data[m_data.m_size - 1].~T();
        --m_data.m_size;
    }

    DynamicArray Clone(CloneStrategy strategy) const;

    // Character arrays: removes leading and trailing tab, line feed, carriage return and space.
    void TrimWhitespace() requires std::is_same_v<T, char>;

private:
    void DestroyElements(usize from) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (usize i = from; i < m_data.m_size; ++i)
                m_data.m_data[i].~T();
        }
    }
};

template <typename T> using DynamicArrayStorage = DynamicArray<T>;

template <typename T>
concept Clonable = requires(T const& t, CloneStrategy s) {
    { t.Clone(s) } -> std::same_as<T>;
};

template <typename T> DynamicArray<T> DynamicArray<T>::Clone(CloneStrategy strategy) const {
    Allocator& a = strategy.Get(m_allocator);
    DynamicArray<T> result(a);
    usize const n = m_data.m_size;
    if (n == 0) return result;
    Span<T> r = a.Allocate(Span<T>{}, 0, n > 4 ? n : 4);
    result.m_data.m_data = r.m_data;
    result.m_capacity = r.m_size;
    if constexpr (std::is_trivially_copyable_v<T>) {
        std::memcpy(r.m_data, m_data.m_data, n * sizeof(T));
        result.m_data.m_size = n;
    } else {
        for (usize i = 0; i < n; ++i) {
            // Nested arrays need this branch, as they have no copy constructor; their data goes to
            // the result's own allocator.
            if constexpr (Clonable<T>)
                new (r.m_data + i) T(m_data.m_data[i].Clone(CloneStrategy{&a, CloneStrategy::UseAllocator}));
            else
                new (r.m_data + i) T(m_data.m_data[i]);
            // Counted up one by one, so that if a later copy throws, result's destructor destroys
            // just the elements already built.
            result.m_data.m_size = i + 1;
        }
    }
    return result;
}

inline bool IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// A space, a tab, "ab" and a line feed give start 2 and end 4: the two letters move to the front
// and the size becomes 2. All-blank text ends with start equal to end and becomes empty without a
// move. The capacity stays.
template <typename T> void DynamicArray<T>::TrimWhitespace() requires std::is_same_v<T, char> {
    usize const n = m_data.m_size;
    usize start = 0;
    while (start < n && IsBlank(m_data.m_data[start]))
        ++start;
    usize end = n;
    while (end > start && IsBlank(m_data.m_data[end - 1]))
        --end;
    if (start != 0 && end > start) std::memmove(m_data.m_data, m_data.m_data + start, end - start);
    m_data.m_size = end - start;
}

namespace DynamicArrayHelpers {
template <typename T> void Resize(DynamicArray<T>& array, usize new_count) {
    array.Resize(new_count);
}
} // namespace DynamicArrayHelpers

// Each array keeps its allocator. With different ones the elements are moved across and memory may
// be allocated, so this is not always a cheap pointer exchange.
template <typename T> void Swap(DynamicArray<T>& a, DynamicArray<T>& b) {
    if (&a == &b) return;
    DynamicArray<T> t(std::move(a));
    a = std::move(b);
    b = std::move(t);
}

// The text of an array as a view.
inline Span<char const> ToSpan(DynamicArray<char> const& s) {
    return s.m_data;
}

} // namespace LS
