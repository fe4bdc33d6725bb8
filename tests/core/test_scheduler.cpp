// The timer thread: one-shot and repeating jobs, removal while a job runs, many schedulers, and
// the end of the process while other threads still use it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

#include "core/ls_allocators.h"
#include "core/ls_scheduler.h"

namespace {

using LS::SchedulerThread;

constexpr double k_must_end = 30.0; // generous bound for waits that must end

// Polls cond until it holds or the bound passes.
template <typename F> bool Eventually(F cond) {
    auto start = LS::TimePoint::Now();
    // The condition is tried before the clock is read, so one that already holds passes without a
    // sleep. A false return lets ASSERT_TRUE fail the test where a plain wait would hang.
    while (!cond()) {
        if (LS::TimePoint::Now() - start > k_must_end) return false;
        LS::Sleep(1);
    }
    return true;
}

// Reads the size under the scheduler's own mutex, so the count can't be taken in the middle of a
// change made under that lock. The tests of one process share the instance, so a job left behind
// would show up in a later test's count.
usize JobCount() {
    auto& s = SchedulerThread::Instance();
    LS::ScopedMutexLock lock(s.mutex);
    return s.items.m_data.m_size;
}

TEST(Scheduler, OneShotJobRunsOnceAndIsRemoved) {
    std::atomic<int> runs{0};
    auto& s = SchedulerThread::Instance();
    u64 id = s.Schedule(
        {}, [&] { runs.fetch_add(1); }, 0, false, LS::TimePoint::Now(), false);
    ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
    EXPECT_EQ(JobCount(), 0u); // removed in the same pass, under the lock we just waited for
    EXPECT_FALSE(s.Remove(id));
    LS::Sleep(30);
    EXPECT_EQ(runs.load(), 1);
}

TEST(Scheduler, RepeatingJobRunsUntilRemoved) {
    std::atomic<int> runs{0};
    auto& s = SchedulerThread::Instance();
    u64 id = s.Schedule(
        {}, [&] { runs.fetch_add(1); }, 5, true, LS::TimePoint::Now(), false);
    ASSERT_TRUE(Eventually([&] { return runs.load() >= 3; }));
    EXPECT_TRUE(s.Remove(id));
    // Read only after Remove has returned: Remove waits for a run in progress, so a count that
    // still grows after this means the job survived.
    int after = runs.load();
    LS::Sleep(50);
    EXPECT_EQ(runs.load(), after);
    EXPECT_EQ(JobCount(), 0u);
}

TEST(Scheduler, ReplacingAJobKeepsItsIdAndCanKeepItsTime) {
    auto& s = SchedulerThread::Instance();
    std::atomic<int> which{0};
    // An hour ahead, so the first callback can't come due during the test and which stays 0 until
    // a replacement runs.
    auto far = LS::TimePoint::Now() + LS::Seconds(3600);
    u64 id = s.Schedule(
        {}, [&] { which = 1; }, 1000, false, far, false);
    // keep_time: the new callback takes over but stays due in an hour.
    EXPECT_EQ(s.Schedule(
                  id, [&] { which = 2; }, 0, false, LS::TimePoint::Now(), true),
              id);
    LS::Sleep(30);
    EXPECT_EQ(which.load(), 0);
    // Without keep_time the same id becomes due at once. Ending at 3, not 2, shows that the latest
    // callback replaced the one before it.
    EXPECT_EQ(s.Schedule(
                  id, [&] { which = 3; }, 0, false, LS::TimePoint::Now(), false),
              id);
    ASSERT_TRUE(Eventually([&] { return which.load() == 3; }));
    EXPECT_EQ(JobCount(), 0u);
}

TEST(Scheduler, RemoveWaitsForARunningJob) {
    auto& s = SchedulerThread::Instance();
    std::atomic<bool> started{false}, finished{false};
    // The job repeats so that it is still listed while it runs, and it sets started before the
    // pause so that Remove is called during a run. If Remove returned early, finished could still
    // be false and the callback would write to locals of a test that had ended.
    u64 id = s.Schedule(
        {},
        [&] {
            started = true;
            LS::Sleep(100);
            finished = true;
        },
        0, true, LS::TimePoint::Now(), false);
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    s.Remove(id);
    EXPECT_TRUE(finished.load());
}

TEST(Scheduler, ManyJobsFromManyThreads) {
    auto& s = SchedulerThread::Instance();
    constexpr int k_threads = 6, k_jobs = 60;
    std::atomic<int> runs{0};
    // Each thread writes only its own row, so the rows need no lock; they are read after the
    // joins.
    u64 ids[k_threads][k_jobs];
    LS::Thread threads[k_threads];
    for (int t = 0; t < k_threads; ++t)
        threads[t].Start(
            [&, t] {
                for (int j = 0; j < k_jobs; ++j) {
                    // Due times spread over 0 to 4 ms, so jobs don't come due in the order they
                    // were added: j = 4 is due 4 ms ahead, j = 5 at once.
                    auto due = LS::TimePoint::Now() + LS::Seconds((j % 5) / 1000.0);
                    ids[t][j] = s.Schedule(
                        {}, [&] { runs.fetch_add(1); }, j % 5, false, due, false);
                    // j = 0, 7, up to 56 gives nine extra jobs a thread, added and removed while
                    // the timer works. Their callback is empty, so one that runs before its
                    // removal doesn't disturb the count of 6 * 60 = 360.
                    if (j % 7 == 0)
                        s.Remove(s.Schedule(
                            {}, [] {}, 1000, true, due, false));
                }
            },
            LS::FromNullTerminated("scheduling"));
    for (auto& t : threads)
        t.Join();
    ASSERT_TRUE(Eventually([&] { return runs.load() == k_threads * k_jobs; }));
    std::set<u64> unique;
    for (auto& row : ids)
        unique.insert(std::begin(row), std::end(row));
    EXPECT_EQ(unique.size(), usize(k_threads * k_jobs));
    EXPECT_EQ(JobCount(), 0u);
    LS::Sleep(20);
    EXPECT_EQ(runs.load(), k_threads * k_jobs);
}

struct CountingCallback : LS::ScheduledCallback {
    std::atomic<int> calls{0};
    void OnScheduledCallback() override { calls.fetch_add(1); }
    ~CountingCallback() override {
        // Our override must not be called while this object is half destroyed.
        if (id) SchedulerThread::Instance().Remove(*id);
    }
};

TEST(ScheduledCallback, RescheduleKeepsIdAndDestructionRemovesTheJob) {
    u64 id;
    std::atomic<int> function_calls{0};
    {
        CountingCallback c;
        c.ScheduleCallback(3600 * 1000, false);
        ASSERT_TRUE(c.id.HasValue());
        id = *c.id;
        c.ScheduleOrRestartCallback(2, true, LS::Function<void()>([&] { function_calls.fetch_add(1); }));
        EXPECT_EQ(*c.id, id);
        ASSERT_TRUE(Eventually([&] { return function_calls.load() >= 2; }));
        c.ScheduleOrRestartCallback(2, true); // back to the override
        ASSERT_TRUE(Eventually([&] { return c.calls.load() >= 2; }));
        EXPECT_EQ(*c.id, id);
    }
    EXPECT_FALSE(SchedulerThread::Instance().Remove(id));
    EXPECT_EQ(JobCount(), 0u);
}

TEST(ScheduledCallback, AJobThatRanOrWasRemovedLeavesNothingToDo) {
    std::atomic<int> calls{0};
    LS::ScheduledCallback once;
    once.ScheduleCallback(0, false, LS::Function<void()>([&] { calls.fetch_add(1); }));
    ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
    EXPECT_FALSE(SchedulerThread::Instance().Remove(*once.id));

    // A stale id matches nothing: scheduling again makes a new job.
    u64 stale = *once.id;
    once.ScheduleCallback(0, false, LS::Function<void()>([&] { calls.fetch_add(1); }));
    EXPECT_NE(*once.id, stale);
    ASSERT_TRUE(Eventually([&] { return calls.load() == 2; }));
}

// The timer is made for the whole process: a first use inside a temporary scope, with the temporary
// allocator as the thread's default, must not leave its job list in memory the scope gives back.
TEST(SchedulerDeathTest, FirstUseInsideATemporaryScope) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LS::Allocator& general = LS::GeneralPurposeAllocator::GlobalInstance();
            auto far = LS::TimePoint::Now() + LS::Seconds(3600);
            {
                LS::ScopedTempAllocatorUsage temp;
                LS::ScopedAllocator in_temp(LS::TempAllocator());
                auto& s = SchedulerThread::Instance();
                for (int i = 0; i < 40; ++i) // enough to grow the list a few times
                    s.Schedule({}, LS::Function<void()>([] {}, general), 1000, false, far, false);
            }
            {
                // Whatever the scope gave back is taken again and overwritten.
                LS::ScopedTempAllocatorUsage temp;
                for (int i = 0; i < 50; ++i)
                    std::memset(LS::TempAllocator().AllocateRaw({}, 4000, 16).m_data, 0xEE, 4000);
            }
            auto& s = SchedulerThread::Instance();
            if (s.items.m_allocator != &general) std::exit(1);
            std::atomic<int> runs{0};
            LS::Thread other;
            other.Start(
                [&] {
                    for (int i = 0; i < 40; ++i)
                        s.Schedule({}, LS::Function<void()>([&runs] { runs.fetch_add(1); }, general), 0,
                                   false, LS::TimePoint::Now(), false);
                },
                LS::FromNullTerminated("scheduling"));
            other.Join();
            std::exit(Eventually([&] { return runs.load() == 40; }) && JobCount() == 40 ? 3 : 2);
        },
        ::testing::ExitedWithCode(3), "");
}

