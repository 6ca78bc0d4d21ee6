#include <Vocalbrook/Shared/BuiltinPrograms.h>
#include <Vocalbrook/VAD/VadManager.h>

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace vocalbrook {
namespace {

using testing::TemporaryFolder;

// The published Silero VAD v5 model on generated speech: 1.5 s of silence, a sentence, 1.5 s of
// silence.
class SileroOnSpeechTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TemporaryFolder>();
        s_fixture = testing::makeSpeechFixture(
            s_folder->path(), {{1.5, "Hello, this is a test of the voice activity detector."}}, 1.5);
        auto model = MLModel::load(testing::writeSileroV5Model(s_folder->path(), VadManager::modelFileName),
                                   MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false});
        ASSERT_TRUE(model) << model.error().userMessage();
        s_model = *model;
        const auto samples = AudioConverter().resampleAudioFile(s_fixture.file);
        ASSERT_TRUE(samples);
        s_samples = *samples;
    }
    static void TearDownTestSuite()
    {
        s_model.reset();
        s_folder.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_model);
        ASSERT_EQ(s_fixture.speech.size(), 1u);
    }

    static std::unique_ptr<TemporaryFolder> s_folder;
    static testing::SpeechFixture s_fixture;
    static std::shared_ptr<MLModel> s_model;
    static std::vector<float> s_samples;
};

std::unique_ptr<TemporaryFolder> SileroOnSpeechTest::s_folder;
testing::SpeechFixture SileroOnSpeechTest::s_fixture;
std::shared_ptr<MLModel> SileroOnSpeechTest::s_model;
std::vector<float> SileroOnSpeechTest::s_samples;

TEST_F(SileroOnSpeechTest, SegmentationFindsTheSentenceAndNothingElse)
{
    VadManager manager(VadConfig{}, s_model);
    const auto segments = manager.segmentSpeech(s_samples, VadSegmentationConfig{});
    ASSERT_TRUE(segments) << segments.error().userMessage();
    const auto [start, end] = s_fixture.speech[0];
    EXPECT_NEAR(start, 1.5, 0.1);  // the fixture's own leading quiet is short
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_NEAR((*segments)[0].startTime, start, 0.1);
    EXPECT_NEAR((*segments)[0].endTime, end, 0.1);
}

TEST_F(SileroOnSpeechTest, StreamingEventsOpenAndCloseTheSentence)
{
    VadManager manager(VadConfig{}, s_model);
    VadStreamState state = manager.makeStreamState();
    std::vector<VadStreamEvent> events;
    for (std::size_t start = 0; start < s_samples.size(); start += VadManager::chunkSize) {
        const std::size_t length = std::min(VadManager::chunkSize, s_samples.size() - start);
        const auto step = manager.processStreamingChunk(std::span<const float>(s_samples).subspan(start, length), state,
                                                        VadSegmentationConfig{}, true, 2);
        ASSERT_TRUE(step) << step.error().userMessage();
        state = step->state;
        if (step->event) events.push_back(*step->event);
    }
    const auto [start, end] = s_fixture.speech[0];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].isStart());
    EXPECT_TRUE(events[1].isEnd());
    EXPECT_NEAR(*events[0].time, start, 0.1);
    EXPECT_NEAR(*events[1].time, end, 0.1);
}

TEST_F(SileroOnSpeechTest, SilenceHoldsNoSpeech)
{
    std::mt19937 generator(7);
    std::normal_distribution<float> hiss(0.0f, 0.001f);  // about −60 dBFS
    std::vector<float> noise(5 * 16000);
    for (float& sample : noise) sample = hiss(generator);
    VadManager manager(VadConfig{}, s_model);
    for (const auto& [name, samples] : {std::pair{"digital silence", std::vector<float>(5 * 16000, 0.0f)},
                                        std::pair{"quiet hiss", noise}}) {
        SCOPED_TRACE(name);
        const auto results = manager.process(samples);
        ASSERT_TRUE(results) << results.error().userMessage();
        for (const VadResult& result : *results) EXPECT_LT(result.probability, 0.1f);
        const auto segments = manager.segmentSpeech(samples, VadSegmentationConfig{});
        ASSERT_TRUE(segments);
        EXPECT_TRUE(segments->empty());
    }
}

TEST_F(SileroOnSpeechTest, ChunksCarryTheModelsStateAndContext)
{
    VadManager manager(VadConfig{}, s_model);
    const auto whole = manager.process(s_samples);
    ASSERT_TRUE(whole) << whole.error().userMessage();
    ASSERT_EQ(whole->size(), (s_samples.size() + 4095) / 4096);
    // A chunk run from the state the previous chunk left gives what the whole run gave; from the
    // initial state, a chunk in the middle of the sentence hears something else.
    const std::size_t middle = static_cast<std::size_t>((s_fixture.speech[0].first + 1.0) * 16000 / 4096);
    const auto chunk = std::span<const float>(s_samples).subspan(middle * 4096, 4096);
    const auto resumed = manager.processChunk(chunk, (*whole)[middle - 1].outputState);
    ASSERT_TRUE(resumed);
    EXPECT_FLOAT_EQ(resumed->probability, (*whole)[middle].probability);
    EXPECT_EQ(resumed->outputState, (*whole)[middle].outputState);
    const auto fresh = manager.processChunk(chunk);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->outputState.hiddenState, (*whole)[middle].outputState.hiddenState);
    EXPECT_NE((*whole)[middle].outputState.hiddenState, VadState::initial().hiddenState);
}

TEST(SileroChunkProbability, IsTheMeanOfItsSteps)
{
    struct Case {
        std::vector<float> steps;
        float probability;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 1.0f},
        {{1, 1, 1, 1, 1, 1, 1, 0}, 0.875f},  // one quiet step of eight still reaches the speech threshold
        {{1, 1, 1, 1, 1, 1, 0, 0}, 0.75f},  // two fall into the band between the thresholds
        {{0, 0, 0, 0, 0, 0, 0, 1}, 0.125f},
        {{}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(sileroChunkProbability(c.steps), c.probability);
    }
}

}  // namespace
}  // namespace vocalbrook
