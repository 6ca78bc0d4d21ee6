// The StyleTTS2 engine's fixed parts: error texts, the noise source and schedule, the glue between
// the models, array conversion and the reference mel extractor.

#include "TestFixtures.h"

#include "Vocalbrook/TTS/Shared/SplitMix64.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace vocalbrook;

TEST(StyleTTS2ErrorTest, EveryCaseNamesTheEngine)
{
    const std::pair<StyleTTS2Error, std::string> cases[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad graph"),
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad graph)"},
        {StyleTTS2Error::downloadFailed("offline"), "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("x"), "StyleTTS2 reference audio could not be loaded: x"},
        {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(257), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("why"), "StyleTTS2 phonemization failed: why"},
        {StyleTTS2Error::inferenceFailed("bert", "no output value"), "StyleTTS2 bert inference failed: no output value"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 57]"),
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 57]"},
        {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.userMessage(), text);
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
}

TEST(StyleTTS2NoiseTest, DrawsAreTwoSplitMixOutputsThroughTheCosineHalfOfBoxMuller)
{
    // The reference: the package's own SplitMix64, two outputs per draw.
    for (const std::uint64_t seed : {1ULL, 42ULL, 0xDEADBEEFCAFEBABEULL, ~0ULL}) {
        SplitMix64 reference(seed);
        StyleTTS2NoiseSource noise(seed);
        for (int i = 0; i < 64; ++i) {
            const double u1 = reference.nextUniform();
            const double u2 = reference.nextUniform();
            const double expected = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
            ASSERT_EQ(noise.nextGaussian(), static_cast<float>(expected)) << seed << " draw " << i;
        }
        // The state moves by two golden-ratio steps a draw.
        EXPECT_EQ(noise.state, seed + 128ULL * 0x9E3779B97F4A7C15ULL);
    }
    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource replaced(0xDEADBEEFCAFEBABEULL);
    EXPECT_EQ(zero.nextGaussianArray(32), replaced.nextGaussianArray(32));

    StyleTTS2NoiseSource whole(9);
    StyleTTS2NoiseSource parts(9);
    auto joined = parts.nextGaussianArray(256);
    const auto second = parts.nextGaussianArray(256);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(whole.nextGaussianArray(512), joined);
    EXPECT_TRUE(parts.nextGaussianArray(0).empty());
    EXPECT_TRUE(parts.nextGaussianArray(-3).empty());
}

TEST(StyleTTS2NoiseTest, KarrasScheduleRunsFromSigmaMaxToSigmaMinThenZero)
{
    namespace C = StyleTTS2Constants;
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(C::diffusionSteps, C::sigmaMin, C::sigmaMax, C::rhoSchedule);
    const double expected[] = {3.0, 0.5579, 0.07036, 0.004758, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-3) << i;
    EXPECT_NEAR(sigmas.front(), 3.0, 1e-12);
    EXPECT_EQ(sigmas.back(), 0.0);
    const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.25, 2.0, 7.0);
    ASSERT_EQ(two.size(), 3U);
    EXPECT_NEAR(two[0], 2.0, 1e-12);
    EXPECT_NEAR(two[1], 0.25, 1e-12);
    EXPECT_EQ(two[2], 0.0);
    EXPECT_TRUE(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.25, 2.0, 7.0).empty());
}

namespace {

MLMultiArray::Pointer logits(const std::vector<float>& values, std::vector<std::int64_t> shape)
{
    auto array = StyleTTS2MultiArray::makeFloat32(values, shape);
    EXPECT_TRUE(array);
    return *array;
}

}  // namespace

