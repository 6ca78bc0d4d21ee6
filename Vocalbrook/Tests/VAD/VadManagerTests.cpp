#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/VAD/VadManager.h>

#include "TestFixtures.h"
#include "OnnxTestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeCompiledModel;

std::shared_ptr<MLModel> loadModel(const TemporaryFolder& folder, std::string_view source, std::string_view description,
                                   std::string_view name = VadManager::modelFileName)
{
    auto model = MLModel::load(writeCompiledModel(folder.path(), name, source, description),
                               MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false});
    EXPECT_TRUE(model) << (model ? "" : model.error().userMessage());
    return model ? *model : nullptr;
}

// A model that answers one fixed probability, whatever it hears.
std::string constantGraph(float probability)
{
    return R"(
constant (float[1,4160] audio_input, float[1,128] hidden_state, float[1,128] cell_state)
    => (float[1,1] vad_output, float[1,128] new_hidden_state, float[1,128] new_cell_state) {
    vad_output = Constant <value = float[1,1] {)"
        + numbertext::shortest(probability) + R"(}> ()
    new_hidden_state = Identity (hidden_state)
    new_cell_state = Identity (cell_state)
}
)";
}

std::vector<float> ramp(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) / 10000.0f;
    return samples;
}

class VadManagerTest : public ::testing::Test {
protected:
    TemporaryFolder m_folder;
};

TEST_F(VadManagerTest, WithoutAModelNothingRuns)
{
    VadManager manager(VadConfig{}, nullptr);
    EXPECT_FALSE(manager.isAvailable());
    const auto result = manager.processChunk(std::vector<float>(4096, 0.0f));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, VadError::Kind::notInitialized);
    EXPECT_EQ(result.error().userMessage(), "VAD system not initialized");
    EXPECT_TRUE(manager.process(std::vector<float>{})->empty());  // no chunk, no model call
}

