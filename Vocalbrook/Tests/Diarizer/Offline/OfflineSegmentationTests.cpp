#include <Vocalbrook/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h>

#include "../Support/DiarizerStandIns.h"
#include "../Support/OfflineStandIns.h"

#include <OnnxTestModels.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;

namespace {

class OfflineSegmentation : public ::testing::Test {
protected:
    std::shared_ptr<MLModel> model(std::string_view name, const std::string& graph, const std::string& description)
    {
        auto loaded = MLModel::load(vbt::writeCompiledModel(folder.path(), name, graph, description));
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().userMessage());
        return loaded ? *loaded : nullptr;
    }
    vbt::TemporaryFolder folder;
    OfflineSegmentationProcessor processor;
    OfflineDiarizerConfig config;
};

}  // namespace

TEST_F(OfflineSegmentation, WindowsEveryStepZeroPaddedAtTheEnd)
{
    const auto segmentation = model("Segmentation.mlmodelc", vbt::offlineSegmentationGraph(), vbt::offlineSegmentationDescription());
    // A low voice in the first two seconds, then silence.
    auto samples = vbt::speak(folder.path(), vbt::Voice::a, "hello there");
    samples.resize(160'000, 0.0f);
    const ArrayAudioSampleSource source(samples);
    std::vector<std::int64_t> delivered;
    const auto output = processor.process(source, *segmentation, config, [&](const SegmentationChunk& chunk) {
        delivered.push_back(chunk.chunkIndex);
        return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stopDelivery : SegmentationChunkContinuation::continueDelivery;
    });
    ASSERT_TRUE(output) << userMessage(output.error());
    EXPECT_EQ(output->numChunks, 5);
    EXPECT_EQ(output->chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8}));
    EXPECT_EQ(output->numFrames, 589);
    EXPECT_EQ(output->numSpeakers, 3);
    EXPECT_DOUBLE_EQ(output->frameDuration, 10.0 / 589);
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0, 1, 2, 3}));  // stopped after window 3, output complete
    ASSERT_EQ(output->speakerWeights.size(), 5u);
    // The low voice is local speaker 0 of window 0 and nobody in the silent last window.
    std::int64_t first = 0, last = 0;
    for (const auto& frame : output->speakerWeights[0]) first += frame[0] > 0 ? 1 : 0;
    for (const auto& frame : output->speakerWeights[4]) last += frame[0] + frame[1] + frame[2] > 0 ? 1 : 0;
    EXPECT_GT(first, 20);
    EXPECT_EQ(last, 0);
    // Log-probabilities: each frame's exponentials sum to 1.
    double sum = 0;
    for (const float value : output->logProbs[0][100]) sum += std::exp(value);
    EXPECT_NEAR(sum, 1.0, 1e-5);

    // 33 windows: a batch of 32 and a batch of 1.
    const ArrayAudioSampleSource longer(std::vector<float>(33 * 32'000, 0.0f));
    const auto many = processor.process(longer, *segmentation, config);
    ASSERT_TRUE(many) << userMessage(many.error());
    EXPECT_EQ(many->numChunks, 33);
    EXPECT_EQ(many->chunkOffsets.back(), 64.0);

    const ArrayAudioSampleSource shortOne(std::vector<float>(1000, 0.0f));
    EXPECT_EQ(processor.process(shortOne, *segmentation, config)->numChunks, 1);
}

TEST_F(OfflineSegmentation, OutputVariantsAndRefusals)
{
    const ArrayAudioSampleSource oneWindow(std::vector<float>(16'000, 0.0f));
    struct Case {
        const char* name;
        std::string graph;
        std::string description;
        std::string failure;  // empty: accepted
    };
    const Case cases[] = {
        {"only log_probs", vbt::offlineSegmentationGraph("log_probs"), vbt::offlineSegmentationDescription("log_probs"), ""},
        {"some other array", vbt::offlineSegmentationGraph("scores"), vbt::offlineSegmentationDescription("scores"), ""},
        {"rank two is one window", vbt::offlineSegmentationGraph("segments", true),
         vbt::offlineSegmentationDescription("segments", true), ""},
        {"two windows for a batch of one", vbt::constantSegmentationGraph({2, 589, 7}, 1),
         vbt::constantSegmentationDescription({2, 589, 7}),
         "Processing failed: Segmentation model returned 2 windows for a batch of 1"},
        {"rank four", vbt::constantSegmentationGraph({1, 1, 589, 7}, 1), vbt::constantSegmentationDescription({1, 1, 589, 7}),
         "Processing failed: Unexpected segmentation output shape [1, 1, 589, 7]"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = model("M" + std::to_string(index++) + ".mlmodelc", c.graph, c.description);
        const auto output = processor.process(oneWindow, *m, config);
        if (c.failure.empty()) {
            ASSERT_TRUE(output) << userMessage(output.error());
            EXPECT_EQ(output->numChunks, 1);
            EXPECT_EQ(output->numFrames, 589);
        } else {
            ASSERT_FALSE(output);
            EXPECT_EQ(userMessage(output.error()), c.failure);
        }
    }
    const ArrayAudioSampleSource empty(std::vector<float>{});
    const auto m = model("Empty.mlmodelc", vbt::offlineSegmentationGraph(), vbt::offlineSegmentationDescription());
    EXPECT_EQ(userMessage(processor.process(empty, *m, config).error()), "No speech detected in audio");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(std::holds_alternative<CancellationError>(processor.process(oneWindow, *m, config, {}, stop.get_token()).error()));
}

TEST_F(OfflineSegmentation, PowersetWinnerPicksTheLocalSpeakers)
{
    const ArrayAudioSampleSource oneWindow(std::vector<float>(16'000, 0.0f));
    struct Case {
        std::int64_t winner;
        std::vector<float> weights;
    };
    const Case cases[] = {{0, {0, 0, 0}}, {1, {1, 0, 0}}, {3, {0, 0, 1}}, {4, {1, 1, 0}}, {6, {0, 1, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winner);
        const auto m = model("W" + std::to_string(c.winner) + ".mlmodelc", vbt::constantSegmentationGraph({1, 589, 7}, c.winner),
                             vbt::constantSegmentationDescription({1, 589, 7}));
        const auto output = processor.process(oneWindow, *m, config);
        ASSERT_TRUE(output) << userMessage(output.error());
        EXPECT_EQ(output->speakerWeights[0][10], c.weights);
    }
}
