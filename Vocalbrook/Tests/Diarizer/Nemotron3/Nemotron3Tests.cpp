// Nemotron-3: presets and their names, the streaming state, segments, and the speaker-cache and
// FIFO update (worked numbers, refusals, and 300 random steps against numpy).

#include "Vocalbrook/Diarizer/Nemotron3/Nemotron3StateUpdater.h"

#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

TEST(Nemotron3Config, PresetsAndTheirNames)
{
    struct Row {
        const char* name;
        std::int64_t chunkLen, rightContext, fifoLen, period;
        const char* file;
        bool split;
        std::int64_t encFrames, packed;
        double seconds, latency;
    };
    const std::vector<Row> rows{
        {"offline", 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false, 380, 684, 27.2, 30.4},
        {"low", 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false, 13, 541, 0.72, 1.04},
        {"verylow", 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false, 8, 536, 0.48, 0.64},
        {"ultra", 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false, 4, 532, 0.24, 0.32},
        {"fast", 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false, 13, 317, 0.72, 1.04},
        {"efficient", 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false, 52, 580, 3.84, 4.16},
        {"fast24", 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false, 28, 332, 1.92, 2.24},
        {"fast32", 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false, 36, 340, 2.56, 2.88},
        {"fast128", 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false, 132, 436, 10.24, 10.56},
        {"fast32-split", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true, 36, 340, 2.56, 2.88},
        {"fast32-split-w8a8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true, 36, 340, 2.56, 2.88},
        {"c128-split", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true, 132, 436, 10.24, 10.56},
        {"c128-split-w8a8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true, 132, 436, 10.24, 10.56},
        {"c192-split", 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true, 196, 500, 15.36, 15.68},
        {"c256-split", 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true, 260, 564, 20.48, 20.8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto config = Nemotron3Config::preset(row.name);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->chunkLen, row.chunkLen);
        EXPECT_EQ(config->chunkLeftContext, 0);
        EXPECT_EQ(config->chunkRightContext, row.rightContext);
        EXPECT_EQ(config->fifoLen, row.fifoLen);
        EXPECT_EQ(config->spkcacheLen, 264);
        EXPECT_EQ(config->spkcacheUpdatePeriod, row.period);
        EXPECT_EQ(config->modelFileName, row.file);
        EXPECT_EQ(config->splitGraph, row.split);
        EXPECT_EQ(config->chunkEncFrames(), row.encFrames);
        EXPECT_EQ(config->packedFrames(), row.packed);
        EXPECT_NEAR(config->chunkSeconds(), row.seconds, 1e-9);
        EXPECT_NEAR(config->latencySeconds(), row.latency, 1e-9);
        EXPECT_EQ(config->hubSubdirectory(), row.split ? "split" : "monolithic/v2");
        EXPECT_EQ(config->chunkMelFrames(), row.encFrames * 8);
    }
    EXPECT_EQ(Nemotron3Config::veryLow(), *Nemotron3Config::preset("verylow"));
    EXPECT_EQ(Nemotron3Config::ultraLow(), *Nemotron3Config::preset("ultra"));
    EXPECT_EQ(Nemotron3Config::preset("fast-int8")->modelFileName, "Nemotron3Diarizer_fast_int8.mlmodelc");
    const auto split = Nemotron3Config::preset("fast32-split-w8a8-int8");
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->splitGraph);
    EXPECT_EQ(split->modelFileName, "Nemotron3Diarizer_s32_split_w8a8_int8.mlmodelc");
    for (const char* unknown : {"FAST", "veryLow", "ultraLow", "", "-int8", "fast-int8-int9"}) {
        EXPECT_FALSE(Nemotron3Config::preset(unknown)) << unknown;
    }
}

TEST(Nemotron3Config, AFreshStateAndTheErrorTexts)
{
    const Nemotron3StreamingState state(Nemotron3Config::fast());
    EXPECT_EQ(state.spkcache.size(), 135'168U);
    EXPECT_EQ(state.fifo.size(), 20'480U);
    EXPECT_EQ(state.spkcachePreds.size(), 2'112U);
    EXPECT_EQ(state.fifoPreds.size(), 320U);
    EXPECT_EQ(state.spkcacheLength + state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
    EXPECT_EQ(Nemotron3Error::modelLoadFailed("x").description(), "Failed to load Nemotron 3 diarization model: x");
    EXPECT_EQ(Nemotron3Error::inferenceFailed("x").description(), "Nemotron 3 diarization inference failed: x");
    EXPECT_EQ(Nemotron3Error::invalidState("x").description(), "Invalid Nemotron 3 diarization state: x");
}

TEST(Nemotron3Segments, ThresholdEndsAndMinimumLength)
{
    // Two speakers, 6 frames, frame-major.
    const std::vector<float> p{0.9F, 0.5F, 0.9F, 0.6F, 0.1F, 0.6F, 0.1F, 0.1F, 0.1F, 0.7F, 0.1F, 0.7F};
    using Seg = Nemotron3Segment;
    EXPECT_EQ(nemotron3Segments(p, 6, 2, 0.5F, 0.01F, 0.0F),
              (std::vector<Seg>{{0, 0.0F, 0.02F}, {1, 0.01F, 0.03F}, {1, 0.04F, 0.06F}}));
    // Exactly as long as the minimum stays; shorter goes.
    EXPECT_EQ(nemotron3Segments(p, 6, 2, 0.5F, 0.5F, 1.0F), (std::vector<Seg>{{0, 0.0F, 1.0F}, {1, 0.5F, 1.5F}, {1, 2.0F, 3.0F}}));
    EXPECT_TRUE(nemotron3Segments(p, 6, 2, 0.5F, 0.5F, 1.01F).empty());
    // A frame count beyond the matrix is not read.
    EXPECT_EQ(nemotron3Segments(p, 600, 2, 0.5F, 0.01F, 0.0F).size(), 3U);
}

struct Step {
    std::vector<float> embeddings, predictions, highRes;
};

Step step(const Nemotron3Config& c, float level)
{
    Step s;
    s.embeddings.assign(static_cast<std::size_t>(c.chunkEncFrames() * c.preEncoderDims), level);
    s.predictions.assign(static_cast<std::size_t>(c.packedFrames() * c.numSpeakers), 0.9F);
    s.highRes.assign(static_cast<std::size_t>(c.packedFrames() * c.numSpeakers * c.upsampleFactor), 0.9F);
    return s;
}

TEST(Nemotron3StateUpdater, FifoSpillsAndQuotas)
{
    const Nemotron3Config fast = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(fast, std::vector<float>(512, 0.5F));
    const auto q = updater.quotas();
    EXPECT_EQ(q.perSpeaker, 32);
    EXPECT_EQ(q.strongBoost, 24);
    EXPECT_EQ(q.weakBoost, 48);
    EXPECT_EQ(q.minPositive, 16);

    Nemotron3StreamingState state(fast);
    for (int chunk = 1; chunk <= 4; ++chunk) {
        const Step s = step(fast, static_cast<float>(chunk));
        const auto result = updater.update(state, s.embeddings, 13, s.predictions, s.highRes, 0, 4);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->frameCount, 72);
        EXPECT_EQ(result->probabilities.size(), 72U * 8U);
    }
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);
    const Step fifth = step(fast, 5.0F);
    ASSERT_TRUE(updater.update(state, fifth.embeddings, 13, fifth.predictions, fifth.highRes, 0, 4));
    EXPECT_EQ(state.spkcacheLength, 40);  // 45 rows: max(40, 5) move
    EXPECT_EQ(state.fifoLength, 5);
    EXPECT_EQ(state.spkcache[0], 1.0F);
    EXPECT_EQ(state.fifo[0], 5.0F - 0.0F);  // chunk 5's rows 4 … 8 remain, then zeros
    EXPECT_EQ(state.fifo[5 * 512], 0.0F);

    // A chunk without valid core frames moves the whole FIFO and gives no frames.
    const auto empty = updater.update(state, fifth.embeddings, 0, fifth.predictions, fifth.highRes, 0, 4);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frameCount, 0);
    EXPECT_EQ(state.spkcacheLength, 45);
    EXPECT_EQ(state.fifoLength, 0);

    // A short model output is refused and changes nothing.
    const Nemotron3StreamingState before = state;
    const std::vector<float> shortPredictions(10, 0.9F);
    const auto refused = updater.update(state, fifth.embeddings, 13, shortPredictions, fifth.highRes, 0, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Nemotron3Error::Kind::invalidState);
    EXPECT_EQ(state, before);
    EXPECT_FALSE(updater.update(state, std::vector<float>(100), 13, fifth.predictions, fifth.highRes, 0, 4));
    EXPECT_FALSE(updater.update(state, fifth.embeddings, 13, fifth.predictions, fifth.highRes, 10, 10));
    EXPECT_EQ(state, before);

    // "low": nothing reaches the cache until the FIFO of 264 would overflow; then 222 at once.
    const Nemotron3Config low = Nemotron3Config::low();
    const Nemotron3StateUpdater lowUpdater(low, std::vector<float>(512, 0.5F));
    Nemotron3StreamingState lowState(low);
    const Step s = step(low, 1.0F);
    for (int chunk = 0; chunk < 29; ++chunk) ASSERT_TRUE(lowUpdater.update(lowState, s.embeddings, 13, s.predictions, s.highRes, 0, 4));
    EXPECT_EQ(lowState.fifoLength, 261);
    EXPECT_EQ(lowState.spkcacheLength, 0);
    ASSERT_TRUE(lowUpdater.update(lowState, s.embeddings, 13, s.predictions, s.highRes, 0, 4));
    EXPECT_EQ(lowState.spkcacheLength, 222);
    EXPECT_EQ(lowState.fifoLength, 270 - 222);
}

TEST(Nemotron3StateUpdater, ScoringSteps)
{
    Nemotron3Config c = Nemotron3Config::fast();
    c.numSpeakers = 2;
    const Nemotron3StateUpdater updater(c, std::vector<float>(512, 0.0F));
    // 0.5 exactly is not speech; a clear single speaker scores above zero.
    const std::vector<float> preds{0.5F, 0.1F, 0.9F, 0.1F, 0.9F, 0.9F};
    auto scores = updater.logPredScores(preds, 3);
    const float expected = std::log(0.9F) - std::log(0.25F) + (std::log(0.25F) + std::log(0.9F)) + 0.6931472F;
    EXPECT_NEAR(scores[2], expected, 1e-6F);
    updater.disableLowScores(preds, scores, 3, 100);
    EXPECT_EQ(scores[0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(scores[1], -std::numeric_limits<float>::infinity());
    EXPECT_GT(scores[2], 0.0F);
    // Equal scores: the earlier frame is boosted.
    std::vector<float> equal{1.0F, 0.0F, 1.0F, 0.0F};
    updater.boostTopKScores(equal, 2, 1, 1.0F);
    EXPECT_FLOAT_EQ(equal[0], 1.0F + 0.6931472F);
    EXPECT_FLOAT_EQ(equal[2], 1.0F);
}

TEST(Nemotron3StateUpdater, ThreeHundredRandomStepsMatchNumpy)
{
    vbt::TemporaryFolder folder;
    const fs::path inputs = folder / "inputs.f32";
    const fs::path expected = folder / "expected.f32";
    constexpr int steps = 300;
    const auto made = vbt::runCommand({vbt::python3, VOCALBROOK_NEMOTRON3_CACHE_REFERENCE, std::to_string(steps),
                                       inputs.string(), expected.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto read = [](const fs::path& file) {
        std::vector<float> values(fs::file_size(file) / sizeof(float));
        std::ifstream(file, std::ios::binary)
            .read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
        return values;
    };
    const std::vector<float> in = read(inputs);
    const std::vector<float> out = read(expected);

    Nemotron3Config config = Nemotron3Config::fast();
    config.chunkLeftContext = 1;
    std::vector<float> silence(512);
    for (std::size_t d = 0; d < silence.size(); ++d) silence[d] = 0.001F * static_cast<float>(d + 1);
    const Nemotron3StateUpdater updater(config, silence);
    Nemotron3StreamingState state(config);
    const std::int64_t C = config.chunkEncFrames();
    const std::int64_t packed = config.packedFrames();
    const std::size_t stride = 3 + static_cast<std::size_t>(C * 512 + packed * 8);
    ASSERT_EQ(in.size(), stride * steps);
    int compressions = 0;
    for (int i = 0; i < steps; ++i) {
        SCOPED_TRACE(i);
        const float* at = in.data() + stride * static_cast<std::size_t>(i);
        const auto length = static_cast<std::int64_t>(at[0]);
        const auto lc = static_cast<std::int64_t>(at[1]);
        const auto rc = static_cast<std::int64_t>(at[2]);
        const std::span<const float> embeddings(at + 3, static_cast<std::size_t>(C * 512));
        const std::span<const float> predictions(at + 3 + C * 512, static_cast<std::size_t>(packed * 8));
        std::vector<float> highRes(predictions.size() * 8);
        for (std::int64_t r = 0; r < packed; ++r) {
            for (std::int64_t u = 0; u < 8; ++u) {
                for (std::int64_t s = 0; s < 8; ++s) {
                    highRes[static_cast<std::size_t>((r * 8 + u) * 8 + s)] =
                        predictions[static_cast<std::size_t>(r * 8 + s)] * (1.0F - 0.01F * static_cast<float>(u));
                }
            }
        }
        const bool wasCompressed = state.spkcacheCompressed;
        const auto result = updater.update(state, embeddings, length, predictions, highRes, lc, rc);
        ASSERT_TRUE(result);
        const float* e = out.data() + 5 * static_cast<std::size_t>(i);
        ASSERT_EQ(state.spkcacheLength, static_cast<std::int64_t>(e[0]));
        ASSERT_EQ(state.fifoLength, static_cast<std::int64_t>(e[1]));
        ASSERT_EQ(state.spkcacheCompressed, e[2] > 0.5F);
        ASSERT_EQ(result->frameCount, static_cast<std::int64_t>(e[3]));
        const double sum = std::accumulate(result->probabilities.begin(), result->probabilities.end(), 0.0);
        ASSERT_NEAR(sum, e[4], 1e-3);
        compressions += state.spkcacheCompressed && (wasCompressed || state.spkcacheLength == 264);
    }
    EXPECT_GT(compressions, 100);
    // The kept frames: the same rows in the same order, values within 1e-6.
    const float* final = out.data() + 5 * steps;
    const std::vector<std::pair<const std::vector<float>*, std::size_t>> arrays{
        {&state.spkcache, 264 * 512}, {&state.spkcachePreds, 264 * 8}, {&state.fifo, 40 * 512}, {&state.fifoPreds, 40 * 8}};
    for (const auto& [array, count] : arrays) {
        ASSERT_EQ(array->size(), count);
        for (std::size_t j = 0; j < count; ++j) ASSERT_NEAR((*array)[j], final[j], 1e-6) << j;
        final += count;
    }
}

}  // namespace
}  // namespace vocalbrook
