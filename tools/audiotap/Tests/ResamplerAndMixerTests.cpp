// The streaming resampler, the host-clocked resampling of one track, and the mixer of monitor streams.
#include "AlignedResampler.h"
#include "AudioTapTestSupport.h"
#include "StreamMixer.h"
#include "StreamingMonoResampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace audiotap {
namespace {

using testing::dominantFrequency;
using testing::sineWave;

std::vector<float> runInBlocks(StreamingMonoResampler& resampler, const std::vector<float>& input, int rate,
                               int channels, std::size_t framesPerBlock) {
    std::vector<float> output;
    const std::size_t block = framesPerBlock * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < input.size(); i += block) {
        const std::size_t n = std::min(block, input.size() - i);
        const auto out = resampler.process(std::span(input).subspan(i, n), rate, channels);
        output.insert(output.end(), out.begin(), out.end());
    }
    return output;
}

TEST(StreamingMonoResampler, StereoFortyEightKilohertzComesOutAtAThirdAndARateChangeKeepsTheTail) {
    StreamingMonoResampler resampler;
    const auto stereo48 = sineWave(440, 1.0, 48000, 2, 0.5);
    auto output = runInBlocks(resampler, stereo48, 48000, 2, 960);
    EXPECT_EQ(resampler.inputRate(), 48000);
    // Buffers of 960 frames: the converter hands its output back in bursts, but nothing is lost.
    const auto mono441 = sineWave(440, 1.0, 44100, 1, 0.5);
    const auto after = runInBlocks(resampler, mono441, 44100, 1, 441);
    EXPECT_EQ(resampler.inputRate(), 44100);
    output.insert(output.end(), after.begin(), after.end());
    const auto tail = resampler.drain();
    output.insert(output.end(), tail.begin(), tail.end());
    EXPECT_NEAR(static_cast<double>(output.size()), 32000.0, 4.0);
    EXPECT_NEAR(dominantFrequency(std::span(output).subspan(2000, 12000), 16000), 440.0, 1.0);
    EXPECT_NEAR(dominantFrequency(std::span(output).subspan(18000, 12000), 16000), 440.0, 1.0);
}

