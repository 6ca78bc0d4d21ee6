#include "Diarization/BrookDiarizer.h"
#include "Diarization/DiarizationProcess.h"
#include "StandInPinnedRuntime.h"
#include "TemporaryFolder.h"

#include "../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include "../../../../Vocalbrook/Tests/Diarizer/Support/OfflineStandIns.h"

#include <OnnxTestModels.h>
#include <TestFixtures.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* offlineID = "brook.offline.diarization";
const CancellationToken brookRunGoesOn;  // never cancelled

// Forwards to the real processor and records the counts it is prepared for.
class RecordingProcessor final : public OfflineDiarizationProcessing {
public:
    RecordingProcessor(OfflineDiarizerTuning tuning, std::shared_ptr<PinnedModelRuntime> runtime)
        : m_real(tuning, std::move(runtime))
    {
    }
    QCoro::Task<DiarizerOutcome<void>> prepare(std::optional<int> numSpeakers) override
    {
        prepared.push_back(numSpeakers);
        auto preparing = m_real.prepare(numSpeakers);
        auto outcome = co_await std::move(preparing);
        co_return outcome;
    }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> process(std::filesystem::path audioPath,
                                                             CancellationToken cancel) override
    {
        auto processing = m_real.process(std::move(audioPath), cancel);
        auto outcome = co_await std::move(processing);
        co_return outcome;
    }
    const BrookOfflineProcessor& real() const { return m_real; }
    std::vector<std::optional<int>> prepared;

private:
    BrookOfflineProcessor m_real;
};

std::string describe(const DiarizerFailure& failure) { return userMessage(failure); }

std::set<std::string> keysOf(const std::map<std::string, double>& map)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : map) keys.insert(key);
    return keys;
}

void expectNoPhantom(const DiarizationResult& result)
{
    if (result.embeddings) {
        for (const auto& [key, vector] : *result.embeddings) EXPECT_TRUE(result.speakingTimes.contains(key)) << key;
    }
    for (const auto& chunk : result.chunkEmbeddings) EXPECT_TRUE(result.speakingTimes.contains(chunk.speaker)) << chunk.speaker;
}

// The offline stand-in bundle behind a stand-in installer, and espeak-ng recordings as WAV files.
class OfflineDiarizerService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TemporaryFolder>();
        vocalbrook::ModelHub::setOfflineMode(true);
        vbt::writeOfflineBundle(s_folder->path() / "install" / "models");
        // The process-wide folder cannot be made: converted samples must go beside the recording,
        // in its caller's own folder.
        std::ofstream(s_folder->path() / "blocked") << "a file, not a folder";
        vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(s_folder->path() / "blocked" / "scratch");
        s_twoVoices = wav("two-voices", {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
                                         {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
                                         {vbt::Voice::a, 17.0, "please go ahead with the release schedule first, then the budget"},
                                         {vbt::Voice::b, 25.0, "the release moves one week because testing found three problems"}},
                          33.0);
    }
    static void TearDownTestSuite()
    {
        vocalbrook::ModelHub::setOfflineMode(false);
        s_folder.reset();
    }

    static fs::path wav(const std::string& name, const std::vector<vbt::Turn>& turns, double duration)
    {
        const auto recording = vbt::makeTwoVoiceRecording(s_folder->path(), turns, duration);
        const fs::path raw = s_folder->path() / (name + ".f32");
        const fs::path file = s_folder->path() / (name + ".wav");
        vbt::writeFloats(raw, recording.samples);
        EXPECT_EQ(vbt::runCommand({"sox", "-t", "f32", "-r", "16000", "-c", "1", raw.string(), file.string()}).exitCode, 0);
        return file;
    }

    std::shared_ptr<StandInPinnedRuntime> runtime(std::optional<std::string> runtimePath = "models")
    {
        auto made = std::make_shared<StandInPinnedRuntime>();
        made->add(offlineID, {s_folder->path() / "install", std::move(runtimePath)});
        return made;
    }

    static OfflineDiarizerTuning tuning(bool refine)
    {
        OfflineDiarizerTuning made;
        made.autoRefineEnabled = refine;
        return made;
    }

    static inline std::unique_ptr<TemporaryFolder> s_folder;
    static inline fs::path s_twoVoices;
};

