// Value types, matcher, frame views and token post-processing: no models run here.
#include "ScopedVariable.h"

#include <Vocalbrook/ASR/Parakeet/ASRTypes.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h>
#include <Vocalbrook/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h>
#include <Vocalbrook/ASR/Shared/LogitsArgmax.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <numeric>

using namespace vocalbrook;

namespace {

using vocalbrook::testing::ScopedVariable;

TokenTiming piece(std::string token, double start, double end)
{
    return {std::move(token), 0, start, end, 1.0f};
}

}  // namespace

TEST(ASRConfig, ChunkWorkersFromHalfTheCoresOnRunOnOneThreadEach)
{
    struct Case {
        int cores;
        int workers;
        int threads;
    };
    const Case cases[] = {
        {8, 4, 1}, {8, 3, 2}, {8, 2, 4}, {8, 1, 8}, {16, 8, 1}, {16, 7, 2}, {16, 4, 4},
        {2, 1, 2}, {4, 4, 1}, {2, 8, 1}, {0, 4, 1}, {8, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cores << " cores, " << c.workers << " workers");
        EXPECT_EQ(intraOpThreadsForChunkWorkers(c.cores, c.workers), c.threads);
    }
}

TEST(ASRConfig, InitialiserNormalisesWorkersAndSeamGap)
{
    struct Case {
        int workers;
        double gap;
        int storedWorkers;
        double storedGap;
    };
    const Case cases[] = {{0, 0.2, 1, 0.5}, {-3, 2.0, 1, 2.0}, {6, NAN, 6, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        const ASRConfig config = ASRConfig::make(16000, TdtConfig{}, 1024, c.workers, true, 480000, false, false, true, c.gap);
        EXPECT_EQ(config.parallelChunkConcurrency, c.storedWorkers);
        EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.storedGap);
        EXPECT_FALSE(config.melChunkContext());
    }
    EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
    EXPECT_EQ(ASRConfig::defaultConfig().streamingThreshold, 480000);
    const TdtConfig& tdt = TdtConfig::defaultConfig();
    EXPECT_EQ(tdt.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

TEST(ASRResult, OptionalFieldsAreLeftOutAndReadBackAsNone)
{
    const ASRResult plain{"hi", 0.5f, 10.0, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const auto document = nlohmann::json::parse(encodeResult(plain));
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "duration", "processingTime", "text"}));
    EXPECT_EQ(decodeResult(document.dump()), plain);
    EXPECT_FLOAT_EQ(plain.rtfx(), 20.0f);

    ASRResult full = plain.withRescoring("HI", std::vector<std::string>{"a"}, std::vector<std::string>{});
    full.tokenTimings = std::vector<TokenTiming>{{"\u2581hi", 5, 0.1, 0.2, 0.9f}};
    EXPECT_EQ(decodeResult(encodeResult(full)), full);
    EXPECT_FALSE(decodeResult(R"({"text": "x", "confidence": 1})"));
}

TEST(ASRError, DescriptionsCarryTheirDetails)
{
    EXPECT_EQ(ASRError::fileAccessFailed("/tmp/a.wav", "No such file").userMessage(),
              "Failed to access audio file at /tmp/a.wav: No such file");
    EXPECT_EQ(ASRError::processingFailed("Invalid encoder output").userMessage(),
              "ASR processing failed: Invalid encoder output");
    EXPECT_EQ(ASRError::decoderStateAllocationFailed("allocationFailed").userMessage(),
              "Failed to allocate decoder state: allocationFailed");
    EXPECT_EQ(ASRError::modelFailed("the graph failed").userMessage(), "the graph failed");
}

TEST(BuildWordTimings, GroupsPiecesIntoWords)
{
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    const Case cases[] = {
        {"marks and continuations",
         {piece("\u2581Hel", 0, 1), piece("lo", 1, 2), piece("\u2581world", 3, 4), piece(".", 4, 5)},
         {{"Hello", 0, 2}, {"world.", 3, 5}}},
        {"special pieces neither break nor extend",
         {piece("<blank>", 0, 1), piece("\u2581a", 1, 2), piece("<pad>", 2, 3), piece("b", 3, 4)},
         {{"ab", 1, 4}}},
        {"first piece without a mark, lone mark",
         {piece("x", 0, 1), piece("\u2581", 1, 2), piece("y", 2, 3)},
         {{"x", 0, 1}, {"y", 2, 3}}},
        {"spaces only are dropped", {piece(" ", 0, 1), piece("\u2581 ", 1, 2)}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildWordTimings(c.tokens), c.words);
    }
}

