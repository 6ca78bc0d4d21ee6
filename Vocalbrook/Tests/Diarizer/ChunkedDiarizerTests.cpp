#include "Support/DiarizerStandIns.h"

#include <Vocalbrook/Diarizer/Clustering/SpeakerOperations.h>
#include <Vocalbrook/Diarizer/Core/DiarizerManager.h>

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::TemporaryFolder;
using vocalbrook::testing::Turn;
using vocalbrook::testing::Voice;

namespace {

// The stand-in pair, written and loaded once for the whole file.
const DiarizerModels& standIns()
{
    static const TemporaryFolder folder;
    static const DiarizerModels models = [] {
        vocalbrook::testing::writeStandInModels(folder.path());
        auto loaded = DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc");
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : DiarizerModels{};
    }();
    return models;
}

std::unique_ptr<DiarizerManager> diarizer(DiarizerConfig config = DiarizerConfig::defaults())
{
    auto manager = std::make_unique<DiarizerManager>(config);
    manager->initialize(standIns());
    return manager;
}

// Chunks: A and B in the first two, A alone in the third.
const vocalbrook::testing::TwoVoiceRecording& conversation()
{
    static const TemporaryFolder folder;
    static const auto recording = vocalbrook::testing::makeTwoVoiceRecording(
        folder.path(),
        {{Voice::a, 0.5, "The quarterly numbers look steady and we keep the plan"},
         {Voice::b, 5.2, "I think we need a second opinion before the launch"},
         {Voice::a, 10.5, "Please send the report to everyone in the morning"},
         {Voice::b, 15.2, "Could you check the figures again tomorrow"},
         {Voice::a, 20.5, "We will meet again on Thursday afternoon"}},
        25.0);
    return recording;
}

// The voice of the fixture that covers most of a segment; `atTime` is where the recording started.
Voice voiceOf(const TimedSpeakerSegment& segment, const vocalbrook::testing::TwoVoiceRecording& recording,
              double atTime)
{
    double bestOverlap = -1;
    Voice best = Voice::a;
    for (const auto& [voice, span] : recording.speech) {
        const double overlap = std::min<double>(span.second + atTime, segment.endTimeSeconds())
            - std::max<double>(span.first + atTime, segment.startTimeSeconds());
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = voice;
        }
    }
    return best;
}

std::map<Voice, std::set<std::string>> idsByVoice(const DiarizationResult& result,
                                                  const vocalbrook::testing::TwoVoiceRecording& recording,
                                                  double atTime = 0.0)
{
    std::map<Voice, std::set<std::string>> ids;
    for (const auto& segment : result.segments) ids[voiceOf(segment, recording, atTime)].insert(segment.speakerId());
    return ids;
}

std::vector<double> progressOf(DiarizerManager& manager, std::span<const float> samples)
{
    std::vector<double> progress;
    const auto result = manager.performCompleteDiarization(samples, 16000, 0.0, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(result) << userMessage(result.error());
    return progress;
}

std::vector<float> tone(std::size_t count, double hertz)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000));
    return samples;
}

}  // namespace

