#include "platform/dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/semaphore.h"

namespace Platform {

static u64 MonotonicNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<u64>(t.tv_sec) * static_cast<u64>(NSEC_PER_SEC) + static_cast<u64>(t.tv_nsec);
}

dispatch_time_t dispatch_time(dispatch_time_t when, i64 delta) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    u64 const base = when == DISPATCH_TIME_NOW ? MonotonicNow() : when;
    if (delta < 0) return static_cast<u64>(-delta) >= base ? 1 : base - static_cast<u64>(-delta);
    if (static_cast<u64>(delta) >= DISPATCH_TIME_FOREVER - base) return DISPATCH_TIME_FOREVER;
    return base + static_cast<u64>(delta);
}

struct DispatchSemaphore {
    std::atomic<i32> references{1};
    std::atomic<long> waiters{0};
    // A signal orders what came before it before what follows the wait it ends. The kernel
    // semaphore does that already; this release/acquire pair says so where race checkers look.
    std::atomic<u64> signals{0};
    Semaphore semaphore;
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    if (value < 0) return nullptr;
    auto* s = new (std::nothrow) DispatchSemaphore;
    if (!s) return nullptr;
    for (long i = 0; i < value; ++i)
        s->semaphore.Signal();
    return s;
}

long dispatch_semaphore_signal(dispatch_semaphore_t s) {
    // Nothing of s is touched after the signal: the woken waiter may release it at once.
    long const woken = s->waiters.load(std::memory_order_relaxed) > 0 ? 1 : 0;
    s->signals.fetch_add(1, std::memory_order_release);
    s->semaphore.Signal();
    return woken;
}

long dispatch_semaphore_wait(dispatch_semaphore_t s, dispatch_time_t deadline) {
    // Counted before blocking, so that a signal sent meanwhile can report a woken waiter.
    s->waiters.fetch_add(1, std::memory_order_relaxed);
    long result = 0;
    if (deadline == DISPATCH_TIME_FOREVER) {
        s->semaphore.Wait();
    } else {
        u64 const now = MonotonicNow();
        u64 const target = deadline == DISPATCH_TIME_NOW ? now : deadline;
        // Rounded up so that the time asked for does not fall short of the deadline: 1500 ns left
        // become 2 us. A deadline already past gives 0.
        u64 const remaining_us = target > now ? (target - now + 999) / 1000 : 0;
        result = s->semaphore.TimedWait(remaining_us) == SemaphoreWaitResult::Taken ? 0 : 1;
    }
    if (result == 0) s->signals.load(std::memory_order_acquire);
    s->waiters.fetch_sub(1, std::memory_order_relaxed);
    return result;
}

void dispatch_retain(dispatch_semaphore_t s) {
    s->references.fetch_add(1, std::memory_order_relaxed);
}

void dispatch_release(dispatch_semaphore_t s) {
    // The acquire-release order makes the other holders' writes visible to the thread that
    // deletes.
    if (s && s->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

struct DispatchQueueAttributes {
    bool concurrent;
};
DispatchQueueAttributes const k_dispatch_queue_concurrent{true};

struct DispatchQueue {
    std::atomic<i32> references{1};
    bool concurrent = false;
    char* label = nullptr;
};

dispatch_queue_t dispatch_queue_create(char const* label, dispatch_queue_attr_t attributes) {
    auto* q = new (std::nothrow) DispatchQueue;
    if (!q) return nullptr;
    q->concurrent = attributes && attributes->concurrent;
    if (label) {
        usize const n = strlen(label);
        q->label = static_cast<char*>(malloc(n + 1));
        // If the label's memory cannot be had, the queue is still returned and its label reads as
        // an empty string.
        if (q->label) memcpy(q->label, label, n + 1);
    }
    return q;
}

char const* dispatch_queue_get_label(dispatch_queue_t q) {
    return q && q->label ? q->label : "";
}

bool dispatch_queue_is_concurrent(dispatch_queue_t q) {
    return q && q->concurrent;
}

void dispatch_retain(dispatch_queue_t q) {
    q->references.fetch_add(1, std::memory_order_relaxed);
}

void dispatch_release(dispatch_queue_t q) {
    if (q && q->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        free(q->label);
        delete q;
    }
}

} // namespace Platform
