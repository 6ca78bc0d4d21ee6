#include <Vocalbrook/Diarizer/Core/DiarizerTypes.h>
#include <Vocalbrook/Diarizer/Offline/Utils/VDSPOperations.h>
#include <Vocalbrook/Diarizer/Segmentation/AudioValidation.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numbers>

using namespace vocalbrook;

TEST(DiarizationResultTypes, SegmentsGetFreshIdsAndKeepWhatTheyAreGiven)
{
    const TimedSpeakerSegment a("1", {0.5f}, 2.0f, 1.5f, 0.7f);
    const TimedSpeakerSegment b("1", {0.5f}, 2.0f, 1.5f, 0.7f);
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.durationSeconds(), -0.5f);  // an end before the start is stored as given
    EXPECT_EQ(a.speakerId(), "1");

    const DiarizationResult result{{a}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_FALSE(result.chunkEmbeddings.has_value());
    const DiarizationResult empty{{}, std::nullopt, std::vector<ChunkEmbedding>{}, std::nullopt};
    ASSERT_TRUE(empty.chunkEmbeddings.has_value());
    EXPECT_TRUE(empty.chunkEmbeddings->empty());
}

TEST(DiarizationResultTypes, PipelineTimingsTotalsPercentagesAndBottleneck)
{
    const PipelineTimings timings(1, 1, 2, 2, 2, 0);
    EXPECT_EQ(timings.totalInferenceSeconds(), 6);
    EXPECT_EQ(timings.totalProcessingSeconds(), 8);
    EXPECT_EQ(timings.stagePercentages(), (std::map<std::string, double>{{"Model Compilation", 12.5},
                                                                          {"Audio Loading", 12.5},
                                                                          {"Segmentation", 25},
                                                                          {"Embedding Extraction", 25},
                                                                          {"Speaker Clustering", 25},
                                                                          {"Post Processing", 0}}));

    struct Case {
        PipelineTimings timings;
        const char* bottleneck;
        bool hasPercentages;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {PipelineTimings(1, 1, 2, 2, 2, 0), "Segmentation", true},  // the earliest of three tied stages
        {PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation", false},
        {PipelineTimings(0.5, 0, 1, 3, 2, 0.25), "Embedding Extraction", true},
        {PipelineTimings(1, nan, 0.5, 0, 0, 0), "Model Compilation", false},  // NaN never wins; a NaN total
        {PipelineTimings(-1, 0, 0, 0, 0, 0), "Audio Loading", false},  // a negative total
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bottleneck);
        EXPECT_EQ(c.timings.bottleneckStage(), c.bottleneck);
        EXPECT_EQ(!c.timings.stagePercentages().empty(), c.hasPercentages);
    }
}

TEST(DiarizationResultTypes, JsonRoundTripsAndDecodingNeedsEveryKey)
{
    const PipelineTimings timings(0.5, 0, 1, 3, 2, 0.25);
    auto json = timings.toJson();
    EXPECT_EQ(json.size(), 8u);
    json["totalProcessingSeconds"] = 100.0;  // disagrees with the stages: kept as stored
    const auto decoded = PipelineTimings::fromJson(json);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->totalProcessingSeconds(), 100.0);
    EXPECT_EQ(decoded->totalInferenceSeconds(), 6.0);
    EXPECT_DOUBLE_EQ(decoded->stagePercentages().at("Embedding Extraction"), 3.0);

    const ChunkEmbedding chunk("S2", 4, 1, 8.0, 18.0, {0.25f, -1.0f}, {0.5, 0.125});
    auto chunkJson = chunk.toJson();
    chunkJson["extra"] = "ignored";
    const auto back = ChunkEmbedding::fromJson(chunkJson);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->speakerId(), "S2");
    EXPECT_EQ(back->chunkIndex(), 4);
    EXPECT_EQ(back->speakerIndex(), 1);
    EXPECT_EQ(back->endTimeSeconds(), 18.0);
    EXPECT_EQ(back->embedding256(), (std::vector<float>{0.25f, -1.0f}));
    EXPECT_EQ(back->rho128(), (std::vector<double>{0.5, 0.125}));

    struct Broken {
        const char* what;
        nlohmann::json json;
    };
    auto withoutRho = chunk.toJson();
    withoutRho.erase("rho128");
    auto boolIndex = chunk.toJson();
    boolIndex["chunkIndex"] = true;
    auto textTotal = timings.toJson();
    textTotal["totalInferenceSeconds"] = "6";
    auto boolStage = timings.toJson();
    boolStage["segmentationSeconds"] = false;
    const Broken broken[] = {{"no rho128", withoutRho}, {"boolean index", boolIndex}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(ChunkEmbedding::fromJson(b.json));
    }
    EXPECT_FALSE(PipelineTimings::fromJson(textTotal));
    EXPECT_FALSE(PipelineTimings::fromJson(boolStage));
    EXPECT_FALSE(PipelineTimings::fromJson(nlohmann::json::array()));
}

