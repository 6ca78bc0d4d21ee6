#include "Audio/LiveAudioResampler.h"

#include "AudioTestSupport.h"

#include "HostClock.h"

#include <gtest/gtest.h>

namespace {

using audiotap::LiveAudioBuffer;
using Clock = SampleRateDriftDetector::Clock;

const Clock::time_point now0 = Clock::time_point{} + std::chrono::hours(24 * 365 * 50);

LiveAudioBuffer buffer(int rate, int channels, std::size_t frames, double hostSeconds, double hz = 440)
{
    LiveAudioBuffer b;
    b.samples = audiotest::tone(hz, frames, rate, 0.5f, channels);
    b.channelCount = channels;
    b.sampleRate = rate;
    b.hostTime = audiotap::secondsToMachTicks(hostSeconds);
    return b;
}

TEST(LiveAudioResampler, SixteenKilohertzMonoPassesThroughButIsObserved)
{
    LiveAudioResampler resampler;
    const LiveAudioBuffer in = buffer(16000, 1, 160, 1.0);
    EXPECT_EQ(resampler.resample(in, now0), in);
    EXPECT_EQ(resampler.driftDetector().entries.size(), 1u);

    LiveAudioBuffer empty = in;
    empty.samples.clear();
    EXPECT_FALSE(resampler.resample(empty, now0));
    EXPECT_EQ(resampler.driftDetector().entries.size(), 1u);  // dropped before the detector
}

TEST(LiveAudioResampler, ConvertsAFeedToSixteenKilohertzMonoKeepingStateAcrossBuffers)
{
    LiveAudioResampler resampler;
    std::vector<float> out;
    // One continuous 48 kHz stereo tone cut into 10 ms buffers.
    const LiveAudioBuffer whole = buffer(48000, 2, 100 * 960, 0);
    for (int i = 0; i < 100; ++i) {
        LiveAudioBuffer in = whole;
        in.samples.assign(whole.samples.begin() + i * 960 * 2, whole.samples.begin() + (i + 1) * 960 * 2);
        in.hostTime = audiotap::secondsToMachTicks(10.0 + i * 0.01);
        const auto converted = resampler.resample(in, now0);
        if (!converted) continue;
        EXPECT_EQ(converted->sampleRate, 16000);
        EXPECT_EQ(converted->channelCount, 1);
        EXPECT_EQ(converted->hostTime, in.hostTime);
        EXPECT_LE(converted->samples.size(), 328u);  // (16000 / 48000) × 960 + 8
        out.insert(out.end(), converted->samples.begin(), converted->samples.end());
    }
    EXPECT_GT(out.size(), 31000u);  // two seconds, less what the converter holds back
    EXPECT_LE(out.size(), 32000u);
    EXPECT_NEAR(audiotest::dominantFrequency(std::vector<float>(out.begin() + 2000, out.end()), 16000, 400, 480), 440, 1);
}

TEST(LiveAudioResampler, AFormatChangeRebuildsTheConverterOnce)
{
    audiotest::LogCapture log("com.tallyhollow.LiveAudioResampler");
    LiveAudioResampler resampler;
    EXPECT_TRUE(resampler.resample(buffer(48000, 2, 4800, 1.0), now0));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(resampler.resample(buffer(44100, 1, 4410, 1.1 + 0.1 * i), now0));
    std::vector<std::string> changes;
    for (const auto& line : log.lines()) {
        if (line.find("input format changed") != std::string::npos) changes.push_back(line);
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], "Live resampler input format changed (48000.000000→44100 Hz, 2→1 ch) — rebuilding converter");

    EXPECT_FALSE(resampler.resample(buffer(0, 1, 10, 2.0), now0));  // no converter for 0 Hz
}