TEST(StyleTTS2GlueTest, DurationsRoundSummedSigmoidsHalfAwayFromZeroAndNeverBelowOne)
{
    // Token 0: five logits of 0 sum to exactly 2.5 → 3. Token 1: very negative → 0 → 1.
    // Token 2: two near-certain frames → 2. Token 3: 1.4 → 1.
    const float p = std::log(0.4F / 0.6F);
    const auto array = logits({0, 0, 0, 0, 0, -40, -40, -40, -40, -40, 30, 30, -30, -30, -30, 30, p, -30, -30, -30},
                              {1, 4, 5});
    const auto durations = StyleTTS2GlueOps::roundDurations(*array);
    ASSERT_TRUE(durations);
    EXPECT_EQ(*durations, (std::vector<std::int64_t>{3, 1, 2, 1}));

    const auto flat = StyleTTS2GlueOps::roundDurations(*logits(std::vector<float>(57, 0.0F), {1, 57}));
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error().userMessage(), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 57]");
    EXPECT_TRUE(StyleTTS2GlueOps::roundDurations(*logits({}, {1, 0, 3}))->empty());
    // No batch row: nothing to read although the token axis says 4.
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*logits({}, {0, 4, 5})).error().kind, StyleTTS2Error::Kind::invalidTensorShape);
    // A logit that is not a number has no frame count: refused instead of turned into a size.
    const auto nan = StyleTTS2GlueOps::roundDurations(*logits({0.0F, std::nanf("")}, {1, 1, 2}));
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error().kind, StyleTTS2Error::Kind::inferenceFailed);
}

TEST(StyleTTS2GlueTest, AlignmentExpandsTokensToFramesThroughOneProduct)
{
    const std::vector<std::int64_t> durations{2, 1, 3};
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));

    // Two channels over three tokens: each frame takes its token's column.
    const std::vector<float> features{1, 2, 3, 10, 20, 30};
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, 6),
              (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(features, 2, 3), (std::vector<float>{1, 10, 2, 20, 3, 30}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(std::vector<float>{1, 2, 3, 4}, 1, 4), (std::vector<float>{1, 1, 2, 3}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(std::vector<float>{1, 2, 5, 6}, 2, 2), (std::vector<float>{1, 1, 5, 5}));
}

TEST(StyleTTS2GlueTest, EachStyleHalfBlendsWithItsOwnWeight)
{
    std::vector<float> sampled(256);
    std::vector<float> reference(256);
    for (std::size_t i = 0; i < 256; ++i) {
        sampled[i] = static_cast<float>(i);
        reference[i] = -static_cast<float>(i);
    }
    const auto first = std::vector<float>(sampled.begin(), sampled.begin() + 128);
    const auto second = std::vector<float>(sampled.begin() + 128, sampled.end());
    const auto refFirst = std::vector<float>(reference.begin(), reference.begin() + 128);
    const auto refSecond = std::vector<float>(reference.begin() + 128, reference.end());
    auto style = StyleTTS2GlueOps::blendStyle(sampled, reference, 1.0F, 1.0F);
    EXPECT_EQ(style.ref128, first);
    EXPECT_EQ(style.s128, second);
    style = StyleTTS2GlueOps::blendStyle(sampled, reference, 0.0F, 0.0F);
    EXPECT_EQ(style.ref128, refFirst);
    EXPECT_EQ(style.s128, refSecond);
    style = StyleTTS2GlueOps::blendStyle(sampled, reference, 0.25F, 1.0F);
    EXPECT_FLOAT_EQ(style.ref128[8], 0.25F * 8.0F + 0.75F * -8.0F);
    EXPECT_EQ(style.s128, second);
}

TEST(StyleTTS2GlueTest, ArraysConvertFromEveryTypeAndRefuseListsThatDoNotFillTheShape)
{
    auto half = MLMultiArray::make({2}, MLMultiArrayDataType::float16);
    ASSERT_TRUE(half);
    auto* bits = static_cast<std::uint16_t*>((*half)->dataPointer());
    bits[0] = floatToHalf(1.5F);
    bits[1] = floatToHalf(-2.0F);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(**half), (std::vector<float>{1.5F, -2.0F}));
    auto wide = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
    static_cast<double*>((*wide)->dataPointer())[1] = 0.1;
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(**wide), (std::vector<float>{0.0F, 0.1F}));
    const std::vector<std::int32_t> ids{3, -4};
    auto integers = StyleTTS2MultiArray::makeInt32(ids, {1, 2});
    ASSERT_TRUE(integers);
    EXPECT_EQ((*integers)->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(**integers), (std::vector<float>{3.0F, -4.0F}));
    EXPECT_EQ(StyleTTS2MultiArray::shape(**integers), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(StyleTTS2MultiArray::makeFloat32(std::vector<float>(5), {2, 3}));
}

