#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedSynthesizer.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Stages = std::vector<DozuraZedStage>;

const fs::path kGraphs = VOCALBROOK_KOKORO_GRAPHS;

std::shared_ptr<const MLModel> loadModel(const fs::path& folder)
{
    auto model = MLModel::load(folder, {MLComputeUnits::cpuOnly});
    EXPECT_TRUE(model.has_value()) << folder << ": " << (model ? "" : model.error().userMessage());
    return model ? *model : nullptr;
}

DozuraZedModelMap sevenStages()
{
    DozuraZedModelMap models;
    for (const auto stage : allDozuraZedStages) models.stages[stage] = loadModel(kGraphs / bundleName(stage));
    return models;
}

std::shared_ptr<const MLModel> variant(std::string_view name)
{
    return loadModel(kGraphs / "variants" / (std::string(name) + ".mlmodelc"));
}

// Records which stage models the synthesizer asked for, and may request a stop when it asks for one.
class RecordingModels final : public DozuraZedModelAccess {
public:
    explicit RecordingModels(DozuraZedModelMap models) : m_models(std::move(models)) {}

    std::shared_ptr<const MLModel> stageModel(DozuraZedStage stage) const override
    {
        asked.push_back(stage);
        if (stopAt == stage) stop.request_stop();
        return m_models.stageModel(stage);
    }
    std::shared_ptr<const MLModel> singleGraphModel() const override { return m_models.singleGraph; }

    mutable Stages asked;
    std::optional<DozuraZedStage> stopAt;
    mutable std::stop_source stop;

private:
    DozuraZedModelMap m_models;
};

DozuraZedError engineError(const DozuraZedSynthesisError& error)
{
    EXPECT_TRUE(std::holds_alternative<DozuraZedError>(error)) << userMessage(error);
    return std::holds_alternative<DozuraZedError>(error) ? std::get<DozuraZedError>(error) : DozuraZedError{};
}

struct Request {
    std::vector<std::int32_t> ids;
    std::vector<float> styleS = std::vector<float>(128, 0.25F);
    std::vector<float> styleTimbre = std::vector<float>(128, -0.125F);
    float speed = 1.0F;
};

std::expected<DozuraZedSynthesisResult, DozuraZedSynthesisError> run(const Request& request,
                                                                     const DozuraZedModelAccess& models,
                                                                     std::stop_token stop = {})
{
    return DozuraZedSynthesizer::synthesize(request.ids, request.styleS, request.styleTimbre, request.speed, models,
                                            std::move(stop));
}

class DozuraZedSynthesizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_models = std::make_unique<DozuraZedModelMap>(sevenStages()); }
    static void TearDownTestSuite() { s_models.reset(); }

    static DozuraZedModelMap models() { return *s_models; }

    static std::unique_ptr<DozuraZedModelMap> s_models;
};
std::unique_ptr<DozuraZedModelMap> DozuraZedSynthesizerTest::s_models;

// Random requests through the seven graphs beside the numpy twin of the chain, which makes the
// same 16-bit copies: a missing or extra copy, a swapped input or a wrong rounding of durations
// moves samples by far more than the tolerance.
TEST_F(DozuraZedSynthesizerTest, AgreesWithTheTwinOnRandomRequests)
{
    testing::TemporaryFolder folder;
    const auto models = this->models();
    std::mt19937 random(2024);
    const std::vector<float> speeds = {1.0F, 0.8F, 1.25F, 0.93F, 1.5F};
    for (int trial = 0; trial < 6; ++trial) {
        Request request;
        const int length = std::uniform_int_distribution<int>(1, 60)(random);
        request.ids.push_back(0);
        for (int i = 0; i < length; ++i) request.ids.push_back(std::uniform_int_distribution<int>(1, 30)(random));
        request.ids.push_back(0);
        // Multiples of 1/8192 keep every sum exact in both runtimes, and most of them need more
        // bits than a half holds, so the 16-bit copies of the styles round them.
        std::uniform_int_distribution<int> step(-8192, 8192);
        for (auto* style : {&request.styleS, &request.styleTimbre}) {
            for (auto& value : *style) value = static_cast<float>(step(random)) / 8192.0F;
        }
        request.speed = speeds[static_cast<std::size_t>(trial) % speeds.size()];

        const auto result = run(request, models);
        ASSERT_TRUE(result.has_value()) << userMessage(result.error());

        const fs::path file = folder / "request.json";
        std::ofstream(file) << nlohmann::json{{"ids", request.ids},
                                              {"style_s", request.styleS},
                                              {"style_timbre", request.styleTimbre},
                                              {"speed", request.speed}}
                                   .dump();
        const auto twin = testing::runCommand({testing::python3, VOCALBROOK_KOKORO_TWIN, "twin", file.string()});
        ASSERT_EQ(twin.exitCode, 0) << twin.output;
        const auto expected = nlohmann::json::parse(twin.output);
        const auto durations = expected["durations"].get<std::vector<std::int32_t>>();
        const auto samples = expected["samples"].get<std::vector<float>>();

        EXPECT_EQ(result->predictedDurations, durations) << "trial " << trial;
        ASSERT_EQ(result->samples.size(), samples.size()) << "trial " << trial;
        float worst = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::abs(result->samples[i] - samples[i]));
        EXPECT_LE(worst, 1e-4F) << "trial " << trial;

        EXPECT_EQ(result->sampleRate, 24000);
        EXPECT_EQ(result->encoderTokens, length + 2);
        EXPECT_EQ(result->inputIds, request.ids);
        EXPECT_EQ(result->acousticFrames, std::accumulate(durations.begin(), durations.end(), std::int64_t{0}));
        EXPECT_EQ(result->normalizedText, std::nullopt);
        EXPECT_TRUE(result->phonemes.empty());
        for (const auto stage : allDozuraZedStages) EXPECT_GT(result->timings[stage], 0.0) << stage;
    }
}