TEST_F(VadManagerTest, ChunksAreBroughtToTheModelsWidthAndTheStateIsCarried)
{
    VadManager manager(VadConfig{}, loadModel(m_folder, testing::sileroGraph(), testing::sileroDescription()));
    ASSERT_TRUE(manager.isAvailable());
    const std::vector<float> samples = ramp(4097);
    const auto results = manager.process(samples);
    ASSERT_TRUE(results) << results.error().userMessage();
    ASSERT_EQ(results->size(), 2u);

    // The model echoes the first 128 values it was given as its cell state: 64 context samples,
    // then the chunk's first 64.
    const VadState& first = (*results)[0].outputState;
    EXPECT_EQ(std::vector<float>(first.cellState.begin(), first.cellState.begin() + 64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(std::vector<float>(first.cellState.begin() + 64, first.cellState.end()),
              std::vector<float>(samples.begin(), samples.begin() + 64));
    EXPECT_EQ(first.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    EXPECT_EQ(first.hiddenState, std::vector<float>(128, 1.0f));

    // The second chunk holds one sample, repeated to 4096; its context is the end of the first chunk.
    const VadState& second = (*results)[1].outputState;
    EXPECT_EQ(std::vector<float>(second.cellState.begin(), second.cellState.begin() + 64),
              std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    EXPECT_EQ(std::vector<float>(second.cellState.begin() + 64, second.cellState.end()),
              std::vector<float>(64, samples[4096]));
    EXPECT_EQ(second.context, std::vector<float>(64, samples[4096]));
    EXPECT_EQ(second.hiddenState, std::vector<float>(128, 2.0f));

    // A second run starts again from the initial state.
    const auto again = manager.process(samples);
    EXPECT_EQ((*again)[0].outputState, first);
}

TEST_F(VadManagerTest, ALongChunkIsCutAndAnEmptyOneIsSilence)
{
    VadManager manager(VadConfig{}, loadModel(m_folder, testing::sileroGraph(), testing::sileroDescription()));
    const std::vector<float> samples = ramp(5000);
    const auto cut = manager.processChunk(samples);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->outputState.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    EXPECT_GE(cut->processingTime, 0.0);

    const auto empty = manager.processChunk({}, cut->outputState);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->outputState.context, std::vector<float>(64, 0.0f));
    EXPECT_LT(empty->probability, 0.01f);
    EXPECT_FALSE(empty->isVoiceActive);
    EXPECT_EQ(empty->outputState.hiddenState, std::vector<float>(128, 2.0f));
}

TEST_F(VadManagerTest, AProbabilityAtTheThresholdIsVoiced)
{
    for (const auto& [probability, voiced] : {std::pair{0.85f, true}, std::pair{0.84f, false}}) {
        SCOPED_TRACE(probability);
        TemporaryFolder folder;
        VadManager manager(VadConfig{}, loadModel(folder, constantGraph(probability), testing::sileroDescription()));
        const auto result = manager.processChunk(std::vector<float>(4096, 0.0f));
        ASSERT_TRUE(result) << result.error().userMessage();
        EXPECT_FLOAT_EQ(result->probability, probability);
        EXPECT_EQ(result->isVoiceActive, voiced);
    }
}

TEST_F(VadManagerTest, OutputsAreFoundByNameOrByAPartOfIt)
{
    VadManager renamed(VadConfig{},
                       loadModel(m_folder, testing::sileroGraph(0.01f, "VAD_Output_Prob"),
                                 testing::sileroDescription("VAD_Output_Prob"), "Renamed.mlmodelc"));
    EXPECT_TRUE(renamed.processChunk(std::vector<float>(4096, 0.5f)));

    testing::ScopedLogCapture capture;
    VadManager unnamed(VadConfig{},
                       loadModel(m_folder, testing::sileroGraph(0.01f, "speech"),
                                 testing::sileroDescription("speech"), "Unnamed.mlmodelc"));
    const auto failed = unnamed.processChunk(std::vector<float>(4096, 0.5f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, VadError::Kind::modelProcessingFailed);
    EXPECT_EQ(failed.error().userMessage(), "Model processing failed: Model processing failed: No VAD output");
    EXPECT_TRUE(capture.sink().contains("VadManager", "No vad output found"));
}

TEST(VadOutputLookup, ExactNamesFirstThenContainedNames)
{
    const auto array = [] { return *MLMultiArray::make({1}, MLMultiArrayDataType::float32); };
    const MLMultiArray::Pointer exact = array();
    const MLMultiArray::Pointer contained = array();
    std::map<std::string, MLFeatureValue, std::less<>> features;
    features.emplace("vad_output", MLFeatureValue::fromMultiArray(exact));
    features.emplace("Model/VAD_OUTPUT_2", MLFeatureValue::fromMultiArray(contained));
    features.emplace("new_hidden_state_text", MLFeatureValue::fromString("not an array"));
    const MLDictionaryFeatureProvider result(features);

    const std::array<std::string_view, 1> probability = {"vad_output"};
    EXPECT_EQ(featureValue(result, probability), exact);
    const std::array<std::string_view, 1> upper = {"VAD_OUTPUT_2"};
    EXPECT_EQ(featureValue(result, upper), contained);
    // The first name containing the text is not an array: this text finds nothing, the next one may.
    const std::array<std::string_view, 2> hidden = {"new_hidden_state", "model/vad"};
    EXPECT_EQ(featureValue(result, hidden), contained);
    const std::array<std::string_view, 1> missing = {"new_cell_state"};
    EXPECT_EQ(featureValue(result, missing), nullptr);
}

TEST_F(VadManagerTest, ModelFailuresAreReportedAndTheManagerStaysUsable)
{
    // Clipped input makes the graph read sample 5000 of 4160: a failure of the runtime.
    const auto model = loadModel(m_folder, R"(
failing (float[1,4160] audio_input, float[1,128] hidden_state, float[1,128] cell_state)
    => (float[1,1] vad_output, float[1,100] new_hidden_state, float[1,128] new_cell_state) {
    magnitude = Abs (audio_input)
    loudest = ReduceMax <keepdims = 0> (magnitude)
    limit = Constant <value = float {0.9}> ()
    clipped = Greater (loudest, limit)
    flag = Cast <to = 7> (clipped)
    far = Constant <value = int64 {5000}> ()
    scalarIndex = Mul (flag, far)
    zero = Constant <value = int64[1] {0}> ()
    index = Unsqueeze (scalarIndex, zero)
    clipped_input = Gather <axis = 1> (audio_input, index)
    nothing = Constant <value = float {0}> ()
    vad_output = Mul (clipped_input, nothing)
    axis = Constant <value = int64[1] {1}> ()
    hundred = Constant <value = int64[1] {100}> ()
    new_hidden_state = Slice (hidden_state, zero, hundred, axis)
    new_cell_state = Identity (cell_state)
}
)",
                                 R"({"inputs": [{"name": "audio_input", "shape": [1, 4160]}, {"name": "hidden_state", "shape": [1, 128]},
                                    {"name": "cell_state", "shape": [1, 128]}]})");
    testing::ScopedLogCapture capture;
    VadManager manager(VadConfig{}, model);

    const auto clipped = manager.processChunk(std::vector<float>(4096, 0.95f));
    ASSERT_FALSE(clipped);
    EXPECT_TRUE(clipped.error().userMessage().starts_with("Model processing failed: The model prediction failed: "))
        << clipped.error().userMessage();
    EXPECT_NE(clipped.error().userMessage().find("clipped_input"), std::string::npos) << clipped.error().userMessage();
    const auto errors = capture.sink().messages("VadManager");
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors.back().starts_with("Model processing failed: ")) << errors.back();

    // A state output narrower than 128 values breaks the contract.
    const auto narrow = manager.processChunk(std::vector<float>(4096, 0.1f));
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().kind, VadError::Kind::modelProcessingFailed);

    // The first failing chunk ends a whole buffer.
    EXPECT_FALSE(manager.process(std::vector<float>(8192, 0.1f)));
}