TEST(ChunkedDiarizer, OneIdPerVoiceAcrossChunksAndCalls)
{
    const auto& recording = conversation();
    auto manager = diarizer();
    EXPECT_FLOAT_EQ(manager->speakerManager.speakerThreshold, 0.84f);
    EXPECT_FLOAT_EQ(manager->speakerManager.embeddingThreshold, 0.56f);

    const auto first = manager->performCompleteDiarization(recording.samples, 16000, 100.0);
    ASSERT_TRUE(first) << userMessage(first.error());
    ASSERT_FALSE(first->segments.empty());
    const auto ids = idsByVoice(*first, recording, 100.0);
    EXPECT_EQ(ids.at(Voice::a), std::set<std::string>{"1"});
    EXPECT_EQ(ids.at(Voice::b), std::set<std::string>{"2"});
    EXPECT_EQ(manager->speakerManager.speakerIds(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(manager->speakerManager.getSpeaker("1")->name, "Speaker 1");

    // Every spoken turn is found, on the caller's time line, and each chunk's list is sorted.
    for (const auto& [voice, span] : recording.speech) {
        const bool found = std::any_of(first->segments.begin(), first->segments.end(), [&](const auto& segment) {
            return segment.startTimeSeconds() < span.second + 100.0 && segment.endTimeSeconds() > span.first + 100.0;
        });
        EXPECT_TRUE(found) << span.first;
    }
    for (const auto& segment : first->segments) {
        EXPECT_GE(segment.startTimeSeconds(), 100.0f);
        EXPECT_GE(segment.durationSeconds(), 1.0f);
        EXPECT_GT(segment.qualityScore(), 0.0f);
        EXPECT_EQ(segment.embedding().size(), 256u);
    }
    EXPECT_FALSE(first->speakerDatabase);
    EXPECT_FALSE(first->timings);
    EXPECT_FALSE(first->chunkEmbeddings);

    // A second call remembers both voices.
    const TemporaryFolder folder;
    const auto again = vocalbrook::testing::makeTwoVoiceRecording(
        folder.path(),
        {{Voice::b, 1.0, "Let us look at the budget once more"}, {Voice::a, 5.5, "That sounds fine to me"}}, 10.0);
    const auto second = manager->performCompleteDiarization(again.samples);
    ASSERT_TRUE(second);
    const auto secondIds = idsByVoice(*second, again);
    EXPECT_EQ(secondIds.at(Voice::a), std::set<std::string>{"1"});
    EXPECT_EQ(secondIds.at(Voice::b), std::set<std::string>{"2"});
    EXPECT_EQ(manager->speakerManager.speakerCount(), 2u);

    // A whole-window embedding of voice A lies near its stored voice print.
    const auto whole = manager->extractSpeakerEmbedding(std::span(recording.samples).subspan(160'000, 160'000));
    ASSERT_TRUE(whole);
    EXPECT_LT(SpeakerUtilities::cosineDistance(*whole, manager->speakerManager.getSpeaker("1")->currentEmbedding), 0.3f);
}

TEST(ChunkedDiarizer, OverlapsAreTakenToWholeSeconds)
{
    const std::vector<float> silence(25 * 16000, 0.0f);
    struct Case {
        float overlap;
        std::vector<double> progress;
    };
    const Case cases[] = {
        {0.0f, {0.4, 0.8, 1.0, 1.0}},
        {0.4f, {0.4, 0.8, 1.0, 1.0}},
        {0.5f, {0.36, 0.72, 1.0, 1.0}},  // one second: chunks at 0, 9 and 18 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overlap);
        DiarizerConfig config;
        config.chunkOverlap = c.overlap;
        auto manager = diarizer(config);
        const auto progress = progressOf(*manager, silence);
        ASSERT_EQ(progress.size(), c.progress.size());
        for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], c.progress[i]);
    }
    auto manager = diarizer();
    EXPECT_EQ(progressOf(*manager, {}), (std::vector<double>{1.0}));
    EXPECT_EQ(progressOf(*manager, std::vector<float>(16000, 0.0f)), (std::vector<double>{1.0, 1.0}));
}

TEST(ChunkedDiarizer, StepsOfNoSamplesFailInsteadOfLooping)
{
    struct Case {
        float duration, overlap;
    };
    for (const Case c : {Case{10, 10}, Case{10, 12}, Case{0.4f, 0}, Case{10.4f, 9.5f}}) {
        SCOPED_TRACE(::testing::Message() << c.duration << " / " << c.overlap);
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto manager = diarizer(config);
        const auto result = manager->performCompleteDiarization(std::vector<float>(16000, 0.1f));
        ASSERT_FALSE(result);
        EXPECT_EQ(userMessage(result.error()), "Processing failed: Chunk overlap must be shorter than the chunk duration");
    }
}

