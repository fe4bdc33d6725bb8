// Threads, their names, start options, the monotonic clock and the wait event.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>

#include "core/ls_allocators.h"
#include "core/ls_threading.h"
#include "core/ls_time.h"

namespace {

using LS::Span;

Span<char const> Text(char const* s) {
    return LS::FromNullTerminated(s);
}

TEST(Thread, SystemNameIsKeptWithinFifteenBytes) {
    struct Case {
        char const* given;
        char const* expected;
    } const cases[] = {
        {"SchedulerThread", "SchedulerThread"},
        {"FileLoggerThread", "FileLoggerThrea"},
        {"x", "x"},
    };
    for (auto const& c : cases) {
        char seen[32] = {};
        LS::Thread t;
        EXPECT_FALSE(t.Joinable());
        t.Start([&] { pthread_getname_np(pthread_self(), seen, sizeof(seen)); }, Text(c.given));
        EXPECT_TRUE(t.Joinable());
        t.Join();
        EXPECT_FALSE(t.Joinable());
        EXPECT_STREQ(seen, c.expected) << c.given;
    }
}

TEST(Thread, LogNamesAreHexNumbersUnlessSet) {
    char first[8] = {}, again[8] = {}, other[8] = {}, named[32] = {};
    LS::Thread a, b;
    a.Start(
        [&] {
            auto n = LS::ThreadName();
            std::memcpy(first, n.m_data, n.m_size);
            n = LS::ThreadName();
            std::memcpy(again, n.m_data, n.m_size);
            LS::SetThreadName(Text("a-name-longer-than-fifteen"));
            n = LS::ThreadName();
            std::memcpy(named, n.m_data, n.m_size);
        },
        Text("a"));
    a.Join();
    b.Start(
        [&] {
            auto n = LS::ThreadName();
            std::memcpy(other, n.m_data, n.m_size);
        },
        Text("b"));
    b.Join();
    for (char const* n : {first, other}) {
        EXPECT_GE(std::strlen(n), 4u);
        EXPECT_EQ(std::strspn(n, "0123456789abcdef"), std::strlen(n)) << n;
    }
    EXPECT_STREQ(first, again);
    EXPECT_STRNE(first, other);
    EXPECT_STREQ(named, "a-name-longer-t");
}

TEST(Thread, DetachedThreadRunsToTheEnd) {
    // The detached thread may still be inside Signal when Wait returns: it shares the event and
    // the flag, so they outlive whichever side ends last.
    struct Shared {
        LS::ThreadWaitEvent done;
        std::atomic<bool> ran{false};
    };
    auto shared = std::make_shared<Shared>();
    LS::Thread t;
    t.Start(
        [shared] {
            shared->ran = true;
            shared->done.Signal();
        },
        Text("detached"));
    t.Detach();
    EXPECT_FALSE(t.Joinable());
    shared->done.Wait(60.0);
    EXPECT_TRUE(shared->ran.load());
}

TEST(Thread, StartOptionsShapeTheTemporaryBufferAndStack) {
    u64 const page = LS::GetSystemStats().page_size;
    struct Case {
        LS::ThreadStartOptions options;
        u64 buffer_before; // bytes held before the first temporary allocation
        u64 buffer_after;  // bytes held after it
        u64 min_stack;
    } const cases[] = {
        {{0, false, 0}, 0, (12288 + page - 1) / page * page, 0},
        {{0, true, 4096}, (4096 + page - 1) / page * page, (4096 + page - 1) / page * page, 0},
        {{0, true, 0}, (12288 + page - 1) / page * page, (12288 + page - 1) / page * page, 0},
        {{1, false, 0}, 0, (12288 + page - 1) / page * page, 0}, // refused: default attributes
        {{4u << 20, false, 0}, 0, (12288 + page - 1) / page * page, 4u << 20},
    };
    for (auto const& c : cases) {
        u64 before = ~u64(0), after = ~u64(0), stack = 0;
        LS::Thread t;
        t.Start(
            [&] {
                before = LS::TempAllocator().buffer.m_size;
                LS::TempAllocator().AllocateRaw({}, 16, 16);
                after = LS::TempAllocator().buffer.m_size;
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    size_t size = 0;
                    pthread_attr_getstacksize(&attr, &size);
                    stack = size;
                    pthread_attr_destroy(&attr);
                }
            },
            Text("options"), c.options);
        t.Join();
        EXPECT_EQ(before, c.buffer_before) << c.options.stack_size << " " << c.options.temp_allocator_size;
        EXPECT_EQ(after, c.buffer_after);
        EXPECT_GE(stack, c.min_stack);
        EXPECT_GT(stack, 0u);
    }
}