TEST(DiarizerConfiguration, DefaultsAndErrorSentences)
{
    const auto config = DiarizerConfig::defaults();
    EXPECT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.chunkDuration, 10.0f);
    EXPECT_EQ(config.chunkOverlap, 0.0f);

    EXPECT_EQ(DiarizerError::processingFailed("x").userMessage(), "Processing failed: x");
    EXPECT_EQ(DiarizerError::processingFailed("").userMessage(), "Processing failed: ");
    EXPECT_EQ(userMessage(DiarizationFailure{DiarizerError::of(DiarizerError::Kind::notInitialized)}),
              "Diarization system not initialized. Call initialize() first.");
}

TEST(AudioValidation, ChecksRunInOrderAndNoneStopsTheOthers)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        float duration;
        std::vector<std::string> issues;
    };
    const std::string tooShort = "Audio too short (minimum 1 second)";
    const std::string quiet = "Audio too quiet or silent";
    std::vector<float> withNaN(8000, 0.0f);
    withNaN[10] = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"no samples", {}, 0.0f, {tooShort, "No audio data", quiet}},
        {"15,999 loud samples", std::vector<float>(15999, 0.5f), 0.9999375f, {tooShort}},
        {"16,000 loud samples", std::vector<float>(16000, 0.5f), 1.0f, {}},
        {"32,000 zeros", std::vector<float>(32000, 0.0f), 2.0f, {quiet}},
        {"amplitude 0.005", std::vector<float>(16000, 0.005f), 1.0f, {quiet}},
        {"a NaN sample adds no quiet issue", withNaN, 0.5f, {tooShort}},
    };
    const AudioValidation validation;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = validation.validateAudio(c.samples);
        EXPECT_EQ(result, (AudioValidationResult{c.issues.empty(), c.duration, c.issues}));
    }
}

TEST(AudioValidation, EmbeddingMagnitudeMustExceedATenthAndBeFinite)
{
    struct Case {
        std::vector<float> embedding;
        bool valid;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{{0.1f}, false},         {{0.2f}, true},      {{}, false},
                          {{0.0f, 0.0f}, false},   {{5.0f, nan}, false}, {{inf, 1.0f}, false},
                          {{0.06f, 0.08f}, false}, {{0.6f, 0.8f}, true}};
    const AudioValidation validation;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(validation.validateEmbedding(cases[i].embedding), cases[i].valid);
    }
}

TEST(VectorHelpers, UnitLengthAndLogSumExp)
{
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());
    const auto tiny = VDSPOperations::l2Normalize(std::vector<float>{1e-30f, 0});
    EXPECT_NEAR(tiny[0], 1e-18f, 1e-24f);  // the 1e-12 floor on the norm, not a division blow-up

    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{0, 0}), std::numbers::ln2_v<float>);
    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1000, 1000}), 1000 + std::numbers::ln2_v<float>);
}