TEST(TdtDecoderState, DeepCopyHasItsOwnArraysAndNoCachedOutput)
{
    auto state = TdtDecoderState::make(2);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    state->hiddenState->setValue(5, 3.0);
    state->lastToken = 7;
    state->timeJump = -2;
    state->predictorOutput = state->cellState;
    auto copy = TdtDecoderState::copyOf(*state);
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy->hiddenState)[5], 3.0);
    copy->hiddenState->setValue(5, 9.0);
    EXPECT_EQ((*state->hiddenState)[5], 3.0);
    EXPECT_EQ(copy->lastToken, 7);
    EXPECT_EQ(copy->timeJump, -2);
    EXPECT_EQ(copy->predictorOutput, nullptr);

    const MLMultiArray::Pointer before = state->hiddenState;
    state->update(MLDictionaryFeatureProvider({}));
    EXPECT_EQ(state->hiddenState, before);
}

TEST(TdtDurationMapping, BinsInRangeMapAndOthersFail)
{
    const std::vector<int> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    for (int bad : {5, -1}) {
        const auto mapped = TdtDurationMapping::mapDurationBin(bad, bins);
        ASSERT_FALSE(mapped);
        EXPECT_EQ(mapped.error().message, "Duration bin index out of range: " + std::to_string(bad));
    }
}

TEST(TdtDecoderV2, OnlyTheBlankIdChanges)
{
    ASRConfig config = ASRConfig::make(16000, TdtConfig{}, 1024, 3, false, 1000, true, true, false, 4.0);
    const TdtDecoderV2 older(config);
    EXPECT_EQ(older.config.tdtConfig.blankId, 1024);
    config.tdtConfig.blankId = 1024;
    EXPECT_EQ(older.config, config);
}

TEST(SequenceMatcher, SuffixPrefixSubstringAndSubsequence)
{
    const auto same = [](int a, int b) { return a == b; };
    using V = std::vector<int>;
    const auto suffix = [&](V p, V c, int overlap) {
        return SequenceMatcher::findSuffixPrefixMatch<int>(p, c, overlap, same);
    };
    EXPECT_EQ(suffix({5, 6, 7}, {6, 7, 8}, 3), (SequenceMatch{1, 0, 2}));
    EXPECT_EQ(suffix({7}, {7, 8}, 3), std::nullopt);
    const auto bounded = [&](V p, V c, int search, int boundary) {
        return SequenceMatcher::findBoundedSubstringMatch<int>(p, c, search, boundary, same);
    };
    EXPECT_EQ(bounded({1, 2, 3, 4}, {9, 3, 4, 5}, 4, 20), (SequenceMatch{2, 1, 2}));
    EXPECT_EQ(bounded({1, 2, 3, 4}, {9, 3, 4, 5}, 4, 1), std::nullopt);
    EXPECT_EQ(bounded({3, 4, 3, 4}, {3, 4}, 4, 20), (SequenceMatch{0, 0, 2}));
    const V left{1, 2, 3};
    const V right{1, 3};
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence<int>(left, right, same),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
}