TEST_F(DozuraZedSynthesizerTest, FrameCapIsCheckedAfterTheDurationStage)
{
    struct Case {
        const char* variant;
        std::optional<DozuraZedError> error;
        Stages asked;
        std::vector<std::int32_t> durations;
    };
    const Stages allStages(allDozuraZedStages.begin(), allDozuraZedStages.end());
    const std::vector<Case> cases = {
        // 0.4, 2.5 and 10^9 give 1, 3 and 2,000 frames: 2,004 in all.
        {"postAlbert_cap", DozuraZedError::acousticFramesExceedCap(2004, 2000),
         {DozuraZedStage::albert, DozuraZedStage::postAlbert}, {}},
        // 0.4, 1998.2 and −5 give exactly 2,000 frames, which pass.
        {"postAlbert_2000", std::nullopt, allStages, {1, 1998, 1}},
        {"postAlbert_nan", DozuraZedError::nonFiniteModelOutput("postAlbert", "duration"),
         {DozuraZedStage::albert, DozuraZedStage::postAlbert}, {}},
    };
    for (const auto& c : cases) {
        auto map = models();
        map.stages[DozuraZedStage::postAlbert] = variant(c.variant);
        const RecordingModels recording(map);
        const auto result = run({.ids = {0, 12, 0}}, recording);
        EXPECT_EQ(recording.asked, c.asked) << c.variant;
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.variant;
            EXPECT_EQ(engineError(result.error()), *c.error) << c.variant;
        } else {
            ASSERT_TRUE(result.has_value()) << userMessage(result.error());
            EXPECT_EQ(result->predictedDurations, c.durations);
            EXPECT_EQ(result->acousticFrames, 2000);
        }
    }
    EXPECT_EQ(DozuraZedError::acousticFramesExceedCap(2004, 2000).userMessage(),
              "DozuraZed PostAlbert produced T_a=2004 frames > MAX_FRAMES=2000. Chunk the input.");
}

TEST_F(DozuraZedSynthesizerTest, StyleLengthsAreCheckedBeforeAnythingElse)
{
    struct Case {
        std::size_t styleS;
        std::size_t styleTimbre;
        std::string message;
    };
    const std::vector<Case> cases = {
        {127, 128, "DozuraZed voice pack is invalid: style_s must be length 128, got 127"},
        {128, 129, "DozuraZed voice pack is invalid: style_timbre must be length 128, got 129"},
        {0, 0, "DozuraZed voice pack is invalid: style_s must be length 128, got 0"},
    };
    for (const auto& c : cases) {
        const RecordingModels recording(models());
        std::stop_source stopped;
        stopped.request_stop();  // the length check comes before the cancellation check
        Request request{.ids = {0, 5, 0}};
        request.styleS.resize(c.styleS, 0.5F);
        request.styleTimbre.resize(c.styleTimbre, 0.5F);
        const auto result = run(request, recording, stopped.get_token());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(engineError(result.error()).userMessage(), c.message);
        EXPECT_TRUE(recording.asked.empty());
    }
}

