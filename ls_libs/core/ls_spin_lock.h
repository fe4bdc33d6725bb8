#pragma once
// A one-byte spin lock for short copies and appends. Not re-entrant.
#include "core/ls_types.h"

#include <atomic>

namespace LS {

struct SpinLock {
    std::atomic<u8> byte{0};

    void Lock() {
        while (byte.exchange(1, std::memory_order_seq_cst) & 1) {
        }
    }
    void Unlock() { byte.exchange(0, std::memory_order_seq_cst); }
};

struct ScopedSpinLock {
    explicit ScopedSpinLock(SpinLock& l) : m_lock(l) { m_lock.Lock(); }
    ~ScopedSpinLock() { m_lock.Unlock(); }
    ScopedSpinLock(ScopedSpinLock const&) = delete;
    ScopedSpinLock& operator=(ScopedSpinLock const&) = delete;

private:
    SpinLock& m_lock;
};

} // namespace LS
