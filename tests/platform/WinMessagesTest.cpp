#include "WinMessages.h"

#include <gtest/gtest.h>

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
