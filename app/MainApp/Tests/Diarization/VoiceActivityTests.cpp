#include "Diarization/PinnedBrookVAD.h"
#include "Diarization/VoiceActivity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<SpeechRegion> regionsOf(const std::vector<float>& probabilities, float threshold = 0.5f)
{
    return PinnedBrookVAD::buildSegmentMap(probabilities, threshold).segments;
}

TEST(SpeechMap, RegionsFromChunkProbabilities)
{
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::vector<SpeechRegion> regions;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"empty buffer", {}, {}},
        {"one silent chunk merges", {0.9f, 0.1f, 0.9f}, {{0.0, 0.768}}},
        {"two silent chunks do not", {0.9f, 0.1f, 0.1f, 0.9f}, {{0.0, 0.256}, {0.768, 1.024}}},
        {"the threshold itself is speech", {0.5f, 0.1f}, {{0.0, 0.256}}},
        {"not a number is silence", {nan, 0.9f, 0.9f}, {{0.256, 0.768}}},
        {"speech to the last chunk", {0.1f, 0.9f}, {{0.256, 0.512}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto regions = regionsOf(c.probabilities);
        ASSERT_EQ(regions.size(), c.regions.size());
        for (std::size_t i = 0; i < regions.size(); ++i) {
            EXPECT_NEAR(regions[i].start, c.regions[i].start, 1e-9);
            EXPECT_NEAR(regions[i].end, c.regions[i].end, 1e-9);
        }
    }
    EXPECT_EQ(PinnedBrookVAD::buildSegmentMap({}, 0.5f).sampleRate, 16000);
}

TEST(SpeechMap, RemapsSpeechTimeOntoTheBuffer)
{
    const VadSegmentMap map{{{1.0, 2.0}, {5.0, 6.0}}, 16000};
    const std::pair<double, double> cases[] = {{0.0, 1.0}, {1.0, 2.0}, {1.5, 5.5}, {2.0, 6.0}, {9.0, 6.0}};
    for (const auto& [speech, buffer] : cases) EXPECT_DOUBLE_EQ(map.remap(speech), buffer) << speech;

    TimestampedSegment segment{0.5, 1.5, "hi", "S1", {{"hi", 0.5, 1.5, 0.7f}}, 0.4};
    const auto remapped = map.remapTimestamps({segment});
    EXPECT_EQ(remapped[0].start, 1.5);
    EXPECT_EQ(remapped[0].end, 5.5);
    EXPECT_EQ(remapped[0].words[0].end, 5.5);
    EXPECT_EQ(remapped[0].speechOverlap, 0.4);
    EXPECT_EQ(VadSegmentMap{}.remapTimestamps({segment}), std::vector<TimestampedSegment>{segment});
}

TEST(SpeechMap, ExtractsSpeechClippedToTheBuffer)
{
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    const VadSegmentMap map{{{0.1, 0.2}, {0.9, 2.0}}, 100};
    const auto speech = map.extractSpeechSamples(samples);
    std::vector<float> expected;
    for (int i = 10; i < 20; ++i) expected.push_back(static_cast<float>(i));
    for (int i = 90; i < 100; ++i) expected.push_back(static_cast<float>(i));
    EXPECT_EQ(speech, expected);
    EXPECT_TRUE(VadSegmentMap{}.extractSpeechSamples(samples).empty());
}

TEST(SpeechGate, KeepsSegmentsWithEnoughSpeech)
{
    struct Case {
        const char* name;
        TimestampedSegment segment;
        bool kept;
        double overlap;
    };
    const std::vector<SpeechRegion> speech{{0.0, 0.25}, {20.0, 20.5}};
    const Case cases[] = {
        {"10 s with 0.25 s", {0.0, 10.0, "a", "", {}, std::nullopt}, false, 0.25},
        {"1 s with 0.25 s", {0.0, 1.0, "b", "", {}, std::nullopt}, true, 0.25},
        {"10 s with 0.5 s", {15.0, 25.0, "c", "", {}, std::nullopt}, true, 0.5},
        {"no overlap", {30.0, 31.0, "d", "", {}, std::nullopt}, false, 0.0},
    };
    std::vector<TimestampedSegment> input;
    for (const auto& c : cases) input.push_back(c.segment);
    const auto split = VADSegmentGate::split(input, speech);
    std::size_t kept = 0, dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& out = c.kept ? split.kept.at(kept++) : split.dropped.at(dropped++);
        EXPECT_EQ(out.text, c.segment.text) << "input order kept";
        EXPECT_EQ(out.speechOverlap, c.overlap);
    }
    EXPECT_EQ(kept, split.kept.size());
    const auto none = VADSegmentGate::split({}, speech);
    EXPECT_TRUE(none.kept.empty() && none.dropped.empty());
}

}  // namespace
