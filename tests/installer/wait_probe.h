#pragma once
// Checks that a step waits for a worker's thread that is still on its way out.
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "installer_shared_state.h"

// Marks the thread as not yet returned, runs action while the thread returns a moment later, and
// expects action to have waited for it.
inline void ExpectToWaitForTheThread(WorkerThreadReturned& thread_returned,
                                     std::function<void()> const& action) {
    thread_returned.MarkStarting();
    std::atomic<bool> returned{false};
    std::thread on_its_way_out([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        returned.store(true);
        thread_returned.MarkReturned();
    });
    action();
    EXPECT_TRUE(returned.load()) << "went on before the thread had returned";
    on_its_way_out.join();
}
