#pragma once
// Threads, their names for log lines, and the auto-reset wait event.
#include <atomic>
#include <pthread.h>

#include "core/ls_function.h"
#include "core/ls_mutex.h"
#include "core/ls_span.h"
#include "core/ls_types.h"
#include "platform/semaphore.h"

namespace LS {

struct ThreadStartOptions {
    u64 stack_size = 0;                      // 0: the system's default
    bool preallocate_temp_allocator = false; // take the temporary buffer before the function runs
    u64 temp_allocator_size = 0;             // 0: the default 12288 bytes
};

// A started thread must be joined or detached by its owner; the destructor does neither.
struct Thread {
    Thread() = default;
    Thread(Thread&& other) : handle(other.handle), joinable(other.joinable) { other.joinable = false; }
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;

    // The name (at most 15 bytes are kept, the system's limit) is given to the system's thread,
    // where debuggers and process listings show it.
    void Start(Function<void()>&& function, Span<char const> name, ThreadStartOptions options = {});
    void Detach();
    void Join();
    bool Joinable() const { return joinable; }

    pthread_t handle{};
    bool joinable = false;
};

// The entry of every thread started by Thread::Start; takes ownership of its start record.
void* ThreadStartProc(void* record);

// The calling thread's name for log lines, empty unless SetThreadName gave one.
extern thread_local char g_thread_name[16];
// Keeps at most 15 bytes of name.
void SetThreadName(Span<char const> name);
// g_thread_name when set; otherwise this thread's log number as "%04x", taken on first use from
// a process-wide counter.
Span<char const> ThreadName();

// Auto-reset event with one waiter: Wait returns once per Signal, and signals given while
// nobody waits collapse into one. It spins briefly before it blocks on the kernel semaphore.
struct ThreadWaitEvent {
    ThreadWaitEvent() = default;
    ThreadWaitEvent(ThreadWaitEvent const&) = delete;
    ThreadWaitEvent& operator=(ThreadWaitEvent const&) = delete;

    void Signal();
    void Wait();
    // Waits at most timeout_seconds; a negative time-out waits without limit.
    void Wait(f64 timeout_seconds);

    std::atomic<i32> status{0}; // 1 signalled, 0 not, -n while n threads wait
    std::atomic<i32> count{0};  // in front of the semaphore; negative while threads block on it
    Platform::Semaphore semaphore;

private:
    void WaitOnCounter(bool timed, f64 timeout_seconds);
};

} // namespace LS
