#include "WinMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(WinMessages, PostingToNoWindowFails) {
    EXPECT_FALSE(WinPostMsg(nullptr, WM_USER + 100, 1, 2));
}

TEST(WinMessages, MessagesFromAnotherThreadArriveInPostingOrder) {
    TMessageQueue queue;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            WinPostMsg(&queue, WM_USER + 100, i, -i);
    });
    std::vector<MPARAM> seen;
    TPostedMessage m;
    while (seen.size() < 100 && queue.Wait(m, 5000)) {
        EXPECT_EQ(m.msg, 0x1064u);
        EXPECT_EQ(m.mp2, -m.mp1);
        seen.push_back(m.mp1);
    }
    poster.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(queue.TryTake(m));
}

// The receiver of a run's result may destroy the queue as soon as it has the
// message; the poster must be done with it by then. A sanitizer build with
// threads checked sees the difference; elsewhere this only runs.
TEST(WinMessages, TheReceiverMayDestroyTheQueueOnceItHasTheMessage) {
    for (int round = 0; round < 200; ++round) {
        auto queue = std::make_unique<TMessageQueue>();
        std::thread poster([window = queue.get()] { WinPostMsg(window, WM_USER + 100, 13, 0); });
        TPostedMessage m;
        ASSERT_TRUE(queue->Wait(m, 30000));
        EXPECT_EQ(m.mp1, 13);
        queue.reset();
        poster.join();
    }
}
