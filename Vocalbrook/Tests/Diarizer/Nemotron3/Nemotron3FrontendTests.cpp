// The Nemotron-3 streaming front end and the whole-buffer feature loader: the same chunks and the
// same log-mel frames, whatever the pieces the audio arrives in.

#include "Vocalbrook/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace vocalbrook {
namespace {

std::vector<float> speech(std::size_t samples)
{
    std::vector<float> out(samples);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 0.02F);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (200.0 + 300.0 * t) * t)) + noise(random);
    }
    return out;
}

std::vector<Nemotron3Chunk> whole(const Nemotron3Config& config, const std::vector<float>& samples, std::int64_t& frames)
{
    AudioMelSpectrogram mel(nemotron3MelConfiguration(0.97F));
    const auto result = mel.computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center);
    frames = result.melLength;
    Nemotron3FeatureLoader loader(config, result.mel, result.melLength, result.numFrames);
    std::vector<Nemotron3Chunk> chunks;
    while (auto chunk = loader.next()) chunks.push_back(std::move(*chunk));
    return chunks;
}

TEST(Nemotron3Frontend, StreamedChunksEqualTheWholeBuffersInAnyPieces)
{
    const Nemotron3Config config = Nemotron3Config::fast();
    for (const std::size_t samples : {std::size_t{1}, std::size_t{255}, std::size_t{16000}, std::size_t{123'457}}) {
        SCOPED_TRACE(samples);
        const std::vector<float> audio = speech(samples);
        std::int64_t frames = 0;
        const auto expected = whole(config, audio, frames);
        EXPECT_EQ(frames, (static_cast<std::int64_t>(samples) + 112) / 160 + 1);

        Nemotron3StreamingFrontend frontend(config);
        std::mt19937 random(static_cast<unsigned>(samples));
        std::uniform_int_distribution<std::size_t> piece(1, 5000);
        std::vector<Nemotron3Chunk> streamed;
        for (std::size_t at = 0; at < audio.size();) {
            const std::size_t n = std::min(piece(random), audio.size() - at);
            frontend.append(std::span(audio).subspan(at, n));
            at += n;
            while (auto chunk = frontend.nextChunk(false)) streamed.push_back(std::move(*chunk));
            // Only what later frames and chunks need is kept.
            EXPECT_LE(frontend.keptSamples(), 512U + 5000U);
            EXPECT_LE(frontend.keptFrames(), static_cast<std::size_t>(config.chunkMelFrames()));
        }
        while (auto chunk = frontend.nextChunk(true)) streamed.push_back(std::move(*chunk));
        EXPECT_EQ(frontend.melFramesComputed(), frames);
        ASSERT_EQ(streamed.size(), expected.size());
        for (std::size_t c = 0; c < streamed.size(); ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(streamed[c].length, expected[c].length);
            EXPECT_EQ(streamed[c].leftOffset, expected[c].leftOffset);
            EXPECT_EQ(streamed[c].rightOffset, expected[c].rightOffset);
            ASSERT_EQ(streamed[c].features.size(), expected[c].features.size());
            for (std::size_t i = 0; i < streamed[c].features.size(); ++i) {
                ASSERT_NEAR(streamed[c].features[i], expected[c].features[i], 1e-4F) << i;
            }
        }
    }
}

TEST(Nemotron3Frontend, ChunkGeometry)
{
    const Nemotron3Config config = Nemotron3Config::fast();
    Nemotron3StreamingFrontend frontend(config);
    frontend.append(std::vector<float>(255, 0.1F));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 0);
    // Frame 103 needs samples up to 103 × 160 + 256: then the first chunk, 72 core and 32 right.
    frontend.append(std::vector<float>(103 * 160 + 256 - 255 - 1, 0.1F));
    EXPECT_FALSE(frontend.nextChunk(false));
    frontend.append(std::vector<float>(1, 0.1F));
    const auto first = frontend.nextChunk(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(frontend.melFramesComputed(), 104);
    EXPECT_EQ(first->length, 104);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 32);
    EXPECT_EQ(frontend.nextCoreMel(), 72);
    EXPECT_EQ(first->features.size(), 104U * 128U);
    const auto last = frontend.nextChunk(true);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rightOffset, 0);
    EXPECT_EQ(last->features[static_cast<std::size_t>(last->length) * 128], 0.0F);
    frontend.reset();
    EXPECT_EQ(frontend.samplesReceived(), 0);
    EXPECT_FALSE(frontend.nextChunk(true));

    Nemotron3FeatureLoader empty(config, {}, 0, 0);
    EXPECT_FALSE(empty.next());
}

}  // namespace
}  // namespace vocalbrook
