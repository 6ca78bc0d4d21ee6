#include "Vocalbrook/Diarizer/Streaming/SortformerStateUpdater.h"
#include "Vocalbrook/ModelNames.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace vocalbrook {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

SortformerConfig made(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t period,
                      std::int64_t silPerSpk)
{
    return SortformerConfig::make(Variant::fastV2_1, ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen,
                                  period, 0.2f, silPerSpk, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

TEST(SortformerConfig, ClampsPresetsAndDerivedValues)
{
    struct Case {
        const char* name;
        SortformerConfig config;
        std::int64_t chunkLen, spkcacheLen, period;
    };
    const Case cases[] = {
        {"chunk 0 becomes 1", made(0, 40, 188, 31, 3), 1, 188, 31},
        {"negative chunk becomes 1", made(-5, 40, 188, 31, 3), 1, 188, 31},
        {"cache 10 with 3 placeholders becomes 16", made(6, 40, 10, 31, 3), 6, 16, 31},
        {"period 500 becomes fifo + chunk", made(6, 40, 188, 500, 3), 6, 188, 46},
        {"period 2 becomes one chunk", made(6, 40, 188, 2, 3), 6, 188, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config.chunkLen, c.chunkLen);
        EXPECT_EQ(c.config.spkcacheLen, c.spkcacheLen);
        EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.period);
        EXPECT_EQ(c.config.numSpeakers, 4);
        EXPECT_EQ(c.config.preEncoderDims, 512);
    }

    const auto def = SortformerConfig::defaultConfig();
    EXPECT_EQ(def, SortformerConfig::fastV2_1());
    auto v2 = SortformerConfig::fastV2();
    EXPECT_NE(v2, def);
    v2.modelVariant = Variant::fastV2_1;
    EXPECT_EQ(v2, def);
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::balancedV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_EQ(def.chunkMelFrames(), 112);
    EXPECT_EQ(def.coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::highContextV2_1().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
    for (const auto variant : ModelNames::Sortformer::allVariants()) {
        const auto preset = SortformerConfig::preset(variant);
        EXPECT_EQ(preset.frameDurationSeconds(), 0.08f);
        EXPECT_FALSE(preset.invalidReason().has_value());
        // Presets already satisfy the clamping.
        EXPECT_EQ(SortformerConfig::make(preset.modelVariant, preset.precision, preset.chunkLen, preset.chunkLeftContext,
                                         preset.chunkRightContext, preset.fifoLen, preset.spkcacheLen,
                                         preset.spkcacheUpdatePeriod, preset.silenceThreshold,
                                         preset.spkcacheSilFramesPerSpk, preset.predScoreThreshold,
                                         preset.scoresBoostLatest, preset.strongBoostRate, preset.weakBoostRate,
                                         preset.minPosScoresRate, preset.debugMode),
                  preset);
    }

    struct Refused {
        const char* name;
        SortformerConfig config;
    };
    auto negativeContext = def;
    negativeContext.chunkLeftContext = -1;
    const Refused refused[] = {
        {"negative fifo", made(6, -40, 188, 31, 3)},
        {"negative context", negativeContext},
        {"overflowing chunk", made(std::numeric_limits<std::int64_t>::max() / 2, 40, 188, 31, 3)},
        {"overflowing placeholders", made(6, 40, 188, 31, std::numeric_limits<std::int64_t>::max())},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.config.invalidReason().has_value());
    }
}

TEST(SortformerTypes, StateResultAndErrors)
{
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_GE(state.spkcache.capacity(), (188u + 31u) * 512u);
    EXPECT_GE(state.fifo.capacity(), 46u * 512u);
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());

    StreamingUpdateResult result{std::vector<float>(24, 0.0f), {}, 4};
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
    EXPECT_EQ(SortformerStateUpdater::compressionShares(SortformerConfig::defaultConfig()),
              (SortformerStateUpdater::CompressionShares{44.0f, 33, 66, 22}));

    using K = SortformerError::Kind;
    EXPECT_EQ(SortformerError::of(K::notInitialized).userMessage(),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(SortformerError::of(K::invalidAudioData).userMessage(), "Invalid audio data provided.");
    EXPECT_EQ(SortformerError::of(K::configurationError, "x").userMessage(), "Configuration error: x");
    EXPECT_EQ(SortformerError::of(K::modelLoadFailed, "y").userMessage(), "Failed to load Sortformer model: y");
}

// A step's inputs for the state as it stands: lc + core + rc chunk frames, predictions for the
// cache, FIFO and chunk frames.
struct Step {
    std::vector<float> chunk;
    std::vector<float> preds;
};

Step makeStep(const SortformerConfig& config, const SortformerStreamingState& state, std::int64_t lc,
              std::int64_t core, std::int64_t rc, float value)
{
    Step step;
    step.chunk.assign(static_cast<std::size_t>((lc + core + rc) * config.preEncoderDims), value);
    step.preds.assign(static_cast<std::size_t>((state.spkcacheLength + state.fifoLength + lc + core + rc) *
                                               config.numSpeakers),
                      value);
    return step;
}

TEST(SortformerStateUpdater, FifoAndCacheGrowAsTheDefaultConfigurationSays)
{
    const auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    const float* cacheStorage = state.spkcache.data();
    std::vector<std::pair<std::int64_t, std::int64_t>> cacheBeforeAfter;
    for (int stepIndex = 1; stepIndex <= 60; ++stepIndex) {
        const std::int64_t lc = stepIndex == 1 ? 0 : 1;
        const auto step = makeStep(config, state, lc, 6, 7, 0.7f);
        const std::int64_t cacheBefore = state.spkcacheLength;
        const std::int64_t fifoBefore = state.fifoLength;
        const auto result = updater.streamingUpdate(state, step.chunk, step.preds, lc, 7);
        ASSERT_TRUE(result.has_value()) << result.error().userMessage();
        EXPECT_EQ(result->confirmedFrameCount(), 6);
        EXPECT_EQ(result->tentativeFrameCount(), 7);
        if (stepIndex < 7) {
            EXPECT_EQ(state.spkcacheLength, 0);
        } else if (stepIndex == 7) {
            EXPECT_EQ(fifoBefore + 6, 42);
            EXPECT_EQ(state.spkcacheLength, 31);
            EXPECT_EQ(state.fifoLength, 11);
        }
        const std::int64_t grown = cacheBefore + (fifoBefore + 6 > 40 ? 31 : 0);
        if (grown > 188) {
            cacheBeforeAfter.emplace_back(stepIndex, grown);
            EXPECT_EQ(state.spkcacheLength, 188);
        }
        EXPECT_LE(state.spkcacheLength, 188);
        EXPECT_LE(state.fifoLength, 40);
    }
    ASSERT_GE(cacheBeforeAfter.size(), 2u);
    EXPECT_EQ(cacheBeforeAfter[0], (std::pair<std::int64_t, std::int64_t>{38, 217}));
    EXPECT_EQ(cacheBeforeAfter[1].second, 219);
    EXPECT_EQ(state.spkcache.data(), cacheStorage);  // reserved up front, never reallocated
}

TEST(SortformerStateUpdater, ShortInputsAreRefusedWithTheirTexts)
{
    const auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    auto first = makeStep(config, state, 0, 6, 7, 0.7f);
    ASSERT_TRUE(updater.streamingUpdate(state, first.chunk, first.preds, 0, 7).has_value());
    // FIFO of 6 frames, empty cache: the FIFO needs 24 values.
    struct Case {
        std::size_t preds;
        std::string text;
    };
    const std::size_t end = (6 + 1 + 6) * 4;
    const std::size_t tentativeEnd = end + 7 * 4;
    const Case cases[] = {
        {20, "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 20"},
        {end - 1, "Insufficient preds length: Not enough predictions for chunk in streaming update: " +
                      std::to_string(end) + " > " + std::to_string(end - 1)},
        {tentativeEnd - 1, "Insufficient preds length: Not enough predictions for tentative predictions in streaming "
                           "update: " + std::to_string(tentativeEnd) + " > " + std::to_string(tentativeEnd - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preds);
        SortformerStreamingState copy = state;
        const std::vector<float> chunk(14 * 512, 0.5f);
        const auto result = updater.streamingUpdate(copy, chunk, std::vector<float>(c.preds, 0.6f), 1, 7);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().userMessage(), c.text);
        EXPECT_EQ(copy.fifoLength, 6);
    }
    SortformerStreamingState exact = state;
    EXPECT_TRUE(updater.streamingUpdate(exact, std::vector<float>(14 * 512, 0.5f),
                                        std::vector<float>(tentativeEnd, 0.6f), 1, 7)
                    .has_value());
    const auto noCore = updater.streamingUpdate(exact, std::vector<float>(8 * 512, 0.5f),
                                                std::vector<float>(1000, 0.6f), 1, 7);
    ASSERT_TRUE(noCore.has_value());
    EXPECT_TRUE(noCore->confirmed.empty());
    const auto shortChunk = updater.streamingUpdate(exact, std::vector<float>(7 * 512, 0.5f),
                                                    std::vector<float>(1000, 0.6f), 1, 7);
    ASSERT_FALSE(shortChunk.has_value());
    EXPECT_EQ(shortChunk.error().kind, SortformerError::Kind::insufficientChunkLength);
}

TEST(SortformerStateUpdater, CompressionKeepsPlaceholdersAndConfidentFrames)
{
    const auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    const std::int64_t n = 219;
    const auto d = static_cast<std::size_t>(config.preEncoderDims);

    // Every prediction at or under 0.5: only placeholders and unfilled slots, all mean silence.
    SortformerStreamingState quiet(config);
    quiet.spkcacheLength = n;
    quiet.spkcache.assign(static_cast<std::size_t>(n) * d, 3.0f);
    quiet.spkcachePreds = std::vector<float>(static_cast<std::size_t>(n) * 4, 0.5f);
    quiet.meanSilenceEmbedding.assign(d, -1.0f);
    updater.compressSpkcache(quiet);
    EXPECT_EQ(quiet.spkcacheLength, 188);
    EXPECT_EQ(quiet.spkcache, std::vector<float>(188 * d, -1.0f));
    EXPECT_EQ(*quiet.spkcachePreds, std::vector<float>(188 * 4, 0.0f));

    // Speaker 0 confident everywhere: its best frames fill every slot but the 12 placeholders
    // (three per speaker, whose scores are infinite).
    SortformerStreamingState loud(config);
    loud.spkcacheLength = n;
    loud.spkcache.resize(static_cast<std::size_t>(n) * d);
    for (std::int64_t f = 0; f < n; ++f) loud.spkcache[static_cast<std::size_t>(f) * d] = static_cast<float>(f);
    loud.spkcachePreds = std::vector<float>(static_cast<std::size_t>(n) * 4, 0.0f);
    for (std::int64_t f = 0; f < n; ++f) (*loud.spkcachePreds)[static_cast<std::size_t>(f) * 4] = 0.9f;
    updater.compressSpkcache(loud);
    ASSERT_EQ(loud.spkcacheLength, 188);
    const auto top = updater.getTopKIndices(std::vector<float>(4 * 5, 1.0f), 5, 8);
    // Equal scores: speaker 0's frames first, in time order; frames 2–4 of 5 are placeholders with sil 3.
    EXPECT_EQ(top.indices, (std::vector<std::int64_t>{0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(top.isDisabled, (std::vector<bool>{false, false, true, true, true, false, false, true}));
    int placeholders = 0;
    for (std::int64_t j = 0; j < 188; ++j) {
        const auto at = static_cast<std::size_t>(j) * 4;
        const bool silent = (*loud.spkcachePreds)[at] == 0.0f;
        if (silent) ++placeholders;
    }
    EXPECT_EQ(placeholders, 12);
}

TEST(SortformerStateUpdater, SilenceProfileCountsFramesUnderTheThreshold)
{
    const auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::vector<float> embs(2 * 512, 2.0f);
    std::fill(embs.begin() + 512, embs.end(), 4.0f);
    // Frame 0 sums to exactly 0.2 (not silent), frame 1 to 0.1.
    const std::vector<float> preds{0.05f, 0.05f, 0.05f, 0.05f, 0.1f, 0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) sum += preds[static_cast<std::size_t>(k)];
    ASSERT_FALSE(sum < 0.2f) << "the fixture's first frame must sum to 0.2 in float";
    updater.updateSilenceProfile(state, embs, preds, 2);
    EXPECT_EQ(state.silenceFrameCount, 1);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 4.0f));
}

void putInts(std::ofstream& out, std::initializer_list<std::int64_t> values)
{
    for (const auto v : values) out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

void putFloats(std::ofstream& out, const std::vector<float>& values)
{
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

TEST(SortformerStateUpdater, TwoHundredRandomStepsMatchTheNumpyTranscription)
{
    testing::TemporaryFolder folder;
    const auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::mt19937 rng(74);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const std::int64_t d = config.preEncoderDims;

    std::ofstream steps(folder / "steps.bin", std::ios::binary);
    putInts(steps, {config.numSpeakers, d, config.fifoLen, config.spkcacheLen, config.spkcacheUpdatePeriod,
                    config.spkcacheSilFramesPerSpk, config.maxIndex});
    putFloats(steps, {config.silenceThreshold, config.predScoreThreshold, config.scoresBoostLatest,
                      config.strongBoostRate, config.weakBoostRate, config.minPosScoresRate});
    constexpr int stepCount = 200;
    putInts(steps, {stepCount});
    struct Seen {
        std::vector<float> confirmed, tentative;
        std::int64_t cache, fifo;
    };
    std::vector<Seen> seen;
    std::int64_t serial = 0;
    for (int i = 0; i < stepCount; ++i) {
        const std::int64_t lc = i == 0 ? 0 : 1;
        const std::int64_t rc = 7;
        const std::int64_t core = 6;
        std::vector<float> chunk(static_cast<std::size_t>((lc + core + rc) * d));
        for (std::int64_t f = 0; f < lc + core + rc; ++f) {
            chunk[static_cast<std::size_t>(f * d)] = static_cast<float>(serial++);  // a frame's identity
            for (std::int64_t k = 1; k < d; ++k) chunk[static_cast<std::size_t>(f * d + k)] = gauss(rng);
        }
        const std::int64_t frames = state.spkcacheLength + state.fifoLength + lc + core + rc;
        std::vector<float> preds(static_cast<std::size_t>(frames * 4 + 8));  // a few unused values at the end
        for (std::int64_t f = 0; f < frames + 2; ++f) {
            const int who = static_cast<int>(noise(rng) * 5.0f);  // 4: silence
            for (int s = 0; s < 4; ++s) {
                const float base = s == who ? 0.6f + 0.4f * noise(rng) : 0.15f * noise(rng) * noise(rng);
                preds[static_cast<std::size_t>(f * 4 + s)] = base;
            }
        }
        putInts(steps, {lc, rc, static_cast<std::int64_t>(chunk.size()), static_cast<std::int64_t>(preds.size())});
        putFloats(steps, chunk);
        putFloats(steps, preds);
        const auto result = updater.streamingUpdate(state, chunk, preds, lc, rc);
        ASSERT_TRUE(result.has_value()) << result.error().userMessage();
        seen.push_back({result->confirmed, result->tentative, state.spkcacheLength, state.fifoLength});
    }
    steps.close();

    const auto run = testing::runCommand({testing::python3, VOCALBROOK_CACHE_REFERENCE, (folder / "steps.bin").string(),
                                          (folder / "out.bin").string()});
    ASSERT_EQ(run.exitCode, 0);
    std::ifstream in(folder / "out.bin", std::ios::binary);
    auto getInt = [&] { std::int64_t v = 0; in.read(reinterpret_cast<char*>(&v), sizeof v); return v; };
    auto getFloats = [&](std::size_t n) {
        std::vector<float> v(n);
        in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(float)));
        return v;
    };
    auto expectNear = [](const std::vector<float>& got, const std::vector<float>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6) << i;
    };
    for (int i = 0; i < stepCount; ++i) {
        SCOPED_TRACE(i);
        const auto nc = static_cast<std::size_t>(getInt());
        const auto nt = static_cast<std::size_t>(getInt());
        EXPECT_EQ(getInt(), seen[static_cast<std::size_t>(i)].cache);
        EXPECT_EQ(getInt(), seen[static_cast<std::size_t>(i)].fifo);
        expectNear(seen[static_cast<std::size_t>(i)].confirmed, getFloats(nc));
        expectNear(seen[static_cast<std::size_t>(i)].tentative, getFloats(nt));
    }
    const auto cacheLength = getInt();
    const bool hasPreds = getInt() != 0;
    const auto fifoLength = getInt();
    EXPECT_EQ(getInt(), state.silenceFrameCount);
    ASSERT_EQ(cacheLength, state.spkcacheLength);
    ASSERT_EQ(fifoLength, state.fifoLength);
    ASSERT_EQ(hasPreds, state.spkcachePreds.has_value());
    const auto cache = getFloats(static_cast<std::size_t>(cacheLength * d));
    // The same frames kept, in the same slots: each frame carries its identity in value 0.
    for (std::int64_t j = 0; j < cacheLength; ++j) {
        EXPECT_EQ(state.spkcache[static_cast<std::size_t>(j * d)], cache[static_cast<std::size_t>(j * d)]) << j;
    }
    expectNear(state.spkcache, cache);
    if (hasPreds) expectNear(*state.spkcachePreds, getFloats(static_cast<std::size_t>(cacheLength * 4)));
    expectNear(state.fifo, getFloats(static_cast<std::size_t>(fifoLength * d)));
    expectNear(*state.fifoPreds, getFloats(static_cast<std::size_t>(fifoLength * 4)));
    expectNear(state.meanSilenceEmbedding, getFloats(static_cast<std::size_t>(d)));
    EXPECT_GT(state.silenceFrameCount, 0);
}

}  // namespace
}  // namespace vocalbrook
