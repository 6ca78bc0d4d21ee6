#include <Vocalbrook/Diarizer/DiarizationDER.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerManager.h>

#include "../Support/DiarizerStandIns.h"
#include "../Support/OfflineStandIns.h"

#include <OnnxTestModels.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <set>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

namespace {

// Two voices over 36 s, one stretch where both talk: loaded once for the suite.
class OfflineDiarizer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<vbt::TemporaryFolder>();
        ModelHub::setOfflineMode(true);
        vbt::writeOfflineBundle(s_folder->path() / "models");
        auto models = OfflineDiarizerModels::load(s_folder->path() / "models");
        ASSERT_TRUE(models) << userMessage(models.error());
        s_models = std::make_unique<OfflineDiarizerModels>(std::move(*models));
        s_recording = std::make_unique<vbt::TwoVoiceRecording>(vbt::makeTwoVoiceRecording(
            s_folder->path(),
            {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
             {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
             {vbt::Voice::a, 17.0, "please go ahead with the release schedule first, then the budget"},
             {vbt::Voice::b, 25.0, "the release moves one week because testing found three problems"},
             {vbt::Voice::a, 30.0, "that is fine with me"}},
            36.0));
        fs::create_directories(s_folder->path() / "scratch");
        AudioSourceFactory::setDefaultTemporaryDirectory(s_folder->path() / "scratch");
    }
    static void TearDownTestSuite()
    {
        ModelHub::setOfflineMode(false);
        s_models.reset();
        s_recording.reset();
        s_folder.reset();
    }
    static OfflineDiarizerManager manager(OfflineDiarizerConfig config)
    {
        OfflineDiarizerManager made(std::move(config));
        made.initialize(*s_models);
        return made;
    }
    static fs::path wavFile()
    {
        const fs::path raw = s_folder->path() / "recording.f32";
        const fs::path wav = s_folder->path() / "recording.wav";
        if (!fs::exists(wav)) {
            vbt::writeFloats(raw, s_recording->samples);
            EXPECT_EQ(vbt::runCommand({"sox", "-t", "f32", "-r", "16000", "-c", "1", raw.string(), wav.string()}).exitCode, 0);
        }
        return wav;
    }
    static std::vector<DERSpeakerSegment> reference()
    {
        std::vector<DERSpeakerSegment> segments;
        for (const auto& [voice, span] : s_recording->speech)
            segments.push_back({voice == vbt::Voice::a ? "A" : "B", span.first, span.second});
        return segments;
    }
    static inline std::unique_ptr<vbt::TemporaryFolder> s_folder;
    static inline std::unique_ptr<OfflineDiarizerModels> s_models;
    static inline std::unique_ptr<vbt::TwoVoiceRecording> s_recording;
};

std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result)
{
    std::vector<DERSpeakerSegment> segments;
    for (const auto& s : result.segments) segments.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    return segments;
}

}  // namespace

TEST_F(OfflineDiarizer, FindsBothVoicesFromAFile)
{
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    auto diarizer = manager(config);
    std::vector<std::int64_t> progress;
    const auto result = diarizer.process(wavFile(), [&](std::int64_t done, std::int64_t) { progress.push_back(done); });
    ASSERT_TRUE(result) << userMessage(result.error());
    std::set<std::string> speakers;
    for (const auto& s : result->segments) speakers.insert(s.speakerId());
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    const auto der = DiarizationDER::compute(reference(), hypothesis(*result), 0.01, 0.25);
    EXPECT_LE(der.der, 0.15) << "miss " << der.miss << " false alarm " << der.falseAlarm << " confusion " << der.confusion;
    ASSERT_TRUE(result->chunkEmbeddings);
    EXPECT_FALSE(result->chunkEmbeddings->empty());
    for (const auto& chunk : *result->chunkEmbeddings) EXPECT_TRUE(speakers.contains(chunk.speakerId())) << chunk.speakerId();
    ASSERT_TRUE(result->speakerDatabase);
    EXPECT_EQ(result->speakerDatabase->size(), 2u);
    EXPECT_GT(result->timings->audioLoadingSeconds(), 0.0);
    EXPECT_EQ(progress.size(), 18u);  // 36 s in 2 s steps, one call per window in order
    EXPECT_EQ(progress.front(), 1);
    EXPECT_TRUE(fs::is_empty(s_folder->path() / "scratch"));  // the temporary sample file is gone
}