TEST_F(OfflineDiarizerService, TwoVoicesGiveTwoSpeakersWithWindowEmbeddings)
{
    auto installer = runtime();
    BrookDiarizer diarizer(DiarizerMode::offline, tuning(false), installer);
    const auto result = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::automatic(), "Weekly", brookRunGoesOn));
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(keysOf(result->speakingTimes), (std::set<std::string>{"S1", "S2"}));
    ASSERT_FALSE(result->chunkEmbeddings.empty());
    for (const auto& chunk : result->chunkEmbeddings) {
        EXPECT_EQ(chunk.sourceTrack, TranscriptSourceTrack::single);
        EXPECT_EQ(chunk.embedding256.size(), 256u);
    }
    ASSERT_TRUE(result->embeddings);
    expectNoPhantom(*result);
    EXPECT_TRUE(std::is_sorted(result->segments.begin(), result->segments.end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));

    const auto again = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::automatic(), "Weekly", brookRunGoesOn));
    ASSERT_TRUE(again);
    EXPECT_EQ(installer->installs(), 1) << "the same count reuses the configured engine";
    for (const auto& entry : fs::directory_iterator(s_folder->path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("vocalbrook-streaming-")) << "left " << entry.path();
    }
}

TEST_F(OfflineDiarizerService, ExactCountThatClusteringMissesIsAMismatch)
{
    auto installer = runtime();
    BrookDiarizer diarizer(DiarizerMode::offline, tuning(true), installer);
    // One window holding both voices: two voice embeddings, so no clustering can find three.
    const auto brief = wav("brief", {{vbt::Voice::a, 0.5, "good morning everyone, shall we begin"},
                                     {vbt::Voice::b, 4.5, "yes, I have two updates today"}},
                           9.0);
    const auto result = QCoro::waitFor(diarizer.run(brief, SpeakerCountConstraint::exactTotal(3), "Weekly", brookRunGoesOn));
    ASSERT_FALSE(result);
    EXPECT_EQ(describe(result.error()), "Couldn't find exactly 3 speakers. Found 2. Try again or use Automatic.");

    const auto invalid = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::exactTotal(0), "Weekly", brookRunGoesOn));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(std::get<DiarizationError>(invalid.error()), DiarizationError::invalidSpeakerCount(0));
}

TEST_F(OfflineDiarizerService, RefinementForcesFiveAndMergesBackToTwoOnOneModelLoad)
{
    auto installer = runtime();
    auto processor = std::make_unique<RecordingProcessor>(tuning(true), installer);
    auto* recorded = processor.get();
    BrookDiarizer diarizer(DiarizerMode::offline, tuning(true), installer, std::move(processor));
    const auto result = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::automatic(), "Weekly", brookRunGoesOn));
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(recorded->prepared, (std::vector<std::optional<int>>{std::nullopt, 5}));
    EXPECT_EQ(result->speakerCount(), 2u);
    EXPECT_EQ(result->requestedSpeakerCount, SpeakerCountConstraint::automatic());
    expectNoPhantom(*result);
    EXPECT_EQ(recorded->real().modelLoads(), 1) << "the forced pass reuses the loaded models";
    EXPECT_EQ(installer->installs(), 1);
    EXPECT_EQ(recorded->real().engineConfig()->clustering.numSpeakers, 5);
}

TEST_F(OfflineDiarizerService, MissingRuntimePathFailsAndLeavesTheEngineUnprepared)
{
    BrookOfflineProcessor processor(OfflineDiarizerTuning{}, runtime(std::nullopt));
    const auto prepared = QCoro::waitFor(processor.prepare(std::nullopt));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(std::get<PinnedModelStoreError>(prepared.error()),
              PinnedModelStoreError::invalidInstallation("offline diarization runtime path is missing"));
    const auto processed = QCoro::waitFor(processor.process(s_twoVoices, brookRunGoesOn));
    ASSERT_FALSE(processed);
    EXPECT_EQ(describe(processed.error()), "Couldn't get speakers ready. Try again.");

    auto unavailable = std::make_shared<StandInPinnedRuntime>();
    BrookDiarizer diarizer(DiarizerMode::offline, {}, unavailable);
    const auto failed = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::automatic(), "", brookRunGoesOn));
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<PinnedModelStoreError>(failed.error()).kind, PinnedModelStoreError::Kind::modelUnavailable);
}

TEST_F(OfflineDiarizerService, ACancelledTokenReachesTheEngineAndEndsInACancellation)
{
    CancellationToken stop;
    stop.cancel();
    // Straight to the processor, past the diarizer's own check: the engine itself sees the token.
    BrookOfflineProcessor processor(tuning(false), runtime());
    ASSERT_TRUE(QCoro::waitFor(processor.prepare(std::nullopt)));
    const auto processed = QCoro::waitFor(processor.process(s_twoVoices, stop));
    ASSERT_FALSE(processed);
    EXPECT_TRUE(isCancellation(processed.error())) << describe(processed.error());

    BrookDiarizer diarizer(DiarizerMode::offline, tuning(true), runtime());
    const auto run = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::automatic(), "", stop));
    ASSERT_FALSE(run);
    EXPECT_TRUE(isCancellation(run.error()));
    EXPECT_FALSE(isCancellation(DiarizerFailure{DiarizationEngineError{"The operation was cancelled."}}))
        << "only the service's own case counts";
}