// Thread call failures end the process through the fatal assertion; on this thread it throws.
TEST(Thread, FailedCallsTakeTheFatalPath) {
    struct Case {
        char const* message;
        void (*call)();
    } const cases[] = {
        {"Failed to create a thread",
         [] {
             LS::Thread t; // a stack larger than any address space this process can have
             t.Start([] {}, Text("huge"), LS::ThreadStartOptions{u64(1) << 46, false, 0});
         }},
        {"Failed to join a thread", [] { LS::Thread().Join(); }},
        {"Failed to detach a thread", [] { LS::Thread().Detach(); }},
    };
    for (auto const& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (std::runtime_error const& e) {
            std::string report = e.what();
            EXPECT_NE(report.find("[ASSERTION FAILED]: result == 0,  \"" + std::string(c.message) + "\""),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find("ls_threading_pthread"), std::string::npos) << report;
        }
    }
}

TEST(TimePoint, Arithmetic) {
    LS::TimePoint t0{1000};
    EXPECT_EQ((t0 + LS::Seconds(0.0001)).nanoseconds, 1000u + 100000u);
    EXPECT_EQ((t0 + LS::Seconds(-0.0000005)).nanoseconds, 500u);
    LS::TimePoint t1{1000 + 1500000000ull};
    EXPECT_DOUBLE_EQ(t1 - t0, 1.5);
    EXPECT_DOUBLE_EQ(t0 - t1, -1.5);
    LS::TimePoint a = LS::TimePoint::Now(), b = LS::TimePoint::Now();
    EXPECT_FALSE(b < a);
}

// A wait that must end ends well within this (never a timing claim about the event itself).
constexpr double k_must_end = 30.0;

double TimedWait(LS::ThreadWaitEvent& e, double timeout) {
    auto start = LS::TimePoint::Now();
    e.Wait(timeout);
    return LS::TimePoint::Now() - start;
}

// After everything has settled, no signal is lost and none is owed: the counter in front of the
// semaphore is not negative and the semaphore holds nothing.
void ExpectSettled(LS::ThreadWaitEvent& e) {
    EXPECT_GE(e.count.load(), 0);
    EXPECT_EQ(e.semaphore.TimedWait(0), Platform::SemaphoreWaitResult::TimedOut);
}

TEST(ThreadWaitEvent, SignalsWithoutWaiterCollapseIntoOne) {
    LS::ThreadWaitEvent e;
    e.Signal();
    e.Signal();
    EXPECT_EQ(e.status.load(), 1);
    EXPECT_LT(TimedWait(e, k_must_end), k_must_end / 2);
    // The second signal was absorbed: this wait times out, and afterwards nothing is pending.
    e.Wait(0.01);
    EXPECT_EQ(e.count.load(), 0);
    ExpectSettled(e);
}

TEST(ThreadWaitEvent, SignalAfterTimeOutIsHeldAndTwoSignalsServeTwoWaits) {
    LS::ThreadWaitEvent e;
    e.Wait(0.05); // times out
    ExpectSettled(e);
    e.Signal();
    EXPECT_LT(TimedWait(e, k_must_end), k_must_end / 2);
    e.Wait(0.01); // times out again
    e.Signal();
    e.Signal();
    EXPECT_LT(TimedWait(e, k_must_end), k_must_end / 2);
    EXPECT_LT(TimedWait(e, k_must_end), k_must_end / 2);
    ExpectSettled(e);
}

TEST(ThreadWaitEvent, SignalWakesABlockedWaiter) {
    for (bool timed : {false, true}) {
        LS::ThreadWaitEvent e;
        std::atomic<bool> woke{false};
        LS::Thread waiter;
        waiter.Start(
            [&] {
                if (timed)
                    e.Wait(k_must_end * 4);
                else
                    e.Wait();
                woke = true;
            },
            Text("waiter"));
        while (e.count.load() >= 0) // until it has gone past the spin and blocks
            LS::Sleep(1);
        EXPECT_FALSE(woke.load());
        e.Signal();
        waiter.Join();
        EXPECT_TRUE(woke.load());
        ExpectSettled(e);
    }
}

// Producers publish work and signal; the one consumer must never sleep through published work,
// also when its short timed waits keep timing out while signals arrive.
TEST(ThreadWaitEvent, NoSignalIsLostUnderContention) {
    for (double timeout : {-1.0, 0.0001}) {
        LS::ThreadWaitEvent e;
        constexpr int k_producers = 4, k_items = 2000;
        std::atomic<int> published{0};
        LS::Thread producers[k_producers];
        for (auto& p : producers)
            p.Start(
                [&] {
                    for (int i = 0; i < k_items; ++i) {
                        published.fetch_add(1);
                        e.Signal();
                    }
                },
                Text("producer"));
        int slow_waits = 0;
        while (published.load() < k_producers * k_items) {
            if (timeout < 0) {
                if (TimedWait(e, k_must_end) > k_must_end / 2) ++slow_waits;
            } else {
                e.Wait(timeout);
            }
        }
        for (auto& p : producers)
            p.Join();
        EXPECT_EQ(slow_waits, 0);
        // Drain whatever is still pending, then the event must be settled.
        e.Wait(0.01);
        e.Wait(0.01);
        ExpectSettled(e);
    }
}

} // namespace
