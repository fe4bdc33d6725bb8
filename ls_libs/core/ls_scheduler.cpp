/*
 * Keeps timed jobs in one unordered list and runs the due ones on a single thread. Schedule and
 * Remove edit the list under the mutex; Run scans it under the same mutex, calls what is due, then
 * sleeps until the earliest due time or a signal. ScheduledCallback holds one job's id and reaches
 * the list through the shared instance.
 */
#include "core/ls_scheduler.h"

#include <sched.h>

#include <new>
#include <utility>

namespace LS {

// Stops the timer thread when static objects are destroyed at exit.
struct SchedulerThreadStopper {
    SchedulerThread* scheduler;
    ~SchedulerThreadStopper() { scheduler->Stop(); }
};

SchedulerThread& SchedulerThread::Instance() {
    // Never-destroyed storage: detached threads may still reach the timer during and after exit.
    alignas(SchedulerThread) static unsigned char storage[sizeof(SchedulerThread)];
    static SchedulerThread* instance = new (storage) SchedulerThread();
    static SchedulerThreadStopper stopper{instance};
    return *instance;
}

SchedulerThread::SchedulerThread() {
    thread.Start([this] { Run(); }, Span<char const>{"SchedulerThread", 15}, ThreadStartOptions{});
}

void SchedulerThread::Stop() {
    // Set before the signal, so that a woken Run sees it and leaves its loop.
    end.store(true);
    wake_event.Signal();
    // A callback that ends the process runs on the timer thread, which cannot join itself.
    if (thread.Joinable() && !pthread_equal(thread.handle, pthread_self())) thread.Join();
}

void SchedulerThread::LockAsCaller() {
    // The count rises before the lock attempt and falls once the mutex is held, so Run, having
    // unlocked, yields until this caller got in.
    waiting.fetch_add(1);
    mutex.Lock();
    waiting.fetch_sub(1);
}

// The last item moves into the removed one's place.
static void RemoveItemAt(DynamicArray<SchedulerThread::ScheduledItem>& items, usize index) {
    // Needs a non-empty list. With four items, removing index 1 puts item 3 there, so a scanning
    // caller must look at the same index again.
    usize last = items.m_data.m_size - 1;
    if (index != last) items.m_data[index] = std::move(items.m_data[last]);
    items.Resize(last);
}

// An id no longer in the list, such as that of a finished one-shot job, is not revived: the job is
// appended under a new id, so callers must keep the returned one.
u64 SchedulerThread::Schedule(Optional<u64> id, Function<void()>&& callback, int interval_ms, bool repeat,
                              TimePoint next_time, bool keep_time) {
    ScheduledItem item;
    item.callback = std::move(callback);
    item.interval_ms = interval_ms;
    item.repeat = repeat;
    item.next_time = next_time;

    u64 result = 0;
    bool replaced = false;
    LockAsCaller();
    if (id) {
        for (auto& existing : items.m_data) {
            if (existing.id != *id) continue;
            existing.callback = std::move(item.callback);
            existing.interval_ms = interval_ms;
            existing.repeat = repeat;
            if (!keep_time) existing.next_time = next_time;
            result = *id;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        item.id = result = next_id.fetch_add(1);
        items.Append(std::move(item));
    }
    mutex.Unlock();
    // The new job may be due before the time Run is sleeping towards.
    wake_event.Signal();
    return result;
}

bool SchedulerThread::Remove(u64 id) {
    bool removed = false;
    LockAsCaller();
    for (usize i = 0; i < items.m_data.m_size;) {
        if (items.m_data[i].id == id) {
            RemoveItemAt(items, i);
            removed = true;
        } else {
            ++i;
        }
    }
    mutex.Unlock();
    return removed;
}

void SchedulerThread::Run() {
    while (!end.load()) {
        TimePoint earliest{~u64(0)};
        mutex.Lock();
        for (usize i = 0; i < items.m_data.m_size;) {
            // Read anew for each item, since the callbacks before it take time.
            TimePoint now = TimePoint::Now();
            ScheduledItem& item = items.m_data[i];
            if (now < item.next_time) {
                if (item.next_time < earliest) earliest = item.next_time;
                ++i;
                continue;
            }
            item.callback();
            // A 100 ms job due at 1000 but found at 1005 is next due at 1105; missed periods are
            // not made up.
            if (item.repeat) {
                // From when it was found due, so the callback's own run time does not add up.
                item.next_time = now + Seconds(item.interval_ms / 1000.0);
                if (item.next_time < earliest) earliest = item.next_time;
                ++i;
            } else {
                // The index stays, because the item moved here has not been checked in this pass.
                RemoveItemAt(items, i);
            }
        }
        bool any = items.m_data.m_size != 0;
        mutex.Unlock();
        while (waiting.load() != 0 && !end.load())
            sched_yield();

        if (any) {
            // Zero or less when callbacks outlasted the earliest due time; the list is then
            // scanned again without sleeping.
            f64 wait = earliest - TimePoint::Now();
            if (wait > 0) wake_event.Wait(wait);
        } else {
            wake_event.Wait();
        }
    }
}

ScheduledCallback::~ScheduledCallback() {
    // An owner that never scheduled anything does not start the timer thread here.
    if (id) {
        SchedulerThread::Instance().Remove(*id);
        id.Reset();
    }
}

void ScheduledCallback::ScheduleCallback(int interval_ms, bool repeat, Optional<Function<void()>> callback) {
    Function<void()> f =
        callback ? std::move(*callback) : Function<void()>([this] { OnScheduledCallback(); });
    SchedulerThread& scheduler = SchedulerThread::Instance();
    TimePoint next_time = TimePoint::Now() + Seconds(interval_ms / 1000.0);
    id = scheduler.Schedule(id, std::move(f), interval_ms, repeat, next_time, false);
}

void ScheduledCallback::ScheduleOrRestartCallback(int interval_ms, bool repeat,
                                                  Optional<Function<void()>> callback) {
    ScheduleCallback(interval_ms, repeat, std::move(callback));
}

} // namespace LS