TEST_F(OfflineDiarizer, ExactSpeakerCountReclustersWithKMeans)
{
    vbt::ScopedLogCapture logs;
    auto diarizer = manager(OfflineDiarizerConfig{}.withSpeakers(3));
    const auto result = diarizer.process(s_recording->samples);
    ASSERT_TRUE(result) << userMessage(result.error());
    EXPECT_TRUE(logs.sink().contains("OfflineVBx", "Speaker count 2 outside bounds [3, 3]; re-clustering to 3"));
    EXPECT_EQ(result->timings->audioLoadingSeconds(), 0.0);
    std::set<std::string> speakers;
    for (const auto& s : result->segments) speakers.insert(s.speakerId());
    EXPECT_LE(speakers.size(), 3u);
    EXPECT_GE(speakers.size(), 2u);
}

// Cut in the middle of the last turn: the final windows run past the end into padding, and
// the turn must still end with the recording.
TEST_F(OfflineDiarizer, NoSegmentEndsAfterTheAudio)
{
    const std::size_t kept = std::size_t(30.7 * 16000);
    ASSERT_LT(kept, s_recording->samples.size());
    const std::vector<float> cut(s_recording->samples.begin(), s_recording->samples.begin() + std::ptrdiff_t(kept));
    OfflineDiarizerConfig config;
    config.setMinSegmentDuration(0.0);
    auto diarizer = manager(config);
    const auto result = diarizer.process(cut);
    ASSERT_TRUE(result) << userMessage(result.error());
    ASSERT_FALSE(result->segments.empty());
    float last = 0.0f;
    for (const auto& s : result->segments) last = std::max(last, s.endTimeSeconds());
    EXPECT_LE(last, 30.7f);
    EXPECT_GT(last, 30.0f) << "the last turn is still there";
}

TEST_F(OfflineDiarizer, FailuresAndCancellation)
{
    auto diarizer = manager(OfflineDiarizerConfig{});
    const fs::path garbage = s_folder->path() / "garbage.wav";
    std::ofstream(garbage) << "this is not audio at all";
    const auto undecodable = diarizer.process(garbage);
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(std::holds_alternative<AudioSourceError>(undecodable.error()));
    EXPECT_TRUE(fs::is_empty(s_folder->path() / "scratch"));

    // Cancelled while the third window is delivered: both workers stop and the cancellation comes back.
    std::stop_source stop;
    const auto cancelled = diarizer.process(
        std::make_shared<ArrayAudioSampleSource>(s_recording->samples), 0.0,
        [&](std::int64_t done, std::int64_t) {
            if (done == 3) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(std::holds_alternative<CancellationError>(cancelled.error())) << userMessage(cancelled.error());

    OfflineDiarizerConfig invalid;
    invalid.setEmbeddingBatchSize(33);
    auto refused = manager(invalid).process(s_recording->samples);
    EXPECT_EQ(userMessage(refused.error()), "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits");

    OfflineDiarizerManager empty(OfflineDiarizerConfig{});
    EXPECT_EQ(userMessage(empty.cluster(PreparedDiarization{}).error()), "Model not loaded: offline-diarizer");
    EXPECT_EQ(userMessage(diarizer.cluster(PreparedDiarization{}).error()), "No speech detected in audio");
}

TEST(OfflineDiarizerExport, CompactDocumentAndChunkEmbeddingsOfRealSpeakers)
{
    TimedEmbedding first{0, 1, 2, 9, {}, 0.5, 1.25, {0.1f, -2.0f}, {0.30000000000000004, 1.0}};
    TimedEmbedding second{1, 0, 0, 3, {}, 2.0, 3.0, {1.0f, 1.0f}, {0.5, 0.25}};
    const auto document = OfflineDiarizerManager::exportDocument({first, second}, {0, -2});
    ASSERT_TRUE(document);
    EXPECT_EQ(*document,
              R"([{"chunkIndex":0,"speakerIndex":1,"startFrame":2,"endFrame":9,"startTime":0.5,"endTime":1.25,)"
              R"("embedding256":[0.1,-2],"rho128":[0.30000000000000004,1],"cluster":0},)"
              R"({"chunkIndex":1,"speakerIndex":0,"startFrame":0,"endFrame":3,"startTime":2,"endTime":3,)"
              R"("embedding256":[1,1],"rho128":[0.5,0.25],"cluster":-2}])");
    EXPECT_EQ(nlohmann::json::parse(*document).size(), 2u);
    EXPECT_TRUE(OfflineDiarizerManager::exportDocument({first}, {})->ends_with(R"("cluster":-1}])"));  // no assignment: -1
    second.rho128[1] = std::nan("");
    EXPECT_FALSE(OfflineDiarizerManager::exportDocument({first, second}, {0, 1}));
    EXPECT_EQ(*OfflineDiarizerManager::exportDocument({}, {}), "[]");

    const AppLogger logger("OfflineDiarizer");
    const auto chunks = OfflineDiarizerManager::buildPublicChunkEmbeddings({first, second}, {1, -2}, 2, logger);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].speakerId(), "S2");
    EXPECT_EQ(OfflineDiarizerManager::buildPublicChunkEmbeddings({first, second}, {1, 5}, 2, logger).size(), 1u);
    vbt::ScopedLogCapture logs;
    EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings({first, second}, {1}, 2, logger).empty());
    EXPECT_TRUE(logs.sink().contains(
        "OfflineDiarizer", "buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count (1); chunkEmbeddings will be empty"));
}