// A job as long as its period keeps the timer busy: it unlocks between passes only for an
// instant, and the mutex is not fair. Callers of Schedule and Remove must still get in before
// its next pass. Run in a child process, since a starved caller cannot be freed: the bound only
// turns the hang into a failure.
TEST(SchedulerDeathTest, CallersGetInWhileAJobKeepsTheTimerBusy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& s = SchedulerThread::Instance();
            std::atomic<int> runs{0};
            s.Schedule(
                {},
                [&] {
                    runs.fetch_add(1);
                    LS::Sleep(20);
                },
                0, true, LS::TimePoint::Now(), false);
            while (runs.load() < 2)
                LS::Sleep(1);
            std::atomic<bool> done{false};
            LS::Thread caller;
            caller.Start(
                [&] {
                    auto far = LS::TimePoint::Now() + LS::Seconds(3600);
                    for (int i = 0; i < 400; ++i)
                        s.Remove(s.Schedule(
                            {}, [] {}, 1000, false, far, false));
                    done = true;
                },
                LS::FromNullTerminated("scheduling"));
            if (!Eventually([&] { return done.load(); })) std::exit(2);
            caller.Join();
            // The timer still runs the busy job; ending the process stops it.
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

// Static destruction at exit stops the timer while a detached thread keeps scheduling and
// removing jobs; the process must end cleanly.
TEST(SchedulerDeathTest, ExitWhileDetachedThreadsUseTheTimer) {
    // The threadsafe style starts the test program afresh for the child, which so doesn't begin as
    // a bare fork lacking the timer thread of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs static destructors but doesn't unwind this block, so runs stays alive for the
    // job that still refers to it. Code 3 can't be mistaken for a normal end, and a crash during
    // shutdown would end the child by a signal instead.
    EXPECT_EXIT(
        {
            auto& s = SchedulerThread::Instance();
            std::atomic<int> runs{0};
            s.Schedule(
                {}, [&] { runs.fetch_add(1); }, 1, true, LS::TimePoint::Now(), false);
            for (int i = 0; i < 3; ++i) {
                LS::Thread worker;
                worker.Start(
                    [&s] {
                        while (true) {
                            LS::ScheduledCallback c;
                            c.ScheduleCallback(1, true, LS::Function<void()>([] {}));
                            s.Remove(s.Schedule(
                                {}, [] {}, 0, false, LS::TimePoint::Now(), false));
                        }
                    },
                    LS::FromNullTerminated("worker"));
                worker.Detach();
            }
            while (runs.load() < 5)
                LS::Sleep(1);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
