#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcKeywordSpotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>

using namespace vocalbrook;

namespace {

constexpr float L = std::numeric_limits<float>::lowest();
constexpr int blank = 0;

CtcLogProbs randomLogProbs(std::mt19937& random, int frames, int vocabulary)
{
    std::normal_distribution<float> logits(0.0f, 2.0f);
    CtcLogProbs raw(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(vocabulary)));
    for (auto& frame : raw) {
        for (float& value : frame) value = logits(random);
    }
    return CtcKeywordSpotter::applyLogSoftmax(raw, blank);
}

// Every alignment of the keyword that ends by row t, by exhaustive search over state paths:
// the best score, and the start and one-past-last keyword frame of that best path.
struct Exhaustive {
    float score = L;
    int start = 0;
    int last = 0;
};

Exhaustive exhaustiveBest(const CtcLogProbs& frames, const std::vector<int>& keyword, int t)
{
    // States: 0 … 2N; odd ones are keyword symbols, even ones blanks.
    const int N = static_cast<int>(keyword.size());
    const auto isWildcard = [&](int state) { return state % 2 == 1 && keyword[static_cast<std::size_t>(state / 2)] == -1; };
    const auto emission = [&](int frame, int state) -> float {
        if (state % 2 == 0) return frames[static_cast<std::size_t>(frame)][blank];
        if (isWildcard(state)) return 0.0f;
        return frames[static_cast<std::size_t>(frame)][static_cast<std::size_t>(keyword[static_cast<std::size_t>(state / 2)])];
    };
    const auto canSkipInto = [&](int state) {
        if (state % 2 == 0 || state < 3) return false;
        const int before = state - 2;
        if (isWildcard(state)) return !isWildcard(before);
        return isWildcard(before) || keyword[static_cast<std::size_t>(before / 2)] != keyword[static_cast<std::size_t>(state / 2)];
    };
    Exhaustive best;
    std::function<void(int, int, float, int, int)> walk = [&](int frame, int state, float score, int start, int last) {
        if (frame == t) {
            if ((state == 2 * N - 1 || state == 2 * N) && score > best.score) best = {score, start, last};
            return;
        }
        for (int next : {state, state + 1, state + 2}) {
            if (next > 2 * N) continue;
            if (next == state + 2 && !canSkipInto(next)) continue;
            walk(frame + 1, next, score + emission(frame, next), start, next % 2 == 1 ? frame + 1 : last);
        }
    };
    for (int start = 0; start < t; ++start) walk(start + 1, 1, emission(start, 1), start, start + 1);
    return best;
}

}  // namespace

TEST(CtcAlignment, TableEqualsTheBestOfEveryEnumeratedAlignment)
{
    std::mt19937 random(7);
    const std::vector<std::vector<int>> keywords{{1}, {1, 2}, {2, 2}, {1, -1, 3}, {3, 1, 2}, {-1}, {-1, -1}};
    for (const auto& keyword : keywords) {
        for (int trial = 0; trial < 4; ++trial) {
            const CtcLogProbs frames = randomLogProbs(random, 6, 4);
            const auto tables = CtcDPAlgorithm::fillDPTable(frames, keyword, blank);
            const std::size_t N = keyword.size();
            for (int t = 0; t <= 6; ++t) {
                SCOPED_TRACE(::testing::Message() << "keyword size " << N << " trial " << trial << " row " << t);
                const Exhaustive expected = exhaustiveBest(frames, keyword, t);
                if (expected.score == L) {
                    EXPECT_EQ(tables.dp[static_cast<std::size_t>(t)][N], L);
                    continue;
                }
                EXPECT_NEAR(tables.dp[static_cast<std::size_t>(t)][N], expected.score, 1e-4f);
                EXPECT_EQ(tables.backtrack[static_cast<std::size_t>(t)][N], expected.start);
                EXPECT_EQ(tables.lastMatch[static_cast<std::size_t>(t)][N], expected.last);
            }
        }
    }
}