TEST(StyleTTS2MelTest, FramesFollowTheHopAndEmptyAudioGivesOneFrameOfTheFloor)
{
    const auto extractor = StyleTTS2MelExtractor::makeDefault();
    const struct {
        std::size_t samples;
        std::int64_t frames;
    } cases[] = {{24000, 81}, {0, 1}, {1, 1}, {299, 1}, {300, 2}, {600, 3}};
    for (const auto& entry : cases) {
        std::vector<float> audio(entry.samples);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.25F * std::sin(0.01F * static_cast<float>(i));
        const auto spectrogram = extractor->compute(audio);
        EXPECT_EQ(spectrogram.frames, entry.frames) << entry.samples;
        EXPECT_EQ(spectrogram.mel.size(), static_cast<std::size_t>(80 * entry.frames)) << entry.samples;
    }
    const float floor = (std::log(0.00001F) + 4.0F) / 4.0F;
    for (const float value : extractor->compute({}).mel) ASSERT_FLOAT_EQ(value, floor);
    EXPECT_NEAR(floor, -1.8782F, 1e-4);

    // One sample: the padding repeats it, so every frame sees the same constant.
    const auto single = extractor->compute(std::vector<float>{0.5F});
    EXPECT_GT(single.mel[0], floor);
}

TEST(StyleTTS2MelTest, WindowIsPeriodicAndCentredAndFiltersArePlacedForSixteenKilohertz)
{
    const auto extractor = StyleTTS2MelExtractor::makeDefault();
    const auto& window = extractor->window();
    ASSERT_EQ(window.size(), 2048U);
    for (int i = 0; i <= 424; ++i) ASSERT_EQ(window[static_cast<std::size_t>(i)], 0.0F) << i;
    for (int i = 1624; i < 2048; ++i) ASSERT_EQ(window[static_cast<std::size_t>(i)], 0.0F) << i;
    EXPECT_EQ(std::max_element(window.begin(), window.end()) - window.begin(), 1024);
    EXPECT_NEAR(window[1024], 1.0F, 1e-6);
    // Periodic: the last point of the window (i = 1199) is not the first again.
    EXPECT_GT(window[1623], 0.0F);

    // A 1000 Hz tone at 24 kHz peaks in bins 85 and 86, which the 16 kHz filters place at
    // 664.0625 and 671.875 Hz: the loudest band is one whose filter covers those bins.
    std::vector<float> tone(24000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 24000.0));
    }
    const auto spectrogram = extractor->compute(tone);
    const std::int64_t frame = 40;
    int loudest = 0;
    for (int k = 1; k < 80; ++k) {
        if (spectrogram.mel[static_cast<std::size_t>(k * spectrogram.frames + frame)]
            > spectrogram.mel[static_cast<std::size_t>(loudest * spectrogram.frames + frame)]) {
            loudest = k;
        }
    }
    const auto& bank = extractor->melFilterbankFlat();
    const auto weight = [&](int band, int bin) { return bank[static_cast<std::size_t>(band * 1025 + bin)]; };
    EXPECT_GT(weight(loudest, 85) + weight(loudest, 86), 0.5F) << loudest;
    // Output layout: band 0 of every frame first.
    EXPECT_EQ(spectrogram.mel.size(), static_cast<std::size_t>(80 * spectrogram.frames));
}
