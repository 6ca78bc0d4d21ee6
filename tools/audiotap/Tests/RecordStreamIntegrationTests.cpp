// Record streams against the test services' PulseAudio daemon.
#include "AudioTapTestSupport.h"
#include "PulseConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace audiotap {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A stream closed just after its first data asked for fresh timing: the answer comes back after
// the stream is gone and must not reach it. Closing at random moments in the first few buffers
// lands in that round trip often enough to show a callback into a freed stream (usually a crash).
TEST(RecordStreamIntegration, NoCallbackReachesAStreamAfterItIsClosed) {
    ASSERT_TRUE(soundServerAvailable()) << "run under scripts/with-test-services";
    const std::string sink = uniqueName("tap_close");
    PulseModule module("module-null-sink", std::vector<std::string>{"sink_name=" + sink});
    ASSERT_TRUE(module.loaded());
    auto connection = PulseConnection::connect("record-stream-close");
    ASSERT_TRUE(connection) << connection.error().userMessage();

    std::atomic<bool> closed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> streamsWithData{0};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> wait(0, 20);
    for (int round = 0; round < 400; ++round) {
        closed = false;
        std::atomic<bool> gotData{false};
        RecordStreamRequest request;
        request.name = "close-test";
        request.sourceName = sink + ".monitor";
        request.sampleRate = 48000;
        request.channels = 2;
        request.fragmentFrames = 480;
        auto stream = (*connection)->openRecordStream(
            request, RecordStreamCallbacks{.onData = [&](std::span<const float>, uint64_t) {
                                               if (closed) ++lateCalls;
                                               gotData = true;
                                           },
                                           .onFailed = [&](int) {
                                               if (closed) ++lateCalls;
                                           }});
        ASSERT_TRUE(stream) << stream.error().userMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
        stream->reset();
        closed = true;  // after the close: a callback running while it waited for the loop is fine
        if (gotData) ++streamsWithData;
    }
    std::this_thread::sleep_for(100ms);  // answers still on their way arrive now
    EXPECT_EQ(lateCalls, 0);
    EXPECT_GT(streamsWithData, 0) << "no stream lived long enough to get data: the test proves nothing";
}

}  // namespace
}  // namespace audiotap
