// The wait event against the bare kernel semaphore, the timer thread's schedule/remove, and the
// cost of one line logged to the rotating file logger.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/ls_loggers.h"
#include "core/ls_scheduler.h"
#include "core/ls_threading.h"
#include "platform/semaphore.h"

namespace {

// A pending signal is taken without a kernel call.
void BM_WaitEventSignalThenWait(benchmark::State& state) {
    LS::ThreadWaitEvent e;
    for (auto _ : state) {
        e.Signal();
        e.Wait();
    }
}
BENCHMARK(BM_WaitEventSignalThenWait);

void BM_SemaphoreSignalThenWait(benchmark::State& state) {
    Platform::Semaphore s;
    for (auto _ : state) {
        s.Signal();
        s.Wait();
    }
}
BENCHMARK(BM_SemaphoreSignalThenWait);

// Two threads hand a turn back and forth; each round trip is two wake-ups.
template <typename Event> void PingPong(benchmark::State& state) {
    Event there, back;
    std::atomic<bool> stop{false};
    LS::Thread peer;
    peer.Start(
        [&] {
            while (true) {
                there.Wait();
                if (stop.load()) break;
                back.Signal();
            }
        },
        LS::FromNullTerminated("peer"));
    for (auto _ : state) {
        there.Signal();
        back.Wait();
    }
    stop = true;
    there.Signal();
    peer.Join();
}
void BM_WaitEventPingPong(benchmark::State& state) {
    PingPong<LS::ThreadWaitEvent>(state);
}
void BM_SemaphorePingPong(benchmark::State& state) {
    PingPong<Platform::Semaphore>(state);
}
BENCHMARK(BM_WaitEventPingPong)->UseRealTime();
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

void BM_ScheduleAndRemove(benchmark::State& state) {
    auto& s = LS::SchedulerThread::Instance();
    auto later = LS::TimePoint::Now() + LS::Seconds(3600);
    for (auto _ : state)
        s.Remove(s.Schedule(
            {}, [] {}, 1000, false, later, false));
}
BENCHMARK(BM_ScheduleAndRemove);

void BM_RotatingFileLoggerLine(benchmark::State& state) {
    char folder[] = "/tmp/nimbra-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string path = std::string(folder) + "/bench.txt";
    {
        auto logger = LS::RotatingFileLogger::CreateUsingFilepath(
                          LS::AbsolutePath::FromKnownAbsolute({path.data(), path.size()}))
                          .ReleaseValue();
        for (auto _ : state)
            logger->Log(LS::FromNullTerminated("a line of about forty characters, logged"),
                        LS::LogCategory::Info, true);
    } // includes writing out what is still queued
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
BENCHMARK(BM_RotatingFileLoggerLine);

} // namespace

BENCHMARK_MAIN();
