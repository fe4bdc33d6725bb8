// The queue and semaphore stand-ins the XPC transport and the helper client wait on.
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch.h"

namespace {

using namespace Platform;

TEST(Dispatch, SemaphoreDeadlinesAndQueueLabels) {
    // A count of zero leaves the first two waits nothing to take, so each returns non-zero: one
    // after 20 ms (20 * 1000 * 1000 ns), one at once.
    dispatch_semaphore_t s = dispatch_semaphore_create(0);
    EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 20 * 1000 * 1000)), 0);
    EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
    dispatch_semaphore_signal(s);
    EXPECT_EQ(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 20 * 1000 * 1000)), 0);
    std::thread later([s] { dispatch_semaphore_signal(s); });
    EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0);
    // Joined before the release, so the signalling thread is done with the semaphore when it goes.
    later.join();
    dispatch_release(s);
    // A forever deadline stays forever instead of wrapping round.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);

    dispatch_queue_t q = dispatch_queue_create("com.larkspindle.installerqueue", DISPATCH_QUEUE_CONCURRENT);
    EXPECT_STREQ(dispatch_queue_get_label(q), "com.larkspindle.installerqueue");
    EXPECT_TRUE(dispatch_queue_is_concurrent(q));
    dispatch_release(q);
}

} // namespace
