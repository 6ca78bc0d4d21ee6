#include "Support/DiarizerStandIns.h"

#include <Vocalbrook/Diarizer/Clustering/SpeakerOperations.h>
#include <Vocalbrook/Diarizer/Core/DiarizerModels.h>
#include <Vocalbrook/Diarizer/Extraction/EmbeddingExtractor.h>
#include <Vocalbrook/Diarizer/Segmentation/SegmentationProcessor.h>
#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/Download/ModelCache.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/Repo.h>

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::TemporaryFolder;
using vocalbrook::testing::writeCompiledModel;

namespace {

std::shared_ptr<const MLModel> loadModel(const fs::path& folder)
{
    auto model = MLModel::load(folder);
    EXPECT_TRUE(model) << model.error().userMessage();
    return model ? *model : nullptr;
}

std::shared_ptr<const MLModel> echoModel(const TemporaryFolder& folder, std::string_view outputName = "embedding",
                                         std::int64_t length = 256)
{
    const std::string name = "echo_" + std::string(outputName) + std::to_string(length) + ".mlmodelc";
    return loadModel(writeCompiledModel(folder.path(), name, vocalbrook::testing::echoEmbeddingGraph(outputName, length),
                                        vocalbrook::testing::echoEmbeddingDescription(outputName, length)));
}

// What the echo model saw: the three mask rows, then waveform row 0 from sample 79,995.
struct Echo {
    std::vector<float> maskRows;  // 21
    std::vector<float> samples;  // from 79,995
};
Echo echoOf(const std::vector<float>& embedding)
{
    return {{embedding.begin(), embedding.begin() + 21}, {embedding.begin() + 21, embedding.end()}};
}

std::vector<float> ramp(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i + 1) / 1e5f;
    return samples;
}

std::vector<float> tones(std::size_t count, std::initializer_list<double> hertz)
{
    std::vector<float> samples(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        for (const double f : hertz)
            samples[i] += static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / 16000));
    return samples;
}

const std::vector<float> kMask{1, 2, 3, 4, 5, 6, 7};

}  // namespace

