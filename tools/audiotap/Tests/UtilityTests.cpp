// Shared pieces: channel downmix, levels, the RMS reporter, host-clock conversions, transport
// names, the timeline anchor and the work queue.
#include "AudioUtilities.h"
#include "HostClock.h"
#include "TimelineAnchor.h"
#include "WorkQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <sys/wait.h>
#include <thread>

namespace audiotap {
namespace {

TEST(DownmixToMono, AveragesWholeFramesAndPassesMonoThrough) {
    struct Case {
        std::vector<float> input;
        int channels;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{1, 3, 2, 4}, 2, {2, 3}},
        {{1, 3, 2, 4}, 3, {2}},  // the fourth sample does not fill a frame
        {{5}, 2, {5}},           // fewer samples than channels: unchanged
        {{1, 2, 3}, 1, {1, 2, 3}},
        {{}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(downmixToMono(c.input, c.channels), c.expected);
    }
}

TEST(TransportTypeName, KnownCodesAndUnknownOnesByNumber) {
    EXPECT_EQ(transportTypeName(fourCharCode("bltn")), "Built-In");
    EXPECT_EQ(transportTypeName(fourCharCode("usb ")), "USB");
    EXPECT_EQ(transportTypeName(fourCharCode("blue")), "Bluetooth");
    EXPECT_EQ(transportTypeName(fourCharCode("virt")), "Virtual");
    EXPECT_EQ(transportTypeName(fourCharCode("ccwl")), "ContinuityCapture-Wireless");
    EXPECT_EQ(transportTypeName(fourCharCode("abcd")), "Unknown(1633837924)");
    EXPECT_EQ(transportTypeName(0), "Unknown(0)");
}

TEST(LevelPublisher, ReadsSilentBeforeAnyPublishAndHalfASecondAfterTheLast) {
    LevelPublisher publisher;
    const uint64_t t0 = secondsToMachTicks(100.0);
    EXPECT_EQ(publisher.currentLevelDBFS(t0), -120.0);
    publisher.publish(-20.0, t0);
    EXPECT_EQ(publisher.currentLevelDBFS(t0), -20.0);
    EXPECT_EQ(publisher.currentLevelDBFS(t0 + secondsToMachTicks(0.5)), -20.0);
    EXPECT_EQ(publisher.currentLevelDBFS(t0 + secondsToMachTicks(0.6)), -120.0);
}

TEST(DebugRMSReporter, FirstTickStartsTheWindowAndTheReportCoversEverythingSinceTheStart) {
    DebugRMSReporter reporter;
    reporter.add(0, 100);  // digital silence
    EXPECT_EQ(reporter.lastLevelDBFS, -120.0);
    reporter.add(0.25 * 100, 100);  // RMS 0.5
    EXPECT_NEAR(reporter.lastLevelDBFS, 20 * std::log10(0.5), 1e-9);
    reporter.add(5, 0);  // no samples: ignored
    EXPECT_EQ(reporter.sampleCount, 200);

    uint64_t now = secondsToMachTicks(10.0);
    EXPECT_FALSE(reporter.tick(5.0, now));
    int reports = 0;
    std::optional<std::pair<double, int64_t>> report;
    for (int step = 1; step <= 500 && !report; ++step) {  // every 10 ms
        now += secondsToMachTicks(0.01);
        report = reporter.tick(5.0, now);
        if (report) reports = step;
    }
    ASSERT_TRUE(report);
    EXPECT_EQ(reports, 500);
    EXPECT_EQ(report->second, 200);
    EXPECT_NEAR(report->first, 10 * std::log10(0.125), 1e-9);  // mean square 25 / 200
    EXPECT_EQ(reporter.sampleCount, 0);
}

TEST(HostClock, ConversionsRoundTripAndNegativeSecondsGiveZero) {
    EXPECT_EQ(secondsToMachTicks(1.5), 1'500'000'000u);
    EXPECT_EQ(secondsToMachTicks(-3.0), 0u);
    EXPECT_DOUBLE_EQ(hostTicksToSeconds(2'250'000'000u), 2.25);
    const uint64_t a = hostTicksNow();
    const uint64_t b = hostTicksNow();
    EXPECT_LE(a, b);
}

TEST(GetExecutableName, OwnProcessAndAProcessThatIsGone) {
    EXPECT_NE(getExecutableName(getpid()), "?");
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(getExecutableName(child), "?");
    EXPECT_EQ(getExecutableName(0), "?");
}

TEST(TimelineAnchor, FillsGapsFromTheFirstBuffersHostTime) {
    TimelineAnchor anchor;
    EXPECT_EQ(anchor.silenceFramesBefore(100.0, 4096), 0);
    EXPECT_EQ(anchor.framesWritten, 4096);
    EXPECT_EQ(anchor.silenceFramesBefore(101.0, 4096), 11904);
    EXPECT_EQ(anchor.framesWritten, 20096);
    // Early buffer: written right after the previous one, nothing dropped.
    EXPECT_EQ(anchor.silenceFramesBefore(101.1, 4096), 0);
    EXPECT_EQ(anchor.framesWritten, 24192);
    // A pause of 2 s: about 32,000 frames of silence.
    TimelineAnchor paused;
    paused.silenceFramesBefore(10.0, 1600);
    EXPECT_EQ(paused.silenceFramesBefore(12.1, 1600), 32000);
}

TEST(TimelineAnchor, GapsBeyondTenMinutesAreStillFilledSoTracksStayOnOneClock) {
    TimelineAnchor anchor;
    anchor.silenceFramesBefore(100.0, 4096);
    EXPECT_EQ(anchor.silenceFramesBefore(800.0, 4096), 700 * 16000 - 4096);
    EXPECT_EQ(anchor.framesWritten, 700 * 16000 + 4096);
}

TEST(TimelineAnchor, JitterWithinTheToleranceIsNotFilledButDriftThatAddsUpIs) {
    TimelineAnchor anchor{.rate = 16000, .anchorHostSeconds = std::nullopt, .framesWritten = 0, .jitterToleranceFrames = 480};
    anchor.silenceFramesBefore(0.0, 1600);
    EXPECT_EQ(anchor.silenceFramesBefore(0.1 + 0.02, 1600), 0);  // 20 ms late: jitter
    EXPECT_EQ(anchor.silenceFramesBefore(0.2 + 0.04, 1600), 640);  // 40 ms behind by now: filled
}

TEST(WorkQueue, RunsInOrderDelaysAndDropsDelayedWorkOnCancel) {
    WorkQueue queue("audiotap.test");
    std::vector<int> order;
    std::atomic<bool> delayedRan{false};
    queue.postAfter(std::chrono::milliseconds(30), [&] { order.push_back(3); });
    queue.post([&] { order.push_back(1); });
    queue.post([&] { order.push_back(2); });
    queue.postAfter(std::chrono::hours(1), [&] { delayedRan = true; });
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrentThread(); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue.sync([&] { return order.size(); }) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.cancelDelayed();
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    queue.close();
    EXPECT_FALSE(delayedRan);
    // A closed queue runs synchronous work on the caller and drops posts.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
    queue.post([&] { delayedRan = true; });
    EXPECT_FALSE(delayedRan);
}

}  // namespace
}  // namespace audiotap
