#pragma once
// The process-wide timer thread and the owner of one job on it.
#include <atomic>

#include "core/ls_dynamic_array.h"
#include "core/ls_function.h"
#include "core/ls_mutex.h"
#include "core/ls_optional.h"
#include "core/ls_threading.h"
#include "core/ls_time.h"
#include "core/ls_types.h"

namespace LS {

// Runs callbacks once after a delay or every so many milliseconds. Callbacks run one at a time
// on its thread while it holds its mutex, so a callback must not schedule or remove jobs.
struct SchedulerThread {
    struct ScheduledItem {
        u64 id = 0;
        Function<void()> callback;
        i32 interval_ms = 0;
        bool repeat = false;
        TimePoint next_time{};
    };

    // Made on first use; its thread is stopped and joined at process exit. The object itself is
    // never destroyed, so threads that outlive static destruction may still schedule and remove
    // (such jobs are no longer run).
    static SchedulerThread& Instance();

    // Adds a job, or replaces the job with the given id (keep_time keeps its due time); returns
    // the job's id.
    u64 Schedule(Optional<u64> id, Function<void()>&& callback, int interval_ms, bool repeat,
                 TimePoint next_time, bool keep_time);
    // Removes the job; returns once a run of it in progress has finished. False when no job had the id.
    bool Remove(u64 id);

    Mutex mutex;
    // Process-wide, so never in the allocator of whichever thread happened to make the timer.
    DynamicArray<ScheduledItem> items{GeneralPurposeAllocator::GlobalInstance()};
    std::atomic<bool> end{false};
    ThreadWaitEvent wake_event;
    Thread thread;
    std::atomic<u64> next_id{0};
    // Callers of Schedule and Remove waiting for the mutex; the timer thread lets them in before
    // its next pass (the mutex is not fair, and a job as long as its period would starve them).
    std::atomic<u32> waiting{0};

private:
    SchedulerThread();
    void Run();
    void Stop();
    void LockAsCaller();
    friend struct SchedulerThreadStopper;
};

// Owns one job on the timer thread; destroying it removes the job (waiting for a run in progress).
class ScheduledCallback {
public:
    ScheduledCallback() = default;
    ScheduledCallback(ScheduledCallback const&) = delete;
    ScheduledCallback& operator=(ScheduledCallback const&) = delete;
    virtual ~ScheduledCallback();

    // Without a callback the job calls OnScheduledCallback. Calling again while the job exists
    // replaces it under the same id and restarts its timing from now.
    void ScheduleCallback(int interval_ms, bool repeat, Optional<Function<void()>> callback = {});
    void ScheduleOrRestartCallback(int interval_ms, bool repeat, Optional<Function<void()>> callback = {});

    virtual void OnScheduledCallback() {}

    Optional<u64> id;
};

} // namespace LS