TEST(SampleRateDriftDetector, ReportsADriftAboveFivePercentAtMostEvery30Seconds)
{
    // Buffers claiming 48 kHz, each 4,800 frames, arriving at `observedRate` frames per second.
    const auto feed = [](SampleRateDriftDetector& detector, double observedRate, int count, double startSeconds,
                         Clock::time_point now) {
        std::optional<SampleRateDriftDetector::Report> report;
        int reports = 0;
        for (int i = 0; i < count; ++i) {
            LiveAudioBuffer b;
            b.samples.assign(4800, 0.0f);
            b.sampleRate = 48000;
            b.hostTime = audiotap::secondsToMachTicks(startSeconds + i * 4800.0 / observedRate);
            if (auto r = detector.observe(b, now)) {
                report = r;
                ++reports;
            }
        }
        return std::pair{report, reports};
    };
    struct Case {
        double observedRate;
        int reports;
    };
    for (const Case c : {Case{46000, 0}, Case{45000, 1}, Case{45714.0, 0}}) {  // 45714: drift just under 0.05
        SCOPED_TRACE(c.observedRate);
        SampleRateDriftDetector detector;
        const auto [report, reports] = feed(detector, c.observedRate, 30, 100.0, now0);
        EXPECT_EQ(reports, c.reports);
        if (report) {
            EXPECT_EQ(report->claimedRate, 48000);
            EXPECT_NEAR(report->observedRate, 45000, 1);
            EXPECT_NEAR(report->drift, 0.0625, 1e-6);
        }
    }

    SampleRateDriftDetector detector;
    EXPECT_EQ(feed(detector, 45000, 30, 100.0, now0).second, 1);
    EXPECT_EQ(feed(detector, 45000, 30, 104.0, now0 + std::chrono::seconds(30)).second, 0);  // not more than 30 s later
    EXPECT_EQ(feed(detector, 45000, 30, 108.0, now0 + std::chrono::seconds(31)).second, 1);
}

TEST(SampleRateDriftDetector, NeedsFourBuffersOverASecond)
{
    SampleRateDriftDetector three;
    for (int i = 0; i < 3; ++i) {
        LiveAudioBuffer b;
        b.samples.assign(48000, 0.0f);  // claimed 48 kHz, one second's frames every two seconds
        b.sampleRate = 48000;
        b.hostTime = audiotap::secondsToMachTicks(10.0 + 2.0 * i);
        EXPECT_FALSE(three.observe(b, now0));
    }
    SampleRateDriftDetector quick;
    for (int i = 0; i < 20; ++i) {
        LiveAudioBuffer b;
        b.samples.assign(480, 0.0f);
        b.sampleRate = 48000;
        b.hostTime = audiotap::secondsToMachTicks(10.0 + 0.02 * i);  // 20 buffers within 0.4 s
        EXPECT_FALSE(quick.observe(b, now0));
    }
    // Entries older than 5 s behind the newest are dropped.
    LiveAudioBuffer late;
    late.samples.assign(480, 0.0f);
    late.sampleRate = 48000;
    late.hostTime = audiotap::secondsToMachTicks(20.0);
    quick.observe(late, now0);
    EXPECT_EQ(quick.entries.size(), 1u);
}

TEST(SampleRateDriftDetector, ADriftOfExactlyFivePercentIsNotReported)
{
    // Five buffers 0.25 s apart claiming 20 kHz: the four after the oldest arrive in 1.0 s.
    struct Case {
        std::size_t frames;
        bool reported;
    };
    for (const Case c : {Case{4750, false}, Case{4749, true}}) {  // observed 19,000 (drift 0.05) and 18,996
        SCOPED_TRACE(c.frames);
        SampleRateDriftDetector detector;
        std::optional<SampleRateDriftDetector::Report> report;
        for (int i = 0; i < 5; ++i) {
            LiveAudioBuffer b;
            b.samples.assign(c.frames, 0.0f);
            b.sampleRate = 20000;
            b.hostTime = audiotap::secondsToMachTicks(50.0 + 0.25 * i);
            report = detector.observe(b, now0);
        }
        EXPECT_EQ(report.has_value(), c.reported);
    }
}

}  // namespace
