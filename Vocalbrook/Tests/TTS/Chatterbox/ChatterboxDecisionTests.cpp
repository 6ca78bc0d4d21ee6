#include "Vocalbrook/TTS/Chatterbox/ChatterboxManager.h"
#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoConstants.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vocalbrook {
namespace {

constexpr float low = -32768.0F;
constexpr float high = 32768.0F;

// One attention row over `width` cache positions with `value` at `column`.
std::vector<float> peak(std::size_t width, std::size_t column, float value = 1.0F)
{
    std::vector<float> row(width, 0.0F);
    row[column] = value;
    return row;
}

// An analyser for a text at columns [4, 4 + s), a few steps in so early columns survive the cut.
ChatterboxAlignmentAnalyzer walkedIn(std::int64_t s, std::int64_t steps)
{
    ChatterboxAlignmentAnalyzer analyzer(4, 4 + s, 6562);
    std::vector<float> logits(8194, 0.0F);
    for (std::int64_t i = 0; i < steps; ++i) {
        analyzer.step(logits, {peak(64, 4)}, 100 + i);
    }
    return analyzer;
}

TEST(ChatterboxAlignmentAnalyzer, SuppressesTheStopTokenOnlyWhileEarlyInALongerText)
{
    const struct {
        std::int64_t s;
        std::size_t column;  // text column of the attention peak
        bool suppressed;
    } cases[] = {
        {10, 2, true},
        {10, 7, false},  // S − 3
        {5, 0, false},  // five tokens or fewer: never held back
    };
    for (const auto& c : cases) {
        auto analyzer = walkedIn(c.s, 8);
        std::vector<float> logits(8194, 1.0F);
        analyzer.step(logits, {peak(64, 4 + c.column)}, 200);
        EXPECT_EQ(logits[6562], c.suppressed ? low : 1.0F) << c.s << " " << c.column;
        EXPECT_EQ(logits[6561], 1.0F);
    }
}

TEST(ChatterboxAlignmentAnalyzer, IgnoresJumpsOutsideTheWindow)
{
    auto analyzer = walkedIn(20, 12);
    std::vector<float> logits(8194, 0.0F);
    analyzer.step(logits, {peak(64, 4 + 3)}, 1);
    ASSERT_EQ(analyzer.textPosition, 3);
    analyzer.step(logits, {peak(64, 4 + 12)}, 2);
    EXPECT_EQ(analyzer.textPosition, 3);
    analyzer.step(logits, {peak(64, 4 + 9)}, 3);
    EXPECT_EQ(analyzer.textPosition, 9);
}

TEST(ChatterboxAlignmentAnalyzer, ForcesTheStopTokenOnRepeatedTokens)
{
    ChatterboxAlignmentAnalyzer analyzer(4, 24, 6562);
    std::vector<float> logits(8194, 1.0F);
    analyzer.step(logits, {peak(64, 4), peak(64, 4)}, 6561);
    analyzer.step(logits, {peak(64, 4)}, 17);
    EXPECT_EQ(logits[0], 1.0F);
    std::fill(logits.begin(), logits.end(), 1.0F);
    analyzer.step(logits, {peak(64, 4)}, 17);
    EXPECT_EQ(logits[0], low);
    EXPECT_EQ(logits[8193], low);
    EXPECT_EQ(logits[6562], high);
    EXPECT_EQ(analyzer.generatedTokens, (std::vector<std::int64_t>{6561, 17, 17}));
}

TEST(ChatterboxAlignmentAnalyzer, ForcesTheStopTokenAtTheFifthStepLingeringOnTheLastColumn)
{
    const std::int64_t s = 10;
    auto analyzer = walkedIn(s, 10);
    std::vector<float> logits(8194, 1.0F);
    // Walk to S − 3 (completes), then linger on the last column.
    for (const std::int64_t column : {3, 6, 7}) {
        analyzer.step(logits, {peak(64, 4 + static_cast<std::size_t>(column))}, 300 + column);
    }
    ASSERT_TRUE(analyzer.complete);
    for (int step = 1; step <= 5; ++step) {
        std::fill(logits.begin(), logits.end(), 1.0F);
        analyzer.step(logits, {peak(64, 4 + s - 1)}, 400 + step);
        EXPECT_EQ(logits[6562], step < 5 ? 1.0F : high) << step;
    }
}

TEST(ChatterboxAlignmentAnalyzer, CutsRowsToTheTextAndThePositionsSeenSoFar)
{
    ChatterboxAlignmentAnalyzer analyzer(2, 8, 6562);
    std::vector<float> logits(8, 0.0F);
    // The first call keeps column 0 only; a row shorter than the text is padded; one shorter than
    // the text's start reads nothing.
    analyzer.step(logits, {{9, 9, 0.5F, 0.7F}, {1}}, std::nullopt);
    ASSERT_EQ(analyzer.alignment.size(), 2U);
    EXPECT_EQ(analyzer.alignment[0], (std::vector<float>{0.5F, 0, 0, 0, 0, 0}));
    EXPECT_EQ(analyzer.alignment[1], (std::vector<float>(6, 0.0F)));
    analyzer.step(logits, {{9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, std::nullopt);
    EXPECT_EQ(analyzer.alignment[2], (std::vector<float>{1, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(analyzer.generatedTokens.empty());
}

TEST(ChatterboxSampling, WorkedStages)
{
    using ChatterboxSampling::Settings;
    const auto drawWith = [](std::vector<float> logits, std::vector<std::int64_t> generated, Settings settings, std::uint64_t seed) {
        SplitMix64 rng(seed);
        const auto token = ChatterboxSampling::sample(logits, generated, settings, rng);
        return std::pair{token, logits};
    };
    // Repetition penalty 2: 2 → 1, −2 → −4, others untouched.
    const auto [_, penalised] = drawWith({2, -2, 3}, {0, 1, 0}, {1, 2, 0, 1}, 1);
    EXPECT_EQ(penalised, (std::vector<float>{1, -4, 3}));

    // Probabilities [0.6, 0.3, 0.1] (as logits) with min-p 0.2: index 2 never drawn.
    const std::vector<float> three{std::log(0.6F), std::log(0.3F), std::log(0.1F)};
    // Top-p 0.7 over [0.5, 0.3, 0.2]: only the first two stay.
    const std::vector<float> topped{std::log(0.5F), std::log(0.3F), std::log(0.2F)};
    int drawnTwo = 0;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        EXPECT_NE(drawWith(three, {}, {1, 1, 0.2F, 1}, seed).first, 2);
        const auto top = drawWith(topped, {}, {1, 1, 0, 0.7F}, seed).first;
        EXPECT_NE(top, 2);
        drawnTwo += drawWith(topped, {}, {1, 1, 0, 1}, seed).first == 2 ? 1 : 0;
    }
    EXPECT_GT(drawnTwo, 40);  // without the cut index 2 comes up about a fifth of the time

    // Two equal logits, every stage off: index 0 when u ≤ 0.5, else 1; one generator step per draw.
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        SplitMix64 probe(seed);
        const double u = static_cast<float>(probe.nextUniform());
        SplitMix64 rng(seed);
        std::vector<float> logits{0.25F, 0.25F};
        EXPECT_EQ(ChatterboxSampling::sample(logits, {}, {1, 1, 0, 1}, rng), u <= 0.5 ? 0 : 1);
        EXPECT_EQ(rng.state, probe.state);
    }
    // Temperature 0 is nearly greedy; every probability zero gives 0.
    EXPECT_EQ(drawWith({0.1F, 0.3F, 0.2F}, {}, {0, 1, 0, 1}, 9).first, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(drawWith({nan, nan}, {}, {1, 1, 0, 1}, 9).first, 0);
}

TEST(ChatterboxSampling, NanoStagesRunInTheirOwnOrder)
{
    using ChatterboxSampling::NanoSettings;
    const auto draw = [](std::vector<float> logits, std::vector<std::int64_t> history, NanoSettings settings, std::uint64_t seed) {
        SplitMix64 rng(seed);
        const auto token = ChatterboxSampling::sampleNano(logits, history, settings, rng);
        return std::pair{token, logits};
    };
    // Top-k 1 without ties: always the largest, whatever the generator gives.
    for (std::uint64_t seed = 0; seed < 30; ++seed) {
        EXPECT_EQ(draw({0.5F, 2.0F, 1.0F, -1.0F}, {}, {0.8F, 1, 1.0F, 1.2F}, seed).first, 1);
    }
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    // Top-k keeps ties with the threshold; the penalty comes after the cuts and leaves −∞ alone.
    const auto [_, cut] = draw({3.0F, 1.0F, 1.0F, 0.0F, -2.0F}, {0, 4}, {1.0F, 2, 1.0F, 2.0F}, 3);
    EXPECT_EQ(cut, (std::vector<float>{1.5F, 1.0F, 1.0F, minusInfinity, minusInfinity}));
    // Temperature 0 leaves the logits unscaled; top-k 0, top-k ≥ n, top-p 1 and penalty 1 do nothing.
    const auto [__, untouched] = draw({3.0F, 1.0F, -1.0F}, {0}, {0.0F, 3, 1.0F, 1.0F}, 3);
    EXPECT_EQ(untouched, (std::vector<float>{3.0F, 1.0F, -1.0F}));
    // Top-p stops at the index that reaches it: weights e^0, e^-1, e^-3 → 0.705…, 0.965…
    const auto [___, nucleus] = draw({0.0F, -1.0F, -3.0F}, {}, {1.0F, 0, 0.9F, 1.0F}, 3);
    EXPECT_EQ(nucleus[2], minusInfinity);
    EXPECT_EQ(nucleus[1], -1.0F);
}

TEST(ChatterboxFlowVocoder, FadeSilencesTheFirstFrameAndRampsTheSecond)
{
    std::vector<float> samples(2000, 1.0F);
    ChatterboxFlowVocoder::fadeIn(samples);
    EXPECT_EQ(samples[0], 0.0F);
    EXPECT_EQ(samples[479], 0.0F);
    EXPECT_NEAR(samples[480], 0.0F, 1e-7F);
    EXPECT_NEAR(samples[720], 0.5F, 0.01F);
    EXPECT_EQ(samples[959], 1.0F);
    EXPECT_EQ(samples[960], 1.0F);
    std::vector<float> shortOutput(300, 1.0F);
    ChatterboxFlowVocoder::fadeIn(shortOutput);
    EXPECT_EQ(shortOutput, std::vector<float>(300, 0.0F));
    EXPECT_EQ(ChatterboxFlowVocoder::pi, std::bit_cast<float>(0x40490FDAU));
}

TEST(ChatterboxBudgets, MultilingualAndNano)
{
    EXPECT_EQ(ChatterboxSynthesizer::budget(256), 767);
    EXPECT_EQ(ChatterboxSynthesizer::budget(23), 1000);
    EXPECT_EQ(ChatterboxSynthesizer::budget(24), 999);
    using Capacity = ChatterboxNanoOutputCapacity;
    EXPECT_EQ(ChatterboxNanoConstants::generationBudget(Capacity::standard, 150), 347);
    EXPECT_EQ(ChatterboxNanoConstants::generationBudget(Capacity::extended, 150), 847);
    EXPECT_EQ(ChatterboxNanoConstants::generationBudget(Capacity::standard, 499), 0);
    EXPECT_EQ(ChatterboxNanoConstants::flowTokenBucket(Capacity::extended), 1000);
    EXPECT_EQ(ChatterboxNanoConstants::melFrameBucket(Capacity::extended), 2000);
}

TEST(ChatterboxTimingLine, DividesDecodeTimeByTheSteps)
{
    EXPECT_EQ(chatterboxTimingLine(48000, 103, 0.0956, 2.5, 100, 0.2109, 0.1404),
              "Synthesized 2.00s (103 tokens): prefill 95ms, decode 25.0ms/token, flow 210ms, vocoder 140ms");
    EXPECT_EQ(chatterboxTimingLine(0, 0, 0, 0.002, 0, 0, 0),
              "Synthesized 0.00s (0 tokens): prefill 0ms, decode 2.0ms/token, flow 0ms, vocoder 0ms");
    EXPECT_EQ(chatterboxTimingLine(0, 0, 0, 0.002, 1, 0, 0),
              "Synthesized 0.00s (0 tokens): prefill 0ms, decode 2.0ms/token, flow 0ms, vocoder 0ms");
}

}  // namespace
}  // namespace vocalbrook