TEST(ChunkedDiarizer, DebugModeReturnsTheDatabaseAndTimings)
{
    DiarizerConfig config;
    config.debugMode = true;
    auto manager = diarizer(config);
    const auto& recording = conversation();
    const auto result = manager->performCompleteDiarization(std::span(recording.samples).first(160'000));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->speakerDatabase);
    EXPECT_EQ(result->speakerDatabase->size(), 2u);
    EXPECT_EQ(result->speakerDatabase->at("1"), manager->speakerManager.getSpeaker("1")->currentEmbedding);
    EXPECT_FALSE(result->chunkEmbeddings);
    ASSERT_TRUE(result->timings);
    EXPECT_EQ(result->timings->audioLoadingSeconds(), 0.0);
    EXPECT_EQ(result->timings->modelCompilationSeconds(), standIns().compilationDuration);
    EXPECT_GT(result->timings->segmentationSeconds(), 0.0);
    EXPECT_GT(result->timings->embeddingExtractionSeconds(), 0.0);
}

TEST(ChunkedDiarizer, SegmentsFollowTheFrameGrid)
{
    TemporaryFolder folder;
    const auto constant = [&](std::int64_t winner) {
        const std::vector<std::int64_t> shape{1, 589, 7};
        auto model = MLModel::load(vocalbrook::testing::writeCompiledModel(
            folder.path(), "constant" + std::to_string(winner) + ".mlmodelc",
            vocalbrook::testing::constantSegmentationGraph(shape, winner),
            vocalbrook::testing::constantSegmentationDescription(shape)));
        EXPECT_TRUE(model);
        DiarizerModels models = standIns();
        models.segmentationModel = *model;
        auto manager = std::make_unique<DiarizerManager>();
        manager->initialize(models);
        return manager;
    };

    // Speaker 0 active in every frame: one segment over the whole grid.
    auto everywhere = constant(1);
    const auto result = everywhere->performCompleteDiarization(tone(160'000, 300), 16000, 5.0);
    ASSERT_TRUE(result) << userMessage(result.error());
    ASSERT_EQ(result->segments.size(), 1u);
    EXPECT_EQ(result->segments[0].startTimeSeconds(), 5.0f);
    EXPECT_EQ(result->segments[0].endTimeSeconds(), static_cast<float>(5.0 + 589 * 0.016875));
    EXPECT_EQ(result->segments[0].speakerId(), "1");

    // Two speakers in every frame: left out of both masks, so zero embeddings and no segments.
    auto overlapped = constant(4);
    const auto both = overlapped->performCompleteDiarization(tone(160'000, 300));
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->segments.empty());
    EXPECT_EQ(overlapped->speakerManager.speakerCount(), 0u);
}

TEST(ChunkedDiarizer, ModelsThatBreakTheChunkStep)
{
    TemporaryFolder folder;
    const std::vector<std::int64_t> empty{1, 0, 7};
    auto model = MLModel::load(vocalbrook::testing::writeCompiledModel(
        folder.path(), "empty.mlmodelc", vocalbrook::testing::constantSegmentationGraph(empty, 1),
        vocalbrook::testing::constantSegmentationDescription({1, -1, 7})));
    ASSERT_TRUE(model) << model.error().userMessage();
    DiarizerModels models = standIns();
    models.segmentationModel = *model;
    DiarizerManager manager;
    manager.initialize(models);
    const auto result = manager.performCompleteDiarization(std::vector<float>(16000, 0.1f));
    ASSERT_FALSE(result);
    EXPECT_EQ(userMessage(result.error()), "Processing failed: Segmentation produced no frames");
}

TEST(ChunkedDiarizer, NothingRunsWithoutModels)
{
    DiarizerManager manager;
    const std::vector<float> samples(16000, 0.1f);
    const std::string notInitialized = "Diarization system not initialized. Call initialize() first.";
    EXPECT_EQ(userMessage(manager.performCompleteDiarization(samples).error()), notInitialized);
    EXPECT_EQ(userMessage(manager.extractSpeakerEmbedding(samples).error()), notInitialized);

    manager.initialize(standIns());
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(manager.embeddingExtractor);
    EXPECT_EQ(userMessage(manager.performCompleteDiarization(samples).error()), notInitialized);

    manager.initialize(standIns());
    manager.embeddingExtractor.reset();
    EXPECT_EQ(userMessage(manager.performCompleteDiarization(samples).error()), notInitialized);
}

TEST(ChunkedDiarizer, KnownSpeakersAreSeededAndKept)
{
    auto manager = diarizer();
    const auto& recording = conversation();
    const auto voiceA = manager->extractSpeakerEmbedding(std::span(recording.samples).first(160'000));
    ASSERT_TRUE(voiceA);
    Speaker ann("7", "Ann", *voiceA, 10.0f);
    ann.isPermanent = true;
    manager->initializeKnownSpeakers({ann});
    // Skipped, since 7 is there; placing nothing, the call sets the next number back to 1.
    manager->initializeKnownSpeakers({Speaker("7", "Other", *voiceA, 1.0f)});
    const auto result = manager->performCompleteDiarization(std::span(recording.samples).first(160'000));
    ASSERT_TRUE(result);
    const auto ids = idsByVoice(*result, recording);
    EXPECT_EQ(ids.at(Voice::a), std::set<std::string>{"7"});
    EXPECT_EQ(ids.at(Voice::b), std::set<std::string>{"1"});
    EXPECT_EQ(manager->speakerManager.getSpeaker("7")->name, "Ann");
}