TEST(EncoderFrameView, FindsTheLayoutAndRejectsWhatItCannotRead)
{
    struct Case {
        std::vector<std::int64_t> shape;
        int timeAxis;
    };
    for (const Case& c : {Case{{1, 1024, 188}, 2}, Case{{1, 188, 1024}, 1}, Case{{1, 1024, 1024}, 2}}) {
        auto array = MLMultiArray::make(c.shape, MLMultiArrayDataType::float32);
        ASSERT_TRUE(array);
        const auto view = EncoderFrameView::make(*array, 1000, 1024);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->timeAxis, c.timeAxis);
    }
    struct Failure {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
        int validLength;
        std::string message;
    };
    const Failure failures[] = {
        {{1, 1024}, MLMultiArrayDataType::float32, 10, "Invalid encoder output shape: [1, 1024]"},
        {{2, 1024, 4}, MLMultiArrayDataType::float32, 10, "Unsupported batch dimension: 2"},
        {{1, 512, 4}, MLMultiArrayDataType::float32, 10, "Encoder hidden size mismatch: [1, 512, 4], expected 1024"},
        {{1, 1024, 4}, MLMultiArrayDataType::float32, 0, "Encoder output has no frames"},
        {{1, 1024, 4}, MLMultiArrayDataType::float16, 4, "Unsupported encoder output type: float16"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.message);
        auto array = MLMultiArray::make(f.shape, f.type);
        ASSERT_TRUE(array);
        const auto view = EncoderFrameView::make(*array, f.validLength, 1024);
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().message, f.message);
    }
}

TEST(EncoderFrameView, CopiesFramesThroughNegativeStridesAndChecksTheIndex)
{
    // 188 frames of 1024 stored time-reversed: frame f lives at row 187 − f.
    std::vector<float> storage(188 * 1024);
    for (int row = 0; row < 188; ++row) storage[static_cast<std::size_t>(row) * 1024] = static_cast<float>(187 - row);
    auto array = MLMultiArray::wrap(storage.data() + 187 * 1024, {1, 188, 1024}, MLMultiArrayDataType::float32,
                                    {188 * 1024, -1024, 1}, {});
    ASSERT_TRUE(array) << array.error().userMessage();
    const auto view = EncoderFrameView::make(*array, 150, 1024);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->count, 150);
    EXPECT_EQ(view->timeBaseOffset, -191488);
    std::vector<float> frame(1024 * 2);
    ASSERT_TRUE(view->copyFrame(3, frame.data(), 2));
    EXPECT_EQ(frame[0], 3.0f);
    const auto outOfRange = view->copyFrame(150, frame.data(), 1);
    ASSERT_FALSE(outOfRange);
    EXPECT_EQ(outOfRange.error().message, "Encoder frame index out of range: 150");
}

