#pragma once
// The result of a fallible operation: a value or an Error, and a flag that tells which.
#include "core/ls_errors.h"

#include <new>
#include <type_traits>
#include <utility>

namespace LS {

// Dropping one unread loses its error: a deliberate drop says so with (void).
template <typename T> struct [[nodiscard]] Outcome {
    union {
        T value;
        Error error;
    };
    bool has_error;

    Outcome(T const& v) requires std::is_copy_constructible_v<T> : value(v), has_error(false) {}
    Outcome(T&& v) : value(std::move(v)), has_error(false) {}
    Outcome(Error const& e) : error(e), has_error(true) {}
    Outcome(Outcome&& o) : has_error(o.has_error) {
        if (has_error)
            new (&error) Error(o.error);
        else
            new (&value) T(std::move(o.value));
    }
    Outcome(Outcome const& o) requires std::is_copy_constructible_v<T> : has_error(o.has_error) {
        if (has_error)
            new (&error) Error(o.error);
        else
            new (&value) T(o.value);
    }
    Outcome& operator=(Outcome&& o) {
        if (this != &o) {
            // The two sides may hold different members, so the old one is ended and the object is
            // built anew in place. The self check matters: the source would otherwise be destroyed
            // before it is read.
            this->~Outcome();
            new (this) Outcome(std::move(o));
        }
        return *this;
    }
    ~Outcome() {
        if (!has_error) value.~T();
    }

    bool HasError() const { return has_error; }
    bool HasValue() const { return !has_error; }
    T& Value() { return value; }
    T const& Value() const { return value; }
    // Moves the value out; the outcome keeps a moved-from value.
    T ReleaseValue() { return std::move(value); }
    Error const& GetError() const { return error; }
};

template <> struct [[nodiscard]] Outcome<void> {
    Error error{};
    bool has_error = false;

    constexpr Outcome() = default;
    constexpr Outcome(Error const& e) : error(e), has_error(true) {}

    bool HasError() const { return has_error; }
    bool HasValue() const { return !has_error; }
    Error const& GetError() const { return error; }
};

// The success of an Outcome<void>.
inline constexpr Outcome<void> k_success{};

} // namespace LS
