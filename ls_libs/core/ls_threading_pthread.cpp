/*
 * Starts pthreads by way of a heap record that carries the function, options and name into
 * ThreadStartProc, and builds an auto-reset event from two counters in front of a semaphore. Wait
 * lowers status and goes on to WaitOnCounter if no signal was stored. Signal raises status, and
 * passes a token through count when a waiter had already lowered it; the semaphore is posted just
 * when count shows that waiter blocked.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <pthread.h>
#include <utility>

#include "core/ls_allocators.h"
#include "core/ls_assert.h"
#include "core/ls_threading.h"

namespace LS {

namespace {

struct ThreadStartRecord {
    Function<void()> function;
    ThreadStartOptions options;
    char name[16];
};

[[noreturn]] void ThreadCallFailed(char const* function, int line, char const* message) {
    AssertionFailed("result == 0", SourceLocation{__FILE__, line, function}, message);
}

} // namespace

thread_local char g_thread_name[16] = {};

void SetThreadName(Span<char const> name) {
    usize n = name.m_size < 15 ? name.m_size : 15;
    std::memcpy(g_thread_name, name.m_data, n);
    g_thread_name[n] = 0;
}

static std::atomic<u32> g_next_log_number{0};
// Room for five hex digits and the terminator, so number 65536 still fits as "10000".
static thread_local char t_log_number_text[6] = {};

Span<char const> ThreadName() {
    if (g_thread_name[0]) return FromNullTerminated(g_thread_name);
    // The number is drawn once and kept in thread-local storage, so the returned view must not
    // outlive the thread.
    if (!t_log_number_text[0])
        std::snprintf(t_log_number_text, sizeof(t_log_number_text), "%04x", g_next_log_number.fetch_add(1));
    return FromNullTerminated(t_log_number_text);
}

void Thread::Start(Function<void()>&& function, Span<char const> name, ThreadStartOptions options) {
    // ThreadStartProc deletes the record after the function has run; here it is deleted just when
    // pthread_create fails.
    auto* record = new ThreadStartRecord{std::move(function), options, {}};
    // The system keeps at most 15 bytes of a thread's name.
    usize n = name.m_size < 15 ? name.m_size : 15;
    std::memcpy(record->name, name.m_data, n);
    record->name[n] = 0;

    pthread_attr_t attributes;
    bool have_attributes = pthread_attr_init(&attributes) == 0;
    // A stack size the system refuses is dropped and the thread starts with the default
    // attributes.
    if (have_attributes && options.stack_size != 0 &&
        pthread_attr_setstacksize(&attributes, options.stack_size) != 0) {
        pthread_attr_destroy(&attributes);
        have_attributes = false;
    }
    int result = pthread_create(&handle, have_attributes ? &attributes : nullptr, ThreadStartProc, record);
    if (have_attributes) pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete record;
        ThreadCallFailed("Start", __LINE__, "Failed to create a thread");
    }
    joinable = true;
}

// Neither call is made on a thread that is not joinable: its handle means nothing then.
void Thread::Detach() {
    int result = joinable ? pthread_detach(handle) : EINVAL;
    if (result != 0) ThreadCallFailed("Detach", __LINE__, "Failed to detach a thread");
    joinable = false;
}

void Thread::Join() {
    int result = joinable ? pthread_join(handle, nullptr) : EINVAL;
    if (result != 0) ThreadCallFailed("Join", __LINE__, "Failed to join a thread");
    joinable = false;
}

void* ThreadStartProc(void* argument) {
    auto* record = static_cast<ThreadStartRecord*>(argument);
    if (record->name[0]) pthread_setname_np(pthread_self(), record->name);
    PrepareThreadTempAllocator(record->options.temp_allocator_size,
                               record->options.preallocate_temp_allocator);
    record->function();
    delete record;
    return nullptr;
}

void ThreadWaitEvent::Signal() {
    i32 old_status = status.load();
    // A failed exchange reloads old_status. A stored signal (1) is left as it is, so status never
    // exceeds 1.
    do {
        if (old_status == 1) return;
    } while (!status.compare_exchange_weak(old_status, old_status + 1));
    // With the waiter still spinning, count goes from 0 to 1 and the spin takes it without a post.
    // With the waiter blocked, count goes from -1 to 0 and the semaphore is posted.
    if (old_status < 0 && count.fetch_add(1) + 1 <= 0) semaphore.Signal();
}

void ThreadWaitEvent::Wait() {
    if (status.fetch_sub(1) > 0) return;
    WaitOnCounter(false, 0);
}

void ThreadWaitEvent::Wait(f64 timeout_seconds) {
    if (status.fetch_sub(1) > 0) return;
    WaitOnCounter(true, timeout_seconds);
}

void ThreadWaitEvent::WaitOnCounter(bool timed, f64 timeout_seconds) {
    // A signal that arrives within the spin costs no kernel call.
    for (int attempt = 0; attempt < 10001; ++attempt) {
        i32 c = count.load();
        if (c > 0 && count.compare_exchange_strong(c, c - 1)) return;
    }
    if (count.fetch_sub(1) > 0) return;

    f64 us = timeout_seconds * 1e6;
    // Written as !(us >= 0) so that NaN, like a negative time-out, waits without limit.
    if (!timed || !(us >= 0)) {
        semaphore.Wait();
        return;
    }
    // Clamped because converting a double beyond the u64 range is undefined.
    auto result = semaphore.TimedWait(us >= 1.8e19 ? ~u64(0) : u64(us));
    while (result == Platform::SemaphoreWaitResult::TimedOut) {
        // Give back our place in front of the semaphore, unless a signal already took it: then its
        // post is on its way and is ours to take.
        i32 c = count.load();
        if (c < 0) {
            if (count.compare_exchange_strong(c, c + 1)) return;
        } else {
            result = semaphore.TimedWait(0);
        }
    }
}

} // namespace LS
