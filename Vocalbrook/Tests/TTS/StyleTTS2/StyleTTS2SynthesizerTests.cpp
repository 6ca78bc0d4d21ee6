// The eight-stage chain on tiny graphs: buckets, durations and frames, the seed and the style
// blend, outputs read by ascending name, and every size relation a stage's output must keep.

#include "StyleTTS2TestGraphs.h"
#include "TestFixtures.h"

#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

using namespace vocalbrook;
using namespace styletts2test;
namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

namespace {

std::vector<std::int32_t> tokens(int count)
{
    std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = i == 0 ? 0 : 43 + i % 20;
    return ids;
}

std::int64_t scriptedFrames(int count)
{
    std::int64_t frames = 0;
    for (int i = 0; i < count; ++i) frames += scriptedDuration(i);
    return frames;
}

class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeDefaultModels(repo());
        for (const int t : {64, 128, 256}) writeBucketModels(repo(), t);
    }

    fs::path repo() const { return m_root.path() / "styletts2"; }

    std::shared_ptr<StyleTTS2ModelStore> loadedStore()
    {
        auto store = std::make_shared<StyleTTS2ModelStore>(m_root.path(), MLComputeUnits::cpuOnly);
        const auto loaded = store->loadIfNeeded();
        EXPECT_TRUE(loaded) << loaded.error().userMessage();
        return store;
    }

    std::expected<std::vector<float>, StyleTTS2Error> run(const StyleTTS2Synthesizer& synthesizer, int count,
                                                          std::uint64_t seed = 7, float alpha = 0.3F, float beta = 0.7F)
    {
        return synthesizer.synthesize(tokens(count), mel, 10, alpha, beta, seed);
    }

    std::vector<float> mel = [] {
        std::vector<float> values(800);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) * 0.01F - 0.05F;
        return values;
    }();
    vbt::TemporaryFolder m_root;
    vbt::ScopedLogCapture m_logs;
};

}  // namespace

TEST_F(StyleTTS2SynthesizerTest, TokenCountsPickTheirBucketAndScriptedDurationsSetTheLength)
{
    const StyleTTS2Synthesizer synthesizer(loadedStore());
    // The BERT and sampler graphs accept only their bucket's size: a wrong pad would be refused.
    for (const int n : {1, 4, 57, 58, 64, 65, 128, 129, 256}) {
        const auto samples = run(synthesizer, n);
        ASSERT_TRUE(samples) << n << ": " << samples.error().userMessage();
        const std::int64_t frames = scriptedFrames(n);
        EXPECT_EQ(static_cast<std::int64_t>(samples->size()), frames * 300 - 50) << n;
        EXPECT_TRUE(m_logs.sink().contains("StyleTTS2Synthesizer", "StyleTTS2 alignment: " + std::to_string(n) + " tokens → "
                                                                  + std::to_string(frames) + " frames"))
            << n;
    }
}

