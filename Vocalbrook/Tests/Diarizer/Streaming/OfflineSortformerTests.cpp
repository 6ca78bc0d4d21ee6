#include "Vocalbrook/Diarizer/Streaming/OfflineSortformerDiarizer.h"
#include "Vocalbrook/ModelNames.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;

TEST(OfflineSortformerDiarizer, WindowsFollowTheOverlap)
{
    struct Case {
        const char* name;
        std::int64_t overlap;
        std::int64_t melFrames;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {"one window for 10 s", 100, 1001, {0}},
        {"100 s", 100, 10000, {0, 2272, 4544, 6816, 9088}},
        {"exactly one window more", 100, 3072, {0, 2272}},
        {"no overlap", 0, 7000, {0, 3072, 6144}},
        {"negative overlap", -5, 7000, {0, 3072, 6144}},
        {"overlap of a whole window", 384, 3090, {0, 8, 16, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = OfflineSortformerConfig::make(ModelNames::Sortformer::ModelPrecision::fp16, c.overlap);
        EXPECT_EQ(OfflineSortformerDiarizer::windowStarts(c.melFrames, config), c.starts);
    }
    EXPECT_EQ(OfflineSortformerConfig::offlineV2_1().windowMelFrames(), 3072);
    EXPECT_EQ(ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::fp16),
              "v3/fp16/SortformerOffline_v2.1.mlmodelc");
}

TEST(SortformerSpeakerStitcher, BestPermutationFirstAmongEquals)
{
    // Window slot 0 carries what the running result holds in column 2.
    std::vector<float> global(3 * 4, 0.0f);
    std::vector<float> window(3 * 4, 0.0f);
    for (int i = 0; i < 3; ++i) {
        global[static_cast<std::size_t>(i * 4 + 2)] = 0.9f;
        global[static_cast<std::size_t>(i * 4 + 1)] = 0.8f;
        window[static_cast<std::size_t>(i * 4 + 0)] = 0.9f;
        window[static_cast<std::size_t>(i * 4 + 3)] = 0.7f;
    }
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 3, 4), (std::vector<std::int64_t>{2, 0, 3, 1}));
    const std::vector<float> zeros(12, 0.0f);
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(zeros, window, 3, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 0, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 4, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

std::vector<float> tone(float frequency, double from, double to, double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000.0), 0.0f);
    for (auto i = static_cast<std::size_t>(from * 16000.0); i < static_cast<std::size_t>(to * 16000.0); ++i) {
        samples[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * frequency * static_cast<float>(i) / 16000.0f);
    }
    return samples;
}

TEST(OfflineSortformerDiarizer, AHundredSecondsInFiveWindows)
{
    testing::ScopedLogCapture capture;
    OfflineSortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    const auto before = diarizer.processComplete(std::vector<float>(100, 0.0f), std::nullopt);
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().kind, SortformerError::Kind::notInitialized);

    ASSERT_TRUE(diarizer.initialize(fs::path(VOCALBROOK_SORTFORMER_GRAPHS) / "SortformerOffline_v2.1.mlmodelc",
                                    MLComputeUnits::cpuOnly)
                    .has_value());
    // Voice 1 (600 Hz) across a window seam: one segment.
    const auto audio = tone(600.0f, 20.0, 40.0, 99.3);
    const auto timeline = diarizer.processComplete(audio, std::nullopt);
    ASSERT_TRUE(timeline.has_value()) << timeline.error().userMessage();
    EXPECT_TRUE(capture.sink().contains("OfflineSortformerDiarizer", "Offline diarization: 5 window(s), 1242 frames"));
    EXPECT_EQ((*timeline)->numFinalizedFrames(), 1242);
    const auto speakers = (*timeline)->speakers();
    ASSERT_EQ(speakers.size(), 1u);
    const auto segments = speakers.at(1)->finalizedSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].startFrame, 250, 1);
    EXPECT_NEAR(segments[0].endFrame, 500, 1);

    const auto resampled = diarizer.processComplete(tone(600.0f, 1.0, 3.0, 5.0), 16000.0);
    ASSERT_TRUE(resampled.has_value());
    const auto empty = diarizer.processComplete(std::vector<float>{}, std::nullopt);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)->numFrames(), 0);
}

}  // namespace
}  // namespace vocalbrook