TEST_F(VadManagerTest, TheHubsMapMustHoldTheSileroModel)
{
    testing::ScopedLogCapture capture;
    const auto missing = VadManager::fromLoadedModels(VadConfig{}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().userMessage(), "Failed to load VAD model");
    EXPECT_TRUE(capture.sink().contains("VadManager", "Failed to load VAD model from downloaded models"));

    const auto model = loadModel(m_folder, testing::sileroGraph(), testing::sileroDescription());
    const auto made = VadManager::fromLoadedModels(VadConfig{0.5f, true, MLComputeUnits::cpuOnly},
                                                   {{std::string(VadManager::modelFileName), model}});
    ASSERT_TRUE(made);
    EXPECT_TRUE((*made)->isAvailable());
    EXPECT_EQ((*made)->currentConfig().defaultThreshold, 0.5f);
    EXPECT_TRUE(capture.sink().contains("VadManager", "VAD model loaded successfully"));
    EXPECT_FALSE(capture.sink().contains("VadManager", "VAD initialized with provided model"));
    VadManager provided(VadConfig{}, model);
    EXPECT_TRUE(capture.sink().contains("VadManager", "VAD initialized with provided model"));
    EXPECT_EQ(VadManager::getDefaultBaseDirectory().filename(), "Vocalbrook");
}

TEST(VadConfig, Defaults)
{
    const VadConfig config;
    EXPECT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(static_cast<int>(config.computeUnits), 3);
    EXPECT_EQ(VadConfig::defaultConfig(), config);
    const VadStreamState state = VadManager(config, nullptr).makeStreamState();
    EXPECT_EQ(state, VadStreamState::initial());
    EXPECT_EQ(state.modelState, VadState::initial());
    EXPECT_FALSE(state.triggered);
    EXPECT_EQ(state.tempEndSample, std::nullopt);
    EXPECT_EQ(state.processedSamples, 0);
}

// Generated speech between stretches of silence, through the Silero-contract model.
class VadSpeechTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TemporaryFolder>();
        s_fixture = testing::makeSpeechFixture(s_folder->path(),
                                               {{1.0, "Hello, this is a test of the voice activity detector."},
                                                {1.5, "Speech and silence alternate here."}},
                                               1.5);
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override
    {
        ASSERT_EQ(s_fixture.speech.size(), 2u);
        m_manager = std::make_unique<VadManager>(
            VadConfig{}, loadModel(*s_folder, testing::sileroGraph(), testing::sileroDescription()));
        const auto samples = AudioConverter().resampleAudioFile(s_fixture.file);
        ASSERT_TRUE(samples);
        m_samples = *samples;
    }

    static std::unique_ptr<TemporaryFolder> s_folder;
    static testing::SpeechFixture s_fixture;
    std::unique_ptr<VadManager> m_manager;
    std::vector<float> m_samples;
};

