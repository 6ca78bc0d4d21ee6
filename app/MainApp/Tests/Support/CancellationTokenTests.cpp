#include "Support/CancellationToken.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CancellationToken, CopiesShareOneStateSeenByStopTokens)
{
    CancellationToken token;
    const CancellationToken copy = token;
    std::stop_token stop = copy.stopToken();
    int called = 0;
    {
        const auto registration = copy.onCancel([&] { ++called; });
        EXPECT_FALSE(stop.stop_requested());
        std::thread([token]() mutable { token.cancel(); }).join();
        EXPECT_EQ(called, 1);
    }
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_TRUE(stop.stop_requested());
    token.cancel();  // cancelling twice calls nothing again
    EXPECT_EQ(called, 1);

    // A callback registered after cancellation runs at once.
    const auto late = token.onCancel([&] { ++called; });
    EXPECT_EQ(called, 2);
    EXPECT_NE(token, CancellationToken{});
}

}  // namespace