TEST(CtcAlignment, PeaksAreReportedMergedAndThresholded)
{
    // Token 1 is heard at frames 1 and 4; blank elsewhere, at a small cost so that the score falls after each.
    const auto frame = [](float blankValue, float token) { return std::vector<float>{blankValue, token, -20.0f}; };
    const CtcLogProbs frames{frame(-1, -20), frame(-20, 0), frame(-1, -20), frame(-1, -20), frame(-20, 0), frame(-1, -20)};
    const std::vector<int> keyword{1};
    const auto separate = CtcDPAlgorithm::ctcWordSpotMultiple(frames, keyword, -5.0f, false, blank);
    ASSERT_EQ(separate.size(), 2u);
    EXPECT_EQ(separate[0], (CtcDPAlgorithm::Spot{0.0f, 1, 2}));
    EXPECT_EQ(separate[1], (CtcDPAlgorithm::Spot{0.0f, 4, 5}));

    // A keyword longer than the matrix finds nothing; a window shorter than the keyword scores −∞.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(frames, std::vector<int>(7, 1), -1e30f, true, blank).empty());
    const CtcKeywordSpotter spotter({}, blank);
    EXPECT_EQ(spotter.ctcWordSpotConstrained(frames, std::vector<int>{1, 2}, 3, 4).score,
              -std::numeric_limits<float>::infinity());
    const auto window = spotter.ctcWordSpotConstrained(frames, keyword, 3, 6);
    EXPECT_EQ(window, (CtcDPAlgorithm::Spot{0.0f, 4, 5}));

    // Touching spots merge; the merged start is the higher-scoring spot's.
    const CtcLogProbs touching{frame(-20, -1), frame(-20, -0.5f), frame(-20, -3), frame(-20, -0.1f)};
    const auto merged = CtcDPAlgorithm::ctcWordSpotMultiple(touching, keyword, -10.0f, true, blank);
    for (std::size_t i = 1; i < merged.size(); ++i) EXPECT_LT(merged[i - 1].endFrame, merged[i].startFrame);
}

TEST(CtcAlignment, VocabularyThresholdsAndSkippedTerms)
{
    // Every token equally likely in every frame: any alignment scores ln(1/5) per frame it takes.
    const float each = std::log(0.2f);
    const CtcLogProbs frames(10, std::vector<float>(5, each));
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("fiveids", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{1, 2, 3, 4, 1}),
                        CustomVocabularyTerm("emptyctc", std::nullopt, std::nullopt, std::vector<int>{1}, std::vector<int>{}),
                        CustomVocabularyTerm("ab", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{1}),
                        CustomVocabularyTerm("fallback", std::nullopt, std::nullopt, std::vector<int>{2}, std::nullopt)};
    const CtcKeywordSpotter spotter({}, 0);
    const double frameDuration = 0.08;

    // −10 relaxed to −12 for five ids: a per-id score of ln(0.2) ≈ −1.6 passes, and so does the fallback.
    const auto result = spotter.spotKeywordsFromLogProbs(frames, frameDuration, vocabulary, -10.0f);
    std::set<std::string> spotted;
    for (const auto& detection : result.detections) {
        spotted.insert(detection.term.text);
        EXPECT_GE(detection.startFrame, 0);
        EXPECT_LE(detection.endFrame, 10);
        EXPECT_EQ(detection.startTime, detection.startFrame * frameDuration);
        EXPECT_EQ(detection.endTime, detection.endFrame * frameDuration);
        EXPECT_EQ(detection.totalFrames, 10);
    }
    EXPECT_EQ(spotted, (std::set<std::string>{"fiveids", "fallback"}));

    // A threshold above the per-id score (+1 relaxed to −1 for five ids) finds nothing.
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(frames, frameDuration, vocabulary, 1.0f).detections.empty());
    const auto empty = spotter.spotKeywordsFromLogProbs({}, frameDuration, vocabulary);
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
}

TEST(CtcAlignment, ThresholdRelaxesOnePerIdBeyondThree)
{
    // A five-id term whose per-id score is −11.5 passes at −10 only because of the relaxation to −12.
    const float heard = -11.5f;
    CtcLogProbs frames;
    for (int id : {1, 2, 3, 4, 5}) {
        std::vector<float> frame(6, -200.0f);
        frame[static_cast<std::size_t>(id)] = heard;
        frames.push_back(frame);
    }
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("term", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{1, 2, 3, 4, 5})};
    const CtcKeywordSpotter spotter({}, 0);
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.1, vocabulary, -10.0f).detections.size(), 1u);
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(frames, 0.1, vocabulary, -9.0f).detections.empty());
    // Without a minimum score the default −15 applies, whatever the length.
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.1, vocabulary).detections.size(), 1u);
}

TEST(CtcAudio, ChunksAndOverlap)
{
    using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(240000), (Chunks{{0, 240000}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(240001), (Chunks{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(208000 + 240000), (Chunks{{0, 240000}, {208000, 448000}}));

    const double d = 240000.0 / 188.0 / 16000.0;
    EXPECT_EQ(static_cast<int>(32000.0 / 16000 / d), 25);
    EXPECT_FLOAT_EQ(CtcKeywordSpotter::averageLogProbs(-1.5f, -1.5f), -1.5f);
    EXPECT_EQ(CtcKeywordSpotter::averageLogProbs(-std::numeric_limits<float>::infinity(),
                                                 -std::numeric_limits<float>::infinity()),
              -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(CtcKeywordSpotter::averageLogProbs(std::log(0.2f), std::log(0.6f)), std::log(0.4f), 1e-6f);
}

TEST(CtcAudio, EmptySamplesNeedNoModels)
{
    const CtcKeywordSpotter spotter({}, 0);
    const auto result = spotter.spotKeywordsWithLogProbs({}, CustomVocabularyContext{});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->detections.empty());
    EXPECT_EQ(result->frameDuration, 0.0);
}