TEST(JointFrames, GiveEachFrameAsTheJointTakesItWindowAfterWindow)
{
    // 39 frames of 1024 (not a multiple of four), value = 1000 × window + frame + h ÷ 2048,
    // in each layout an encoder may answer. One JointFrames serves both windows, as a recogniser
    // keeps it: the second window must not see rows left from the first.
    constexpr int frameCount = 39;
    constexpr int hidden = 1024;
    const auto value = [](int window, int frame, int h) { return 1000.0f * window + frame + h / 2048.0f; };
    struct Layout {
        const char* name;
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        bool inPlace;
    };
    const Layout layouts[] = {
        {"hidden-major", {1, hidden, frameCount}, {hidden * frameCount, frameCount, 1}, false},
        {"frame-major", {1, frameCount, hidden}, {hidden * frameCount, hidden, 1}, true},
        {"frame-major, frames reversed", {1, frameCount, hidden}, {hidden * frameCount, -hidden, 1}, true},
        {"hidden-major, units reversed", {1, hidden, frameCount}, {hidden * frameCount, -frameCount, 1}, false},
        {"hidden-major, frames reversed", {1, hidden, frameCount}, {hidden * frameCount, frameCount, -1}, false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        JointFrames joint;
        for (int window = 0; window < 2; ++window) {
            std::vector<float> storage(static_cast<std::size_t>(hidden) * frameCount);
            // The data pointer is element (0, 0, 0); a negative stride runs back from it.
            std::int64_t origin = 0;
            for (std::size_t axis = 1; axis < 3; ++axis) {
                if (layout.strides[axis] < 0) origin += -layout.strides[axis] * (layout.shape[axis] - 1);
            }
            const int timeAxis = layout.shape[1] == frameCount ? 1 : 2;
            const int hiddenAxis = 3 - timeAxis;
            for (int f = 0; f < frameCount; ++f) {
                for (int h = 0; h < hidden; ++h) {
                    storage[static_cast<std::size_t>(origin + f * layout.strides[timeAxis] + h * layout.strides[hiddenAxis])]
                        = value(window, f, h);
                }
            }
            auto array = MLMultiArray::wrap(storage.data() + origin, layout.shape, MLMultiArrayDataType::float32,
                                            layout.strides, {});
            ASSERT_TRUE(array) << array.error().userMessage();
            const auto view = EncoderFrameView::make(*array, frameCount, hidden);
            ASSERT_TRUE(view);
            ASSERT_TRUE(joint.reset(*view));
            // Out of order, as the final flush asks, and each frame twice.
            for (const int f : {38, 0, 17, 37, 16, 5, 5, 38}) {
                const auto frame = joint.frame(f);
                ASSERT_TRUE(frame) << frame.error().message;
                ASSERT_EQ((*frame)->shape(), (std::vector<std::int64_t>{1, hidden, 1}));
                ASSERT_TRUE((*frame)->isContiguous());
                const auto* values = static_cast<const float*>((*frame)->dataPointer());
                EXPECT_EQ(values[0], value(window, f, 0)) << "frame " << f;
                EXPECT_EQ(values[hidden - 1], value(window, f, hidden - 1)) << "frame " << f;
                const bool insideEncoderOutput = values >= storage.data() && values < storage.data() + storage.size();
                EXPECT_EQ(insideEncoderOutput, layout.inPlace);
            }
            const auto outOfRange = joint.frame(frameCount);
            ASSERT_FALSE(outOfRange);
            EXPECT_EQ(outOfRange.error().message, "Encoder frame index out of range: 39");
        }
    }
}

TEST(TdtModelInference, DecoderProjectionIsNormalisedOrRejected)
{
    for (const std::vector<std::int64_t>& shape : {std::vector<std::int64_t>{1, 1, 640}, std::vector<std::int64_t>{1, 640, 1}}) {
        auto projection = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        ASSERT_TRUE(projection);
        (*projection)->setValue(639, 2.5);
        const auto normalised = TdtModelInference::normalizeDecoderProjection(**projection, nullptr);
        ASSERT_TRUE(normalised);
        EXPECT_EQ((*normalised)->shape(), (std::vector<std::int64_t>{1, 640, 1}));
        EXPECT_EQ((**normalised)[639], 2.5);
    }
    struct Failure {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> destination;
        std::string message;
    };
    const Failure failures[] = {
        {{1, 640, 2}, {}, "Decoder projection time axis must be 1: [1, 640, 2]"},
        {{1, 512, 1}, {}, "Decoder projection hidden size mismatch: [1, 512, 1]"},
        {{640}, {}, "Invalid decoder projection rank: [640]"},
        {{1, 640, 1}, {1, 640, 2}, "Prepared decoder step shape mismatch: 1x640x2"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.message);
        auto projection = MLMultiArray::make(f.shape, MLMultiArrayDataType::float32);
        MLMultiArray::Pointer destination;
        if (!f.destination.empty()) destination = *MLMultiArray::make(f.destination, MLMultiArrayDataType::float32);
        const auto normalised = TdtModelInference::normalizeDecoderProjection(**projection, destination);
        ASSERT_FALSE(normalised);
        EXPECT_EQ(normalised.error().message, f.message);
    }
}

TEST(LogitsArgmax, FirstOfEqualMaxima)
{
    auto logits = MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::float32);
    ASSERT_TRUE(logits);
    for (int i = 0; i < 6; ++i) (*logits)->setValue(i, std::vector<double>{1, 5, 5, 9, 0, 2}[static_cast<std::size_t>(i)]);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(**logits, 2), (std::vector<int>{1, 0}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(**logits, 0).empty());
}

TEST(TdtDecoderV3, FrenchBlockListTakesTheBestAllowedLatinCandidate)
{
    const std::unordered_map<int, std::string> vocabulary{{506, "\u2581the"}, {300, "\u2581le"}, {301, "\u2581\u043b"},
                                                          {1502, "\u2581and"}};
    int label = 506;
    float score = 0.9f;
    const std::vector<int> ids{506, 1502, 301, 300, 8192};
    const std::vector<float> logits{5.0f, 4.0f, 3.5f, 3.0f, 1.0f};
    TdtDecoderV3::applyEnglishBlocklist(label, score, ids, logits, &vocabulary, 8192);
    EXPECT_EQ(label, 300);
    double sum = 0;
    for (float logit : logits) sum += std::exp(logit - 5.0);
    EXPECT_NEAR(score, std::exp(3.0 - 5.0) / sum, 1e-6);
}