TEST_F(DozuraZedSynthesizerTest, MissingModelsOutputsAndFailedPredictions)
{
    using S = DozuraZedStage;
    struct Case {
        const char* name;
        std::function<void(DozuraZedModelMap&)> change;
        DozuraZedError error;
        Stages asked;
    };
    const std::vector<Case> cases = {
        {"no vocoder", [](DozuraZedModelMap& m) { m.stages.erase(S::vocoder); },
         DozuraZedError::modelNotLoaded("KokoroVocoder.mlmodelc"),
         {S::albert, S::postAlbert, S::alignment, S::prosody, S::noise, S::vocoder}},
        {"no text encoder", [](DozuraZedModelMap& m) { m.stages.erase(S::albert); },
         DozuraZedError::modelNotLoaded("KokoroAlbert.mlmodelc"), {S::albert}},
        {"tail without audio", [](DozuraZedModelMap& m) { m.stages[S::tail] = variant("tail_no_audio"); },
         DozuraZedError::unexpectedOutputShape("tail", "MLMultiArray for 'audio'", "nil"),
         {S::albert, S::postAlbert, S::alignment, S::prosody, S::noise, S::vocoder, S::tail}},
    };
    for (const auto& c : cases) {
        auto map = models();
        c.change(map);
        const RecordingModels recording(map);
        const auto result = run({.ids = {0, 9, 14, 0}}, recording);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(engineError(result.error()), c.error) << c.name;
        EXPECT_EQ(recording.asked, c.asked) << c.name;
    }
    EXPECT_EQ(DozuraZedError::modelNotLoaded("KokoroVocoder.mlmodelc").userMessage(),
              "DozuraZed model 'KokoroVocoder.mlmodelc' not loaded. Call initialize() first.");

    // A stage whose model refuses its inputs fails as that stage, with the layer's own words.
    auto map = models();
    map.stages[S::vocoder] = map.stages[S::tail];
    const auto result = run({.ids = {0, 9, 0}}, map);
    ASSERT_FALSE(result.has_value());
    const auto error = engineError(result.error());
    EXPECT_EQ(error.kind, DozuraZedError::Kind::predictionFailed);
    EXPECT_EQ(error.stage, "vocoder");
    EXPECT_TRUE(error.userMessage().starts_with("DozuraZed stage 'vocoder' failed: ")) << error.userMessage();
    EXPECT_NE(error.userMessage().find("x_pre"), std::string::npos) << error.userMessage();
}

TEST_F(DozuraZedSynthesizerTest, StopRequestsEndTheRunAsCancelled)
{
    using S = DozuraZedStage;
    struct Case {
        const char* name;
        std::optional<S> stopAt;
        bool stoppedBefore;
        Stages asked;
    };
    const std::vector<Case> cases = {
        {"before the call", std::nullopt, true, {}},
        {"while the prosody model is fetched", S::prosody, false, {S::albert, S::postAlbert, S::alignment, S::prosody}},
        {"while the tail model is fetched", S::tail, false,
         {S::albert, S::postAlbert, S::alignment, S::prosody, S::noise, S::vocoder, S::tail}},
    };
    for (const auto& c : cases) {
        RecordingModels recording(models());
        recording.stopAt = c.stopAt;
        if (c.stoppedBefore) recording.stop.request_stop();
        const auto result = run({.ids = {0, 9, 14, 0}}, recording, recording.stop.get_token());
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(engineError(result.error()).kind, DozuraZedError::Kind::cancelled) << c.name;
        EXPECT_EQ(recording.asked, c.asked) << c.name;
    }
}

// The one-graph export: ids, the voice-pack row (timbre half first) and the speed in one
// prediction; the test graph hands back ids × speed followed by the style it got.
TEST_F(DozuraZedSynthesizerTest, OneGraphExportRunsInOnePrediction)
{
    DozuraZedModelMap map;
    map.singleGraph = loadModel(kGraphs / "single" / DozuraZedSingleGraph::bundleName);
    Request request{.ids = {0, 3, 7, 0}};
    for (std::size_t i = 0; i < 128; ++i) {
        request.styleTimbre[i] = static_cast<float>(i);
        request.styleS[i] = 1000.0F + static_cast<float>(i);
    }
    request.speed = 0.5F;
    const auto result = run(request, map);
    ASSERT_TRUE(result.has_value()) << userMessage(result.error());

    std::vector<float> expected = {0.0F, 1.5F, 3.5F, 0.0F};
    expected.insert(expected.end(), request.styleTimbre.begin(), request.styleTimbre.end());
    expected.insert(expected.end(), request.styleS.begin(), request.styleS.end());
    EXPECT_EQ(result->samples, expected);
    EXPECT_TRUE(result->predictedDurations.empty());
    EXPECT_EQ(result->acousticFrames, 0);
    EXPECT_EQ(result->encoderTokens, 4);
    EXPECT_GT(result->timings.albert, 0.0);
    EXPECT_EQ(result->timings.totalMs(), result->timings.albert);

    // The style lengths are still checked.
    request.styleTimbre.pop_back();
    const auto refused = run(request, map);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(engineError(refused.error()).kind, DozuraZedError::Kind::invalidVoicePack);
}

}  // namespace
}  // namespace vocalbrook
