#pragma once
// A DynamicArray guarded by a one-byte spin lock. Every access holds the lock; readers copy with TGet.
#include "core/ls_dynamic_array.h"
#include "core/ls_spin_lock.h"

namespace LS {

template <typename T> struct AtomicDynamicArray {
    DynamicArray<T> array;
    SpinLock lock;

    AtomicDynamicArray() = default;
    explicit AtomicDynamicArray(Allocator& a) : array(a) {}

    void Lock() { lock.Lock(); }
    void Unlock() { lock.Unlock(); }

    // A copy in the thread's temporary allocator, taken under the lock.
    DynamicArray<T> TGet() {
        ScopedSpinLock l(lock);
        return array.Clone({nullptr, CloneStrategy::UseTemp});
    }
    void Append(T&& item) {
        ScopedSpinLock l(lock);
        array.Append(std::move(item));
    }
    // Replaces the contents with a copy of `items`.
    void Set(Span<T const> items) requires std::is_copy_constructible_v<T> {
        ScopedSpinLock l(lock);
        array.Clear();
        array.Append(items);
    }
    void Clear() {
        ScopedSpinLock l(lock);
        array.Clear();
    }
};

} // namespace LS
