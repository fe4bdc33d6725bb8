/*
 * Wraps a process-private POSIX semaphore built inside the object's own storage. Signal adds one;
 * Wait and TimedWait take one, and both retry when a signal handler interrupts them.
 */
#include "platform/semaphore.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <semaphore.h>

namespace Platform {

// Stops the build on a platform whose sem_t would outgrow the opaque storage.
static_assert(sizeof(sem_t) <= sizeof(Semaphore::storage) && alignof(sem_t) <= 8);

static sem_t* Sem(Semaphore& s) {
    return reinterpret_cast<sem_t*>(s.storage);
}

Semaphore::Semaphore() {
    sem_init(new (storage) sem_t, 0, 0);
}

Semaphore::~Semaphore() {
    sem_destroy(Sem(*this));
}

void Semaphore::Signal() {
    sem_post(Sem(*this));
}

void Semaphore::Wait() {
    while (sem_wait(Sem(*this)) != 0 && errno == EINTR) {
    }
}

SemaphoreWaitResult Semaphore::TimedWait(u64 microseconds) {
    if (microseconds == 0) {
        // Polling needs no clock: EAGAIN means the count is zero, reported as TimedOut.
        while (true) {
            if (sem_trywait(Sem(*this)) == 0) return SemaphoreWaitResult::Taken;
            if (errno == EAGAIN) return SemaphoreWaitResult::TimedOut;
            if (errno != EINTR) return SemaphoreWaitResult::Failed;
        }
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Capped far beyond any real wait so that the sum cannot overflow.
    constexpr u64 k_max_us = u64{1} << 50;
    if (microseconds > k_max_us) microseconds = k_max_us;
    deadline.tv_sec += static_cast<time_t>(microseconds / 1000000);
    // 1,500,000 microseconds add 1 second and 500,000,000 ns. If tv_nsec was 700,000,000 the sum
    // is 1,200,000,000, and the carry below leaves 200,000,000, since sem_clockwait rejects values
    // of a full second or more.
    deadline.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    // The deadline is absolute, so a wait interrupted by a signal resumes without drifting.
    while (true) {
        if (sem_clockwait(Sem(*this), CLOCK_MONOTONIC, &deadline) == 0) return SemaphoreWaitResult::Taken;
        if (errno == ETIMEDOUT) return SemaphoreWaitResult::TimedOut;
        if (errno != EINTR) return SemaphoreWaitResult::Failed;
    }
}

} // namespace Platform