TEST_F(OfflineDiarizerService, TrackPairMergesWithPrefixesShiftedAndCollapsed)
{
    // Voice A on the other applications' track; voice B on the microphone, recorded 0.5 s late.
    const auto appFile = wav("app", {{vbt::Voice::a, 1.0, "good morning everyone, the release is ready for testing now"},
                                     {vbt::Voice::a, 9.0, "please send the notes to the whole team after the call"}},
                             16.0);
    const auto micFile = wav("mic", {{vbt::Voice::b, 5.5, "thanks, I will look at the open problems this afternoon"}}, 16.0);
    auto installer = runtime();
    BrookDiarizer appDiarizer(DiarizerMode::offline, tuning(true), installer);
    BrookDiarizer micDiarizer(DiarizerMode::offline, tuning(true), installer);
    const auto app = QCoro::waitFor(appDiarizer.run(appFile, SpeakerCountConstraint::automatic(), "", brookRunGoesOn));
    const auto mic = QCoro::waitFor(micDiarizer.run(micFile, SpeakerCountConstraint::automatic(), "", brookRunGoesOn));
    ASSERT_TRUE(app && mic);
    ASSERT_FALSE(mic->segments.empty());

    const auto shifted = DiarizationProcess::shiftSegments(*mic, -0.5);
    EXPECT_NEAR(shifted.segments.front().start, mic->segments.front().start - 0.5, 1e-9);
    const auto collapsed = DiarizationProcess::collapseToSingleSpeaker(shifted);
    EXPECT_EQ(collapsed.speakerCount(), 1u);
    const auto merged = DiarizationProcess::mergeDualTrackDiarization(*app, collapsed);
    for (const auto& segment : merged.segments)
        EXPECT_TRUE(segment.speaker.starts_with("R_") || segment.speaker.starts_with("M_")) << segment.speaker;
    std::set<std::string> micKeys;
    for (const auto& [key, seconds] : merged.speakingTimes) {
        if (key.starts_with("M_")) micKeys.insert(key);
    }
    EXPECT_EQ(micKeys.size(), 1u);
    for (const auto& chunk : merged.chunkEmbeddings)
        EXPECT_EQ(chunk.sourceTrack, chunk.speaker.starts_with("R_") ? TranscriptSourceTrack::app : TranscriptSourceTrack::mic);
    // The microphone speech (5.5 s in its file) lies near 5.0 s on the shared time line.
    const auto firstMic = std::find_if(merged.segments.begin(), merged.segments.end(),
                                       [](const auto& segment) { return segment.speaker.starts_with("M_"); });
    ASSERT_NE(firstMic, merged.segments.end());
    EXPECT_NEAR(firstMic->start, 5.0, 0.6);
    expectNoPhantom(merged);
}

// Drives the refinement pass with scripted clusterings.
class ScriptedProcessor final : public OfflineDiarizationProcessing {
public:
    std::map<std::optional<int>, DiarizerOutcome<DiarizationResult>> results;
    std::vector<std::optional<int>> prepared;
    std::optional<int> current;

    QCoro::Task<DiarizerOutcome<void>> prepare(std::optional<int> numSpeakers) override
    {
        prepared.push_back(numSpeakers);
        current = numSpeakers;
        co_return DiarizerOutcome<void>{};
    }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> process(std::filesystem::path, CancellationToken) override
    {
        co_return results.at(current);
    }
};

DiarizationResult speakers(int count)
{
    std::vector<DiarizationResult::Segment> segments;
    for (int i = 0; i < count; ++i)
        segments.push_back({double(i), double(i) + 1.0, "S" + std::to_string(i + 1)});
    return BrookDiarizer::buildResult(std::move(segments), std::nullopt);
}

TEST(RefinementPass, OnlyBetweenTwoAndSevenSpeakersAndNaturalResultOnFailure)
{
    struct Case {
        int natural;
        std::optional<int> forced;
    };
    for (const auto& c : {Case{1, std::nullopt}, Case{8, std::nullopt}, Case{2, 5}, Case{6, 8}}) {
        SCOPED_TRACE(c.natural);
        auto processor = std::make_unique<ScriptedProcessor>();
        auto* scripted = processor.get();
        scripted->results.emplace(std::nullopt, speakers(c.natural));
        if (c.forced) scripted->results.emplace(c.forced, speakers(*c.forced));
        BrookDiarizer diarizer(DiarizerMode::offline, {}, nullptr, std::move(processor));
        const auto result = QCoro::waitFor(diarizer.run("unused.wav", SpeakerCountConstraint::automatic(), "", brookRunGoesOn));
        ASSERT_TRUE(result);
        std::vector<std::optional<int>> expected{std::nullopt};
        if (c.forced) expected.push_back(c.forced);
        EXPECT_EQ(scripted->prepared, expected);
        // No window embeddings: nothing merges, so the forced clustering stands.
        EXPECT_EQ(static_cast<int>(result->speakerCount()), c.forced.value_or(c.natural));
    }

    auto processor = std::make_unique<ScriptedProcessor>();
    processor->results.emplace(std::nullopt, speakers(3));
    processor->results.emplace(6, std::unexpected(DiarizerFailure{DiarizationEngineError{"no speech detected"}}));
    BrookDiarizer diarizer(DiarizerMode::offline, {}, nullptr, std::move(processor));
    const auto result = QCoro::waitFor(diarizer.run("unused.wav", SpeakerCountConstraint::automatic(), "", brookRunGoesOn));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, speakers(3)) << "the natural clustering stands";
}