TEST_F(OfflineDiarizer, PrepareModelsLoadsOnceAndRetriesOnceAfterAPurge)
{
    const fs::path bundle = s_folder->path() / "prepared";
    vbt::writeOfflineBundle(bundle);
    OfflineDiarizerManager diarizer(OfflineDiarizerConfig{});
    vbt::ScopedLogCapture logs;
    ASSERT_TRUE(diarizer.prepareModels(bundle));
    EXPECT_TRUE(diarizer.hasModels());
    EXPECT_TRUE(logs.sink().contains("OfflineDiarizer", "Offline diarizer models loaded from " + bundle.string()));
    EXPECT_TRUE(diarizer.prepareModels(fs::path("/nonexistent")));  // already prepared: nothing is touched
    EXPECT_TRUE(logs.sink().contains("OfflineDiarizer", "Offline diarizer models already prepared; skipping load"));

    // A forced reload purges the repository folder; downloads are refused, so both loads fail and
    // the bundle already installed stays.
    const auto forced = diarizer.prepareModels(bundle, std::nullopt, true);
    ASSERT_FALSE(forced);
    EXPECT_TRUE(std::holds_alternative<DownloadError>(forced.error()));
    EXPECT_FALSE(fs::exists(bundle / "speaker-diarization"));
    EXPECT_TRUE(diarizer.hasModels());
    EXPECT_TRUE(logs.sink().contains("OfflineDiarizer", "Attempting fallback download and compilation"));
}

TEST(OfflineDiarizerThreeVoices, FindsThreeSpeakers)
{
    vbt::TemporaryFolder folder;
    ModelHub::setOfflineMode(true);
    vbt::writeOfflineBundle(folder / "models", true);
    auto models = OfflineDiarizerModels::load(folder / "models");
    ModelHub::setOfflineMode(false);
    ASSERT_TRUE(models) << userMessage(models.error());
    auto recording = vbt::makeTwoVoiceRecording(
        folder.path(),
        {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
         {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
         {vbt::Voice::a, 27.0, "please go ahead with the release schedule first, then the budget"}},
        36.0);
    const auto middle = vbt::speakMiddleVoice(folder.path(), "I would like to add one point about the hiring plan for next quarter");
    std::vector<DERSpeakerSegment> reference;
    for (const auto& [voice, span] : recording.speech)
        reference.push_back({voice == vbt::Voice::a ? "A" : "B", span.first, span.second});
    const std::size_t offset = 17 * 16000;
    for (std::size_t i = 0; i < middle.size() && offset + i < recording.samples.size(); ++i) recording.samples[offset + i] += 4.0f * middle[i];  // the narrow band keeps little of the energy
    reference.push_back({"C", 17.0, 17.0 + static_cast<double>(middle.size()) / 16000});

    OfflineDiarizerManager diarizer(OfflineDiarizerConfig{});
    diarizer.initialize(std::move(*models));
    const auto result = diarizer.process(recording.samples);
    ASSERT_TRUE(result) << userMessage(result.error());
    std::set<std::string> speakers;
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& s : result->segments) {
        speakers.insert(s.speakerId());
        hypothesis.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    }
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2", "S3"}));
    const auto der = DiarizationDER::compute(reference, hypothesis, 0.01, 0.25);
    EXPECT_LE(der.der, 0.15) << "miss " << der.miss << " false alarm " << der.falseAlarm << " confusion " << der.confusion;
}
