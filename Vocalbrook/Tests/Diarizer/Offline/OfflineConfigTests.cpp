#include <Vocalbrook/Diarizer/Offline/Core/ChunkQueue.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

using namespace vocalbrook;

namespace {

using Config = OfflineDiarizerConfig;
using Error = OfflineDiarizationError;

}  // namespace

TEST(OfflineDiarizerConfig, DefaultsPassAndGiveTenSecondWindowsEveryTwoSeconds)
{
    const Config config = Config::defaults();
    EXPECT_TRUE(config.validate().has_value());
    EXPECT_EQ(config.samplesPerWindow(), 160'000);
    EXPECT_EQ(config.samplesPerStep(), 32'000);
    EXPECT_EQ(config.embeddingBatchSize(), 32);
    EXPECT_FALSE(config.clustering.numSpeakers.has_value());
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_FALSE(config.embeddingExportPath().has_value());
}

TEST(OfflineDiarizerConfig, StepIsAtLeastOneSampleAndAtMostTheWindow)
{
    Config config;
    config.setSegmentationStepRatio(0.000001);  // 0.16 samples
    EXPECT_EQ(config.samplesPerStep(), 1);
    EXPECT_TRUE(config.validate().has_value());
    config.setSegmentationStepRatio(1.0);
    EXPECT_EQ(config.samplesPerStep(), config.samplesPerWindow());
}

TEST(OfflineDiarizerConfig, ValidationReportsTheFirstBrokenRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(Config&)> change;
        std::optional<Error> expected;
    };
    const auto invalid = [](const char* m) { return Error::invalidConfiguration(m); };
    const Case cases[] = {
        {"threshold 2 passes", [](Config& c) { c.setClusteringThreshold(2.0); }, std::nullopt},
        {"threshold 0", [](Config& c) { c.setClusteringThreshold(0.0); },
         invalid("clustering.threshold must be within (0, 2], got 0.0")},
        {"threshold 2.5", [](Config& c) { c.setClusteringThreshold(2.5); },
         invalid("clustering.threshold must be within (0, 2], got 2.5")},
        {"threshold NaN", [nan](Config& c) { c.setClusteringThreshold(nan); },
         invalid("clustering.threshold must be within (0, 2], got nan")},
        {"rule 1 before rule 7", [](Config& c) { c.setClusteringThreshold(3); c.setEmbeddingBatchSize(64); },
         invalid("clustering.threshold must be within (0, 2], got 3.0")},
        {"Fb zero", [](Config& c) { c.setFb(0.0); },
         invalid("clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)")},
        {"window", [](Config& c) { c.setWindowDuration(-1); },
         invalid("segmentation.windowDurationSeconds must be positive, got -1.0")},
        {"sample rate", [](Config& c) { c.setSampleRate(0); }, invalid("sampleRate must be positive")},
        {"step ratio 0", [](Config& c) { c.setSegmentationStepRatio(0.0); },
         invalid("segmentation.stepRatio must be within (0, 1], got 0.0")},
        {"batch 0", [](Config& c) { c.setEmbeddingBatchSize(0); },
         Error::invalidBatchSize("embeddingBatchSize must be > 0")},
        {"batch 33", [](Config& c) { c.setEmbeddingBatchSize(33); },
         Error::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits")},
        {"batch 32 passes", [](Config& c) { c.setEmbeddingBatchSize(32); }, std::nullopt},
        {"iterations", [](Config& c) { c.setMaxVBxIterations(0); }, invalid("maxVBxIterations must be > 0, got 0")},
        {"tolerance", [](Config& c) { c.setConvergenceTolerance(0); }, invalid("convergenceTolerance must be positive")},
        {"min segment", [](Config& c) { c.setMinSegmentDuration(-0.1); },
         invalid("embedding.minSegmentDuration must be >= 0")},
        {"min gap", [](Config& c) { c.setMinGapDuration(-0.1); }, invalid("minGapDuration must be >= 0")},
        {"zero-vote minimum", [](Config& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; },
         invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5")},
        {"min on", [](Config& c) { c.setSegmentationMinDurationOn(-1); },
         invalid("segmentation.minDurationOn must be >= 0")},
        {"min off", [](Config& c) { c.setSegmentationMinDurationOff(-1); },
         invalid("segmentation.minDurationOff must be >= 0")},
        {"onset", [](Config& c) { c.setSpeechOnsetThreshold(1.1f); },
         invalid("speechOnsetThreshold must be within [0, 1], got 1.1")},
        {"offset above onset", [](Config& c) { c.setSpeechOffsetThreshold(0.6f); },
         invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6")},
        {"offset 0 passes", [](Config& c) { c.setSpeechOffsetThreshold(0.0f); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        c.change(config);
        const auto result = config.validate();
        if (c.expected) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().userMessage();
        }
    }
}

TEST(OfflineDiarizerConfig, SpeakerCountCopiesReplaceOnlyTheCounts)
{
    Config base;
    base.clustering.minSpeakers = 2;
    base.clustering.maxSpeakers = 5;
    base.clustering.constrainedAssignment = false;
    const Config exact = base.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers || exact.clustering.maxSpeakers);
    EXPECT_FALSE(exact.clustering.constrainedAssignment);

    const Config bounded = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_FALSE(bounded.clustering.maxSpeakers || bounded.clustering.numSpeakers);

    Config threshold = base;
    threshold.setClusteringThreshold(0.9);
    Config expected = base;
    expected.clustering.threshold = 0.9;
    EXPECT_EQ(threshold, expected);  // the flat accessor touched nothing else
}

TEST(OfflineDiarizerConfig, FlatConstructorFillsEachNestedField)
{
    const Config config = Config::flat(0.5, 0.1, 0.9, 8.0, 8000, 0.25, 16, false, EmbeddingSkipStrategy::maskSimilarity(0.9f),
                                       0.5, 0.2, false, 0.6f, 0.4f, 0.1, 0.05, 10, 0.001, "/tmp/x.json");
    Config expected;
    expected.clustering = {0.5, 0.1, 0.9, std::nullopt, std::nullopt, std::nullopt, true};
    expected.segmentation = {8.0, 8000, 0.1, 0.05, 0.25, 0.6f, 0.4f};
    expected.embedding = {16, false, 0.5, EmbeddingSkipStrategy::maskSimilarity(0.9f)};
    expected.vbx = {10, 0.001};
    expected.postProcessing = {0.2, false};
    expected.exportSettings.embeddingsPath = "/tmp/x.json";
    EXPECT_EQ(config, expected);
}

TEST(OfflineDiarizationTypes, ErrorDescriptions)
{
    EXPECT_EQ(Error::noSpeechDetected().userMessage(), "No speech detected in audio");
    EXPECT_EQ(Error::modelNotLoaded("FBank").userMessage(), "Model not loaded: FBank");
    EXPECT_EQ(Error::exportFailed("x").userMessage(), "Failed to export data: x");
    EXPECT_EQ(Error::invalidBatchSize("y").userMessage(), "Invalid batch size: y");
}

TEST(OfflineDiarizationTypes, ActiveAndAssignedClusterCounts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::vector<double>> gamma;
        std::vector<double> pi;
        std::int64_t numClusters;
        std::int64_t active;
        std::int64_t assigned;
    };
    const Case cases[] = {
        {"tiny weight is inactive", {}, {0.6, 0.4, 5e-8}, 3, 2, 2},
        {"no pi: the cluster count", {}, {}, 4, 4, 4},
        {"NaN weight is inactive", {}, {nan, 1.0}, 2, 1, 1},
        {"arg-max of each row", {{0.9, 0.1}, {0.2, 0.8}, {0.7, 0.3}}, {0.5, 0.5}, 2, 2, 2},
        {"ties go to index 0", {{0.5, 0.5}, {0.5, 0.5}}, {0.5, 0.5}, 2, 2, 1},
        {"NaN never wins over an earlier value", {{0.1, nan}, {0.2, nan}}, {0.5, 0.5}, 2, 2, 1},
        {"only empty rows fall back", {{}, {}}, {0.6, 0.4, 5e-8}, 3, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VBxOutput output;
        output.gamma = c.gamma;
        output.pi = c.pi;
        output.numClusters = c.numClusters;
        EXPECT_EQ(output.activeClusterCount(), c.active);
        EXPECT_EQ(output.assignedClusterCount(), c.assigned);
    }
}

TEST(ChunkQueue, ClosesOnceAndTellsTheProducerTheConsumerIsGone)
{
    ChunkQueue<int, Error> queue;
    EXPECT_TRUE(queue.push(1));
    EXPECT_TRUE(queue.push(2));
    queue.fail(Error::processingFailed("segmentation broke"));
    queue.finish();  // the first close wins
    EXPECT_EQ(queue.pop().value(), std::optional<int>(1));
    EXPECT_EQ(queue.pop().value(), std::optional<int>(2));
    EXPECT_EQ(queue.pop().error(), Error::processingFailed("segmentation broke"));

    ChunkQueue<int, Error> normal;
    std::jthread producer([&] {
        for (int i = 0; i < 100; ++i) normal.push(i);
        normal.finish();
    });
    int received = 0;
    while (auto item = normal.pop()) {
        if (!*item) break;
        EXPECT_EQ(**item, received++);
    }
    EXPECT_EQ(received, 100);

    ChunkQueue<int, Error> abandoned;
    abandoned.consumerGone();
    EXPECT_FALSE(abandoned.push(1));

    ChunkQueue<int, Error> waiting;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(waiting.pop(stop.get_token()).value(), std::optional<int>());
}