// The fast engine behind its interface: a scripted timeline over a real recording.
class ScriptedSortformer final : public SortformerEngine {
public:
    explicit ScriptedSortformer(DiarizerTimeline timeline) : m_timeline(std::move(timeline)) {}
    std::expected<DiarizerTimeline, std::string> processComplete(const std::filesystem::path&, std::stop_token) override
    {
        return m_timeline;
    }

private:
    DiarizerTimeline m_timeline;
};

TEST_F(OfflineDiarizerService, FastModeLabelsSlotsAndKeysEmbeddingsLikeTheirSegments)
{
    vbt::writeStandInModels(s_folder->path() / "core");
    // 33 s at 0.08 s a frame: slot 0 (unnamed) speaks voice A's turns, slot 2 (named) voice B's.
    DiarizerTimeline timeline;
    const int frames = 412;
    timeline.finalizedPredictions.assign(std::size_t(frames) * 4, 0.0f);
    const auto speak = [&](int slot, double from, double to) {
        for (int f = int(from / 0.08); f < int(to / 0.08) && f < frames; ++f) timeline.finalizedPredictions[std::size_t(f) * 4 + slot] = 0.9f;
        timeline.speakers[slot].finalizedSegments.push_back({int(from / 0.08), int(to / 0.08), 0.08f});
    };
    speak(0, 1.0, 8.0);
    speak(2, 9.0, 16.0);
    speak(0, 17.0, 24.0);
    speak(2, 25.0, 32.0);
    timeline.speakers[2].name = "Speaker 7";
    timeline.speakers[0].finalizedSegments.push_back({10, 20, 0.08f});

    SortformerServices services;
    services.loadEngine = [timeline]() -> std::expected<std::shared_ptr<SortformerEngine>, std::string> {
        return std::make_shared<ScriptedSortformer>(timeline);
    };
    const fs::path core = s_folder->path() / "core";
    services.loadEmbeddingModels = [core]() -> std::expected<vocalbrook::DiarizerModels, std::string> {
        auto models = vocalbrook::DiarizerModels::load(core / "pyannote_segmentation.mlmodelc", core / "wespeaker_v2.mlmodelc");
        if (!models) return std::unexpected(vocalbrook::userMessage(models.error()));
        return std::move(*models);
    };
    BrookDiarizer diarizer(DiarizerMode::sortformer, {}, nullptr, nullptr, services);
    const auto exact = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::exactTotal(3), "", brookRunGoesOn));
    ASSERT_FALSE(exact);
    EXPECT_EQ(std::get<DiarizationError>(exact.error()).kind, DiarizationError::Kind::exactCountUnsupported);

    const auto result = QCoro::waitFor(diarizer.run(s_twoVoices, SpeakerCountConstraint::automatic(), "", brookRunGoesOn));
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(keysOf(result->speakingTimes), (std::set<std::string>{"SPEAKER_0", "SPEAKER_7"}));
    const auto unnamed = std::find_if(result->segments.begin(), result->segments.end(),
                                      [](const auto& segment) { return segment.start < 1.0; });
    ASSERT_NE(unnamed, result->segments.end());
    EXPECT_EQ(unnamed->start, static_cast<double>(10.0f * 0.08f));
    EXPECT_EQ(unnamed->end, static_cast<double>(20.0f * 0.08f));
    ASSERT_TRUE(result->embeddings);
    std::set<std::string> embedded;
    for (const auto& [key, vector] : *result->embeddings) embedded.insert(key);
    EXPECT_EQ(embedded, keysOf(result->speakingTimes))
        << "a named slot's embedding carries its name, as its segments do";
    for (const auto& [key, vector] : *result->embeddings) {
        double norm = 0.0;
        for (const float v : vector) norm += double(v) * v;
        EXPECT_NEAR(norm, 1.0, 1e-4) << key;
    }
}

}  // namespace
