/*
 * Keeps storage for a T inside the object and builds or destroys the T there by hand, so an empty
 * Optional needs no default constructor of T. The flag is the sole record of whether a T lives in
 * the union. Emplace and Reset change both together, and the assignments and the destructor go
 * through them.
 */
#pragma once
// A value that may be absent: {value, has_value}, the value first.
#include <new>
#include <type_traits>
#include <utility>

namespace LS {

struct NullOpt {};
constexpr NullOpt k_nullopt{};

template <typename T> struct Optional {
    union {
        T value;
    };
    bool has_value = false;

    Optional() {}
    Optional(NullOpt) {}
    Optional(T const& v) requires std::is_copy_constructible_v<T> : value(v), has_value(true) {}
    Optional(T&& v) : value(std::move(v)), has_value(true) {}
    Optional(Optional const& o) requires std::is_copy_constructible_v<T> : has_value(o.has_value) {
        if (has_value) new (&value) T(o.value);
    }
    // The source keeps its flag and a moved-from value, which its own destructor still destroys.
    Optional(Optional&& o) : has_value(o.has_value) {
        if (has_value) new (&value) T(std::move(o.value));
    }
    Optional& operator=(Optional const& o) requires std::is_copy_constructible_v<T> {
        if (this != &o) {
            Reset();
            if (o.has_value) Emplace(o.value);
        }
        return *this;
    }
    Optional& operator=(Optional&& o) {
        if (this != &o) {
            Reset();
            if (o.has_value) Emplace(std::move(o.value));
        }
        return *this;
    }
    ~Optional() { Reset(); }

    template <typename... Args> T& Emplace(Args&&... args) {
        Reset();
        // The flag is set after construction, so a constructor that throws leaves the Optional
        // empty.
        new (&value) T(std::forward<Args>(args)...);
        has_value = true;
        return value;
    }
    void Reset() {
        if (has_value) {
            value.~T();
            has_value = false;
        }
    }

    bool HasValue() const { return has_value; }
    explicit operator bool() const { return has_value; }
    // The accessors do not test the flag; the caller must know that a value is present.
    T& Value() { return value; }
    T const& Value() const { return value; }
    T& operator*() { return value; }
    T const& operator*() const { return value; }
    T* operator->() { return &value; }
    T const* operator->() const { return &value; }
};

} // namespace LS