std::unique_ptr<TemporaryFolder> VadSpeechTest::s_folder;
testing::SpeechFixture VadSpeechTest::s_fixture;

TEST_F(VadSpeechTest, SegmentsCoverEachSpokenPart)
{
    const auto segments = m_manager->segmentSpeech(m_samples, VadSegmentationConfig{});
    ASSERT_TRUE(segments) << segments.error().userMessage();
    ASSERT_EQ(segments->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto [start, end] = s_fixture.speech[i];
        // Chunks are 0.256 s long and segments carry 0.1 s of margin on each side.
        EXPECT_NEAR((*segments)[i].startTime, start - 0.1, 0.3);
        EXPECT_NEAR((*segments)[i].endTime, end + 0.1, 0.35);
        EXPECT_LE((*segments)[i].startTime, start + 0.05);
        EXPECT_GE((*segments)[i].endTime, end - 0.05);
    }

    const auto pieces = m_manager->segmentSpeechAudio(m_samples, VadSegmentationConfig{});
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<std::int64_t>((*pieces)[i].size()), (*segments)[i].sampleCount(16000));
        EXPECT_EQ((*pieces)[i].front(), m_samples[static_cast<std::size_t>((*segments)[i].startSample(16000))]);
    }
}

TEST_F(VadSpeechTest, StreamingEventsMarkStartAndEndOfEachSpokenPart)
{
    VadStreamState state = m_manager->makeStreamState();
    std::vector<VadStreamEvent> events;
    for (std::size_t start = 0; start < m_samples.size(); start += VadManager::chunkSize) {
        const std::size_t length = std::min(VadManager::chunkSize, m_samples.size() - start);
        const auto step = m_manager->processStreamingChunk(std::span<const float>(m_samples).subspan(start, length),
                                                           state, VadSegmentationConfig{}, true, 2);
        ASSERT_TRUE(step) << step.error().userMessage();
        state = step->state;
        if (step->event) events.push_back(*step->event);
    }
    EXPECT_EQ(state.processedSamples, static_cast<std::int64_t>(m_samples.size()));
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto [start, end] = s_fixture.speech[i];
        EXPECT_TRUE(events[2 * i].isStart());
        EXPECT_TRUE(events[2 * i + 1].isEnd());
        EXPECT_NEAR(*events[2 * i].time, start - 0.1, 0.3);
        EXPECT_NEAR(*events[2 * i + 1].time, end + 0.1, 0.35);
        EXPECT_NEAR(*events[2 * i].time, static_cast<double>(events[2 * i].sampleIndex) / 16000.0, 0.005);
    }
}

TEST_F(VadSpeechTest, FilesAndBuffersAreConvertedFirst)
{
    const auto fromFile = m_manager->process(s_fixture.file);
    ASSERT_TRUE(fromFile) << fromFile.error().userMessage();
    EXPECT_EQ(fromFile->size(), (m_samples.size() + 4095) / 4096);

    // The same audio at 48 kHz in stereo gives nearly the same decisions.
    std::vector<float> upsampled;
    for (const float sample : m_samples) upsampled.insert(upsampled.end(), 3, sample);
    const auto buffer = AudioPCMBuffer::fromChannels(48000, {upsampled, upsampled});
    const auto fromBuffer = m_manager->process(*buffer);
    ASSERT_TRUE(fromBuffer) << fromBuffer.error().userMessage();
    ASSERT_NEAR(static_cast<double>(fromBuffer->size()), static_cast<double>(fromFile->size()), 1.0);
    std::size_t agreeing = 0;
    for (std::size_t i = 0; i < std::min(fromFile->size(), fromBuffer->size()); ++i) {
        agreeing += (*fromFile)[i].isVoiceActive == (*fromBuffer)[i].isVoiceActive ? 1 : 0;
    }
    EXPECT_GE(agreeing + 2, fromFile->size());

    const auto unreadable = m_manager->process(s_folder->path() / "missing.wav");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, VadError::Kind::audioConversionFailed);
    EXPECT_EQ(unreadable.error().conversionError->kind, AudioConverterError::Kind::audioFileFailed);
}

}  // namespace
}  // namespace vocalbrook