TEST_F(StyleTTS2SynthesizerTest, MoreThanTheLargestBucketFailsBeforeAnyModelRuns)
{
    // A store never loaded: touching any model would fail with notInitialized instead.
    const StyleTTS2Synthesizer synthesizer(std::make_shared<StyleTTS2ModelStore>(m_root.path(), MLComputeUnits::cpuOnly));
    const auto result = run(synthesizer, 257);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), StyleTTS2Error::noBucketAvailable(257));
    EXPECT_EQ(result.error().userMessage(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2SynthesizerTest, TheSeedDecidesTheNoiseAndTheWeightsDecideHowMuchOfItIsHeard)
{
    const StyleTTS2Synthesizer synthesizer(loadedStore());
    const auto first = run(synthesizer, 20, 42);
    ASSERT_TRUE(first);
    EXPECT_EQ(run(synthesizer, 20, 42), first);
    EXPECT_NE(run(synthesizer, 20, 43), first);
    // Seed 0 stands for the default seed.
    EXPECT_EQ(run(synthesizer, 20, 0), run(synthesizer, 20, 0xDEADBEEFCAFEBABEULL));

    // Weights 0 keep the reference style alone: the sampled noise no longer reaches the output.
    EXPECT_EQ(run(synthesizer, 20, 1, 0.0F, 0.0F), run(synthesizer, 20, 2, 0.0F, 0.0F));
    // Each half is blended on its own: the acoustic half alone, then the prosodic half alone.
    EXPECT_NE(run(synthesizer, 20, 1, 1.0F, 0.0F), run(synthesizer, 20, 2, 1.0F, 0.0F));
    EXPECT_NE(run(synthesizer, 20, 1, 0.0F, 1.0F), run(synthesizer, 20, 2, 0.0F, 1.0F));
}

TEST_F(StyleTTS2SynthesizerTest, OutputsThatBreakWhatTheNextStageReadsAreRefused)
{
    using vocalbrook::testing::writeCompiledModel;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> replace;
        std::string message;
    } cases[] = {
        {"d_en sized for another bucket",
         [](const fs::path& folder) {
             writeCompiledModel(folder, names::bertFile, bertGraph(true), bertDescription(57));
         },
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 512, 64]"},
        {"three duration outputs",
         [](const fs::path& folder) {
             writeCompiledModel(folder, names::durationPredictorFile, durationGraph(true), durationDescription(true));
         },
         "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 3"},
        {"a reference style one value short",
         [](const fs::path& folder) {
             writeCompiledModel(folder, names::refEncoderFile, refEncoderGraph(255), refEncoderDescription());
         },
         "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 256], got 255 values"},
    };
    for (const auto& entry : cases) {
        vbt::TemporaryFolder root;
        writeDefaultModels(root / "styletts2");
        entry.replace(root / "styletts2");
        auto store = std::make_shared<StyleTTS2ModelStore>(root.path(), MLComputeUnits::cpuOnly);
        ASSERT_TRUE(store->loadIfNeeded()) << entry.name;
        const StyleTTS2Synthesizer synthesizer(store);
        const auto result = run(synthesizer, 12);
        ASSERT_FALSE(result) << entry.name;
        EXPECT_EQ(result.error().userMessage(), entry.message) << entry.name;
    }

    const StyleTTS2Synthesizer synthesizer(loadedStore());
    // A mel that is not 80 rows of the frame count, and no tokens at all.
    const auto shortMel = synthesizer.synthesize(tokens(5), std::vector<float>(799), 10, 0.3F, 0.7F, 1);
    ASSERT_FALSE(shortMel);
    EXPECT_EQ(shortMel.error().kind, StyleTTS2Error::Kind::invalidTensorShape);
    const auto noTokens = synthesizer.synthesize({}, mel, 10, 0.3F, 0.7F, 1);
    ASSERT_FALSE(noTokens);
    EXPECT_EQ(noTokens.error().kind, StyleTTS2Error::Kind::inferenceFailed);
    const auto nanWeight = synthesizer.synthesize(tokens(5), mel, 10, std::nanf(""), 0.7F, 1);
    ASSERT_FALSE(nanWeight);
}

TEST_F(StyleTTS2SynthesizerTest, AWaveformOfFiftySamplesOrFewerComesBackEmpty)
{
    vbt::writeCompiledModel(repo(), names::decoderUpsampleFile, decoderUpsampleGraph(40), decoderUpsampleDescription());
    const StyleTTS2Synthesizer synthesizer(loadedStore());
    const auto samples = run(synthesizer, 6);
    ASSERT_TRUE(samples) << samples.error().userMessage();
    EXPECT_TRUE(samples->empty());
}

TEST_F(StyleTTS2SynthesizerTest, AnUnloadedStoreFailsTheNextStageWithNotInitialized)
{
    auto store = loadedStore();
    const StyleTTS2Synthesizer synthesizer(store);
    ASSERT_TRUE(run(synthesizer, 60));
    store->unload();
    for (const int n : {5, 60}) {
        const auto result = run(synthesizer, n);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().userMessage(), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    }
}