TEST(EmbeddingExtractor, WindowAndMaskArithmeticReachTheModelExactly)
{
    TemporaryFolder folder;
    EmbeddingExtractor extractor(echoModel(folder));

    // Half a window: the audio twice, and each mask's first (F + 1) / 2 values repeated.
    const auto half = ramp(80'000);
    auto result = extractor.getEmbeddings(half, {kMask}, 0.0f);
    ASSERT_TRUE(result) << userMessage(result.error());
    auto echo = echoOf(result->front());
    EXPECT_EQ(echo.maskRows, (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    for (std::size_t i = 0; i < echo.samples.size(); ++i) {
        const std::size_t position = 79'995 + i;
        ASSERT_EQ(echo.samples[i], half[position % 80'000]) << position;
    }

    // A full window: R = F, the mask copied whole, nothing repeated.
    const auto full = ramp(160'000);
    result = extractor.getEmbeddings(full, {kMask}, 0.0f);
    ASSERT_TRUE(result);
    echo = echoOf(result->front());
    EXPECT_EQ(std::vector<float>(echo.maskRows.begin(), echo.maskRows.begin() + 7), kMask);
    EXPECT_EQ(echo.samples.front(), full[79'995]);
    EXPECT_EQ(echo.samples.back(), full[79'995 + 234]);

    // Empty audio: a zero waveform and a zero mask row, and still a model run.
    result = extractor.getEmbeddings(std::span<const float>{}, {kMask}, 0.0f);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->front(), std::vector<float>(256, 0.0f));
}

TEST(EmbeddingExtractor, MasksBelowTheThresholdGetZerosWithoutARun)
{
    TemporaryFolder folder;
    EmbeddingExtractor extractor(echoModel(folder));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto audio = ramp(160'000);
    const std::vector<std::vector<float>> masks{{1, 1, 1, 1, 1, 1, 1}, std::vector<float>(7, 0.5f),
                                                {nan, 0, 0, 0, 0, 0, 0}, std::vector<float>(7, 0.0f)};
    const auto result = extractor.getEmbeddings(audio, masks, 4.0f);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 4u);
    EXPECT_EQ((*result)[0][0], 1.0f);
    EXPECT_EQ((*result)[1], std::vector<float>(256, 0.0f));  // 3.5 < 4
    EXPECT_TRUE(std::isnan((*result)[2][0]));  // a NaN sum is not below: the model ran
    EXPECT_EQ((*result)[3], std::vector<float>(256, 0.0f));

    EXPECT_TRUE(extractor.getEmbeddings(audio, {}, 0.0f)->empty());
    // With a threshold of 0 an all-zero mask still runs: the waveform part comes back.
    const auto zeroMask = extractor.getEmbeddings(audio, {std::vector<float>(7, 0.0f)}, 0.0f);
    EXPECT_EQ(zeroMask->front()[21], audio[79'995]);
}

TEST(EmbeddingExtractor, MasksOfAnotherLengthStayWithinThemselvesAndTheRow)
{
    TemporaryFolder folder;
    EmbeddingExtractor extractor(echoModel(folder));
    struct Case {
        std::size_t samples;
        std::vector<float> mask;
        std::vector<float> row0;
    };
    const Case cases[] = {
        {160'000, {9, 8, 7}, {9, 8, 7, 0, 0, 0, 0}},  // shorter than F: no read past it
        {160'000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7}},  // longer: no write past F
        {80'000, {9, 8, 7}, {9, 8, 7, 0, 0, 0, 0}},  // R = 4 but only three values
        {80'000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, mask of " << c.mask.size());
        const auto result = extractor.getEmbeddings(ramp(c.samples), {kMask, c.mask}, 0.0f);
        ASSERT_TRUE(result);
        const auto rows = echoOf((*result)[1]).maskRows;
        EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 7), c.row0);
        EXPECT_EQ(std::vector<float>(rows.begin() + 7, rows.end()), std::vector<float>(14, 0.0f));
    }
}

TEST(EmbeddingExtractor, OutputsThatDoNotFit)
{
    TemporaryFolder folder;
    const auto audio = ramp(160'000);

    EmbeddingExtractor renamed(echoModel(folder, "vector"));
    const auto zeros = renamed.getEmbeddings(audio, {kMask, kMask}, 0.0f);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(*zeros, (std::vector<std::vector<float>>(2, std::vector<float>(256, 0.0f))));

    EmbeddingExtractor shortOutput(echoModel(folder, "embedding", 100));
    const auto cut = shortOutput.getEmbeddings(audio, {kMask}, 0.0f);
    ASSERT_FALSE(cut);
    EXPECT_EQ(userMessage(cut.error()), "Processing failed: Embedding output holds 100 values, fewer than 256");

    // A prediction error comes back as the model layer's own error.
    EmbeddingExtractor extractor(echoModel(folder));
    const auto refused = extractor.getEmbeddings(audio, {std::vector<float>(5, 1.0f)}, 0.0f);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(std::holds_alternative<MLModelError>(refused.error()));
    EXPECT_EQ(std::get<MLModelError>(refused.error()).kind, MLModelError::Kind::inputMismatch);
}

TEST(EmbeddingExtractor, StandInSeparatesTheTwoVoices)
{
    TemporaryFolder folder;
    EmbeddingExtractor extractor(loadModel(writeCompiledModel(folder.path(), "wespeaker_v2.mlmodelc",
                                                              vocalbrook::testing::embeddingGraph(),
                                                              vocalbrook::testing::embeddingDescription())));
    using vocalbrook::testing::Voice;
    const auto embed = [&](Voice voice, const std::string& text) {
        const auto samples = vocalbrook::testing::speak(folder.path(), voice, text);
        const auto result = extractor.getEmbeddings(samples, {std::vector<float>(589, 1.0f)}, 10.0f);
        EXPECT_TRUE(result);
        return result ? result->front() : std::vector<float>{};
    };
    const auto a1 = embed(Voice::a, "The quarterly numbers look steady and we keep the plan");
    const auto a2 = embed(Voice::a, "Please send the report to everyone in the morning");
    const auto b1 = embed(Voice::b, "I think we need a second opinion before the launch");
    const auto b2 = embed(Voice::b, "Could you check the figures again tomorrow");
    EXPECT_LT(SpeakerUtilities::cosineDistance(a1, a2), 0.3f);
    EXPECT_LT(SpeakerUtilities::cosineDistance(b1, b2), 0.3f);
    for (const auto* a : {&a1, &a2})
        for (const auto* b : {&b1, &b2}) EXPECT_GT(SpeakerUtilities::cosineDistance(*a, *b), 0.84f);
}

TEST(SegmentationProcessor, PowersetClassesTiesAndBothPaths)
{
    const SegmentationProcessor processor;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SegmentationScores scores{{
        {0.1f, 0.9f, 0.2f, 0.3f, 0.9f, 0.0f, 0.0f},  // classes 1 and 4 tie: 1 wins
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},  // all equal: class 0
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.1f},  // class 5: speakers 0 and 2
        {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.9f},  // class 6: speakers 1 and 2
        {0.0f, 0.1f, 0.2f, 0.7f, 0.4f, 0.5f, 0.6f},  // class 3: speaker 2
        {nan, 0.3f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f},  // a NaN first never loses to a later score
        {},
    }};
    const SegmentationScores expected{{{1, 0, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}}};
    const auto optimized = processor.powersetConversionOptimized(scores);
    const auto fallback = SegmentationProcessor::powersetConversionFallback(scores);
    ASSERT_TRUE(optimized && fallback);
    EXPECT_EQ(*optimized, expected);
    EXPECT_EQ(*fallback, expected);

    const SegmentationScores eightClasses{{{0, 0, 0, 0, 0, 0, 0, 1}}};
    for (const auto& result : {processor.powersetConversionOptimized(eightClasses),
                               SegmentationProcessor::powersetConversionFallback(eightClasses)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().userMessage(), "Processing failed: Segmentation class 7 is beyond the seven-class table");
    }
}

TEST(SegmentationProcessor, StandInFindsSilenceEachVoiceAndBoth)
{
    TemporaryFolder folder;
    const auto model = loadModel(writeCompiledModel(folder.path(), "pyannote_segmentation.mlmodelc",
                                                    vocalbrook::testing::segmentationGraph(),
                                                    vocalbrook::testing::segmentationDescription()));
    const SegmentationProcessor processor;
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::vector<float> active;  // of frame 10
    };
    const Case cases[] = {
        {"silence", std::vector<float>(160'000, 0.0f), {0, 0, 0}},
        {"low voice", tones(160'000, {300}), {1, 0, 0}},
        {"high voice", tones(160'000, {3800}), {0, 1, 0}},
        {"both at once", tones(160'000, {300, 3800}), {1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = processor.getSegments(c.audio, *model, 160'000);
        ASSERT_TRUE(result) << userMessage(result.error());
        ASSERT_EQ(result->segments.size(), 1u);
        ASSERT_EQ(result->segments[0].size(), 589u);
        EXPECT_EQ(result->segments[0][10], c.active);
        EXPECT_TRUE(result->featureProvider->featureValue("segments"));
    }

    // Shorter chunks are zero-padded, longer ones cut.
    const auto padded = processor.getSegments(tones(80'000, {300}), *model, 160'000);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->segments[0][100], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(padded->segments[0][400], (std::vector<float>{0, 0, 0}));
    auto longer = std::vector<float>(160'000, 0.0f);
    const auto loud = tones(40'000, {3800});
    longer.insert(longer.end(), loud.begin(), loud.end());
    const auto cut = processor.getSegments(longer, *model, 160'000);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->segments[0][588], (std::vector<float>{0, 0, 0}));
}

TEST(SegmentationProcessor, OutputsOutsideTheContractFail)
{
    TemporaryFolder folder;
    const SegmentationProcessor processor;
    const std::vector<float> audio(160'000, 0.0f);
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        std::int64_t winner;
        std::string message;
    };
    const Case cases[] = {
        {"two dimensions", {589, 7}, 1, "Processing failed: Segmentation output has 2 dimensions, not three"},
        {"an eighth class", {1, 589, 8}, 7, "Processing failed: Segmentation class 7 is beyond the seven-class table"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = loadModel(writeCompiledModel(
            folder.path(), "constant" + std::to_string(index++) + ".mlmodelc",
            vocalbrook::testing::constantSegmentationGraph(c.shape, c.winner),
            vocalbrook::testing::constantSegmentationDescription(c.shape)));
        const auto result = processor.getSegments(audio, *model, 160'000);
        ASSERT_FALSE(result);
        EXPECT_EQ(userMessage(result.error()), c.message);
    }

    const auto renamed = loadModel(writeCompiledModel(folder.path(), "renamed.mlmodelc",
                                                      vocalbrook::testing::echoEmbeddingGraph("scores", 256),
                                                      vocalbrook::testing::echoEmbeddingDescription("scores", 256)));
    std::vector<float> window(160'000, 0.0f);
    // The echo model wants "waveform" and "mask": the segmentation input alone is refused by the layer.
    const auto refused = processor.getSegments(window, *renamed, 160'000);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<MLModelError>(refused.error()));
}

TEST(SegmentationProcessor, MissingSegmentsOutput)
{
    TemporaryFolder folder;
    constexpr const char* graph = R"(
quiet (float[1,1,160000] audio) => (float[1,1,160000] other) {
    other = Identity (audio)
}
)";
    constexpr const char* description = R"({
  "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "other", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}]
})";
    const auto model = loadModel(writeCompiledModel(folder.path(), "other.mlmodelc", graph, description));
    const auto result = SegmentationProcessor().getSegments(std::vector<float>(10, 0.0f), *model, 160'000);
    ASSERT_FALSE(result);
    EXPECT_EQ(userMessage(result.error()), "Processing failed: Missing segments output from segmentation model");
}

class DiarizerModelPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousData = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ModelHub::setOfflineMode(true);
    }
    void TearDown() override
    {
        ModelHub::setOfflineMode(false);
        if (m_previousData)
            ::setenv("XDG_DATA_HOME", m_previousData->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // A repository folder as the hub leaves it: both models and the pinned revision's marker.
    fs::path prepareCache(const fs::path& repositoryFolder) const
    {
        vocalbrook::testing::writeStandInModels(repositoryFolder);
        std::ofstream(repositoryFolder / ModelCache::revisionMarkerName) << repo::effectiveRevision(Repo::diarizer);
        return repositoryFolder;
    }
    TemporaryFolder folder;

private:
    std::optional<std::string> m_previousData;
};

TEST_F(DiarizerModelPair, LoadsThroughTheHubFromAPreparedCacheOffline)
{
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), folder.path() / "data" / "Vocalbrook" / "Models" / "speaker-diarization");

    // Nothing cached and downloads refused: the hub's own error comes back.
    const auto missing = DiarizerModels::load();
    ASSERT_FALSE(missing);
    ASSERT_TRUE(std::holds_alternative<DownloadError>(missing.error()));
    EXPECT_EQ(std::get<DownloadError>(missing.error()).kind, DownloadError::Kind::modelMissing);

    prepareCache(DiarizerModels::defaultModelsDirectory());
    const auto models = DiarizerModels::load();
    ASSERT_TRUE(models) << userMessage(models.error());
    EXPECT_EQ(models->segmentationModel->modelDescription().outputs.front().name, "segments");
    EXPECT_EQ(models->embeddingModel->modelDescription().outputs.front().name, "embedding");
    EXPECT_GT(models->compilationDuration, 0.0);
    EXPECT_TRUE(models->embeddingModel->configuration().allowLowPrecisionAccumulationOnGPU);

    // Only the parent of a given folder counts: the hub goes to its "speaker-diarization".
    const fs::path elsewhere = folder.path() / "elsewhere";
    prepareCache(elsewhere / "speaker-diarization");
    const auto sibling = DiarizerModels::download(elsewhere / "my-models", MLModelConfiguration{MLComputeUnits::cpuOnly, false});
    ASSERT_TRUE(sibling) << userMessage(sibling.error());
    EXPECT_EQ(sibling->segmentationModel->folder(), elsewhere / "speaker-diarization" / "pyannote_segmentation.mlmodelc");
    EXPECT_EQ(sibling->segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(DiarizerModelPair, LoadsTwoLocalFoldersAndReportsTheFirstFailure)
{
    const fs::path local = prepareCache(folder.path() / "local");
    const auto models = DiarizerModels::load(local / "pyannote_segmentation.mlmodelc", local / "wespeaker_v2.mlmodelc");
    ASSERT_TRUE(models) << userMessage(models.error());
    EXPECT_GE(models->compilationDuration, 0.0);

    vocalbrook::testing::ScopedLogCapture logs;
    const auto wrong = DiarizerModels::load(local / "pyannote_segmentation.mlmodelc", local / "missing.mlmodelc");
    ASSERT_FALSE(wrong);
    ASSERT_TRUE(std::holds_alternative<MLModelError>(wrong.error()));
    EXPECT_EQ(std::get<MLModelError>(wrong.error()).kind, MLModelError::Kind::modelFolderMissing);
    EXPECT_NE(std::get<MLModelError>(wrong.error()).detail.find("missing.mlmodelc"), std::string::npos);
    EXPECT_TRUE(logs.sink().contains("DiarizerModels", "Loading predownloaded models"));
}

TEST(DiarizerModelConfiguration, TheCIVariableLimitsComputeUnitsWhateverItsValue)
{
    const char* previous = std::getenv("CI");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("CI", "", 1);
    EXPECT_EQ(DiarizerModels::defaultConfiguration(),
              (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
    ::unsetenv("CI");
    EXPECT_EQ(DiarizerModels::defaultConfiguration(), (MLModelConfiguration{MLComputeUnits::all, true}));
    if (saved) ::setenv("CI", saved->c_str(), 1);
}
