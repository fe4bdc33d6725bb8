#pragma once
// A non-recursive mutex over a POSIX mutex with default attributes.
#include <pthread.h>

namespace LS {

struct Mutex {
    // The static initialiser equals pthread_mutex_init with default attributes and is a constant,
    // so a global Mutex is usable from any other unit's static initialiser.
    constexpr Mutex() = default;
    ~Mutex();
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    void Lock();
    void Unlock();
    bool TryLock();

    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

struct ScopedMutexLock {
    explicit ScopedMutexLock(Mutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~ScopedMutexLock() { m_mutex.Unlock(); }
    ScopedMutexLock(ScopedMutexLock const&) = delete;
    ScopedMutexLock& operator=(ScopedMutexLock const&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace LS
