#pragma once
// A counting kernel semaphore for threads of one process. Timed waits run on CLOCK_MONOTONIC,
// so changing the wall clock neither shortens nor lengthens them.
#include "core/ls_types.h"

namespace Platform {

enum class SemaphoreWaitResult { Taken, TimedOut, Failed };

struct Semaphore {
    Semaphore(); // initial value 0
    ~Semaphore();
    Semaphore(Semaphore const&) = delete;
    Semaphore& operator=(Semaphore const&) = delete;

    void Signal();
    void Wait();
    // Waits at most the given time; 0 only takes what is already there.
    SemaphoreWaitResult TimedWait(u64 microseconds);

    // Storage of the system's sem_t, kept opaque so this header pulls in no system header.
    alignas(8) unsigned char storage[32];
};

} // namespace Platform