TEST(StreamingMonoResampler, SmallBuffersJoinWithoutSeams) {
    // 10 ms buffers at 44.1 kHz: any seam between them would spread energy across the spectrum.
    StreamingMonoResampler resampler;
    const auto input = sineWave(1000, 2.0, 44100, 2, 0.5);
    const auto output = runInBlocks(resampler, input, 44100, 2, 441);
    ASSERT_GT(output.size(), 24000u);
    const auto steady = std::span(output).subspan(4000, 16384);
    EXPECT_NEAR(dominantFrequency(steady, 16000), 1000.0, 0.5);
    const double inBand = std::pow(10.0, testing::bandShareDB(steady, 16000, 1000, 30) / 10);
    EXPECT_LT(1 - inBand, 1e-6) << "energy outside the tone";
    EXPECT_NEAR(testing::rmsDBFS(steady), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
}

TEST(StreamingMonoResampler, NothingComesOutOfEmptyOrInvalidInputAndSixteenKilohertzMonoPassesThrough) {
    StreamingMonoResampler resampler;
    const std::vector<float> samples{0.5f, -0.25f, 0.25f, 0.75f};
    EXPECT_TRUE(resampler.process({}, 48000, 2).empty());
    EXPECT_TRUE(resampler.process(samples, 0, 2).empty());
    EXPECT_TRUE(resampler.process(samples, 48000, 0).empty());
    EXPECT_EQ(resampler.process(samples, 16000, 1), samples);
    EXPECT_EQ(resampler.process(samples, 16000, 2), (std::vector<float>{0.125f, 0.5f}));
}

// Feeds `seconds` of 48 kHz stereo tone in 40 ms buffers starting at `startSeconds`.
void feedTone(AlignedResampler& track, double startSeconds, double seconds, std::vector<float>& output) {
    const auto tone = sineWave(440, seconds, 48000, 2, 0.5);
    const std::size_t block = 1920 * 2;
    for (std::size_t i = 0; i < tone.size(); i += block) {
        const double host = startSeconds + static_cast<double>(i / 2) / 48000.0;
        const auto pushed = track.push(std::span(tone).subspan(i, std::min(block, tone.size() - i)), 48000, 2, host,
                                       [&](std::span<const float> silence) { output.insert(output.end(), silence.begin(), silence.end()); });
        output.insert(output.end(), pushed.audio.begin(), pushed.audio.end());
    }
}

TEST(AlignedResampler, AGapBecomesSilenceWhereTheHostClockPutsIt) {
    AlignedResampler track;
    std::vector<float> output;
    feedTone(track, 50.0, 1.0, output);
    feedTone(track, 51.5, 1.0, output);  // half a second without buffers, as during a restart
    const auto tail = track.drain();
    output.insert(output.end(), tail.begin(), tail.end());

    EXPECT_NEAR(static_cast<double>(output.size()), 2.5 * 16000, 4.0);
    const auto silenceStart = testing::silenceIndex(output, 16000, -60, 1000);
    ASSERT_TRUE(silenceStart);
    EXPECT_NEAR(static_cast<double>(*silenceStart), 16000.0, 200.0);
    const auto resumed = testing::onsetIndex(output, 16000, -40, *silenceStart);
    ASSERT_TRUE(resumed);
    EXPECT_NEAR(static_cast<double>(*resumed), 1.5 * 16000, 200.0);
    EXPECT_EQ(track.anchor().framesWritten, track.nominalFrames());
}

TEST(AlignedResampler, GapsLongerThanTenMinutesAreFilledInBoundedPieces) {
    AlignedResampler track;
    const std::vector<float> buffer(1600, 0.25f);  // 100 ms at 16 kHz mono
    int64_t silence = 0;
    std::size_t largestPiece = 0;
    auto write = [&](std::span<const float> piece) {
        silence += static_cast<int64_t>(piece.size());
        largestPiece = std::max(largestPiece, piece.size());
    };
    (void)track.push(buffer, 16000, 1, 1000.0, write);
    const auto pushed = track.push(buffer, 16000, 1, 1700.0, write);
    EXPECT_EQ(pushed.silenceFrames, 700 * 16000 - 1600);
    EXPECT_EQ(silence, 700 * 16000 - 1600);
    EXPECT_LE(largestPiece, static_cast<std::size_t>(maxSilencePieceFrames));
    EXPECT_EQ(pushed.audio.size(), buffer.size());
}

// --- StreamMixer --------------------------------------------------------------------------------

std::vector<float> constant(std::size_t frames, int channels, float value) {
    return std::vector<float>(frames * static_cast<std::size_t>(channels), value);
}

std::vector<float> joined(const std::vector<StreamMixer::Block>& blocks) {
    std::vector<float> all;
    for (const auto& block : blocks) all.insert(all.end(), block.samples.begin(), block.samples.end());
    return all;
}

TEST(StreamMixer, OverlappingStreamsAreSummedAtTheirHostTimes) {
    StreamMixer mixer(1000, 1);
    mixer.add(1, 10.000, constant(100, 1, 0.25f), 10.0);
    mixer.add(2, 10.050, constant(100, 1, 0.5f), 10.0);
    const auto blocks = mixer.pullAll();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_DOUBLE_EQ(blocks[0].hostSeconds, 10.0);
    const auto& mix = blocks[0].samples;
    ASSERT_EQ(mix.size(), 150u);
    EXPECT_FLOAT_EQ(mix[10], 0.25f);
    EXPECT_FLOAT_EQ(mix[75], 0.75f);
    EXPECT_FLOAT_EQ(mix[140], 0.5f);
}

TEST(StreamMixer, JitteryHostTimesKeepAStreamContiguousAndAJumpStartsANewBlock) {
    StreamMixer mixer(48000, 2);
    const double jitter[] = {0, 0.003, -0.002, 0.001, -0.003, 0.002};
    for (int i = 0; i < 6; ++i) mixer.add(7, 5.0 + 0.01 * i + jitter[i], constant(480, 2, 0.1f), 5.1);
    auto blocks = mixer.pull(5.1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].samples.size(), 6u * 480 * 2);

    mixer.add(7, 6.0, constant(480, 2, 0.1f), 6.0);  // a pause of almost a second
    blocks = mixer.pull(6.0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NEAR(blocks[0].hostSeconds, 6.0, 1.0 / 48000);
}

TEST(StreamMixer, AStalledStreamHoldsTheOthersOnlyForTheHoldback) {
    StreamMixer mixer(1000, 1, /*holdbackSeconds=*/0.3);
    mixer.add(1, 0.0, constant(100, 1, 0.1f), 0.1);
    mixer.add(2, 0.0, constant(100, 1, 0.1f), 0.1);
    EXPECT_EQ(joined(mixer.pull(0.1)).size(), 100u);  // both delivered the first 100 ms

    mixer.add(1, 0.1, constant(500, 1, 0.1f), 0.6);  // stream 2 has gone quiet
    EXPECT_EQ(joined(mixer.pull(0.35)).size(), 0u);    // still waiting for stream 2
    EXPECT_EQ(joined(mixer.pull(0.6)).size(), 200u);   // up to now − 0.3 s
    mixer.endStream(2);
    EXPECT_EQ(joined(mixer.pull(0.6)).size(), 300u);   // nothing to wait for any more
    EXPECT_TRUE(mixer.empty());
}

TEST(StreamMixer, LateAudioJoinsAfterWhatAlreadyLeftAndNothingIsLost) {
    StreamMixer mixer(1000, 1);
    mixer.add(1, 0.0, constant(200, 1, 0.1f), 0.2);
    EXPECT_EQ(joined(mixer.pull(0.2)).size(), 200u);
    mixer.endStream(1);
    mixer.add(2, 0.150, constant(100, 1, 0.2f), 0.25);  // starts 50 ms before what already left
    const auto blocks = mixer.pullAll();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_DOUBLE_EQ(blocks[0].hostSeconds, 0.2);
    EXPECT_EQ(blocks[0].samples.size(), 100u);
    EXPECT_EQ(mixer.lateFrames(), 50);
}

TEST(StreamMixer, AudioClaimingToBeSecondsAheadIsHeldToTheLead) {
    StreamMixer mixer(1000, 1, 0.3, 0.05, /*maxLeadSeconds=*/2.0);
    mixer.add(1, 0.0, constant(10, 1, 0.1f), 0.0);
    mixer.add(1, 3600.0, constant(10, 1, 0.1f), 0.0);  // a bogus timestamp an hour ahead
    const auto blocks = mixer.pullAll();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_NEAR(blocks[1].hostSeconds, 2.0, 1e-9);
}

}  // namespace
}  // namespace audiotap