// Token post-processing reads the recogniser's vocabulary only.
class TokenPostProcessing : public ::testing::Test {
protected:
    void SetUp() override
    {
        AsrModels models;
        models.vocabulary = {{1, "\u2581a"}, {2, "b"}, {3, "."}, {7883, "."}};
        manager.loadModels(models);
    }
    AsrManager manager;
    vocalbrook::testing::ScopedLogCapture logs;
};

TEST_F(TokenPostProcessing, ConfidenceIsTheClampedMean)
{
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, true, {1.0f, 1.0f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.05f, 0.05f, 0.05f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {1.0f, 1.0f}), 1.0f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.8f}), 0.5f);
    EXPECT_TRUE(logs.sink().contains("ASR", "Expected token confidences but got none - this should not happen"));
}

TEST_F(TokenPostProcessing, TimingsFollowTheEmissionDelay)
{
    struct Case {
        const char* delay;
        int frame;
        double start;
    };
    const Case cases[] = {{nullptr, 10, 0.72}, {"0", 10, 0.8}, {"x", 10, 0.72}, {"+2", 10, 0.64}, {"5", 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay ? c.delay : "unset");
        const ScopedVariable variable("TDT_EMISSION_DELAY_FRAMES", c.delay);
        const auto timings = manager.createTokenTimings({1}, {c.frame}, {0.9f}, {});
        ASSERT_EQ(timings.size(), 1u);
        EXPECT_NEAR(timings[0].startTime, c.start, 1e-9);
    }
}

TEST_F(TokenPostProcessing, EndsComeFromDurationsOrTheNextToken)
{
    const ScopedVariable variable("TDT_EMISSION_DELAY_FRAMES", nullptr);
    auto timings = manager.createTokenTimings({1, 2}, {10, 12}, {0.9f, 0.8f}, {});
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
    EXPECT_NEAR(timings[1].endTime, 0.96, 1e-9);
    EXPECT_EQ(timings[0].token, " a");

    timings = manager.createTokenTimings({1, 2, 99}, {10, 12, 14}, {1, 1, 1}, {0, 3, 1});
    EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
    EXPECT_NEAR(timings[1].endTime - timings[1].startTime, 0.24, 1e-9);
    EXPECT_EQ(timings[2].token, "token_99");

    // Same frame: decode order kept; the first ends at the later of its own minimum and the second's start.
    timings = manager.createTokenTimings({2, 1}, {10, 10}, {1, 1}, {});
    EXPECT_EQ(timings[0].tokenId, 2);
    EXPECT_NEAR(timings[0].endTime, 0.72 + 0.08, 1e-9);
    EXPECT_TRUE(manager.createTokenTimings({1}, {10, 11}, {1}, {}).empty());
}

TEST_F(TokenPostProcessing, DuplicateRunsAtTheSeamAreRemoved)
{
    using V = std::vector<int>;
    struct Case {
        const char* name;
        std::vector<int> previous;
        std::vector<int> current;
        std::optional<std::vector<int>> previousFrames;
        std::optional<std::vector<int>> currentFrames;
        std::vector<int> kept;
        int removed;
    };
    const Case cases[] = {
        {"suffix matches prefix", {11, 12, 13}, {12, 13, 14}, V{1, 2, 3}, V{2, 3, 4}, {14}, 2},
        {"frames too far apart", {11, 12, 13}, {12, 13, 14}, V{1, 2, 3}, V{40, 41, 42}, {12, 13, 14}, 0},
        {"unknown frames match by id", {11, 12, 13}, {12, 13, 14}, std::nullopt, std::nullopt, {14}, 2},
        {"punctuation carried over first", {20, 7883}, {7883, 30}, std::nullopt, std::nullopt, {30}, 1},
        {"run inside the head", {1, 2, 3, 4}, {9, 3, 4, 5}, std::nullopt, std::nullopt, {5}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [kept, removed]
            = manager.removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousFrames, c.currentFrames, 10, std::nullopt);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(removed, c.removed);
    }
}
