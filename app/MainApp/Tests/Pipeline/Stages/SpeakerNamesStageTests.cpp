#include "StageTestFixture.h"

#include "Diarization/PinnedBrookVAD.h"
#include "Naming/SpeakerNamingRules.h"

#include <OnnxTestModels.h>

#include <random>

namespace {

// Saved voices of a workspace in memory, read by the real matcher.
class SavedVoices final : public SpeakerProfileStore {
public:
    explicit SavedVoices(const std::map<std::string, std::vector<float>>& voices)
    {
        for (const auto& [name, voice] : voices) {
            StoredSpeaker speaker;
            speaker.name = name;
            speaker.embeddings = {voice};
            m_voices.push_back(std::move(speaker));
        }
    }
    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override { return m_voices; }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>& speakers,
                                                              const SpeakerProfileWriteContext&) override
    {
        m_voices = speakers;
        return {};
    }
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext&, const Change& change) override
    {
        change(m_voices);
        return {};
    }

private:
    std::vector<StoredSpeaker> m_voices;
};

std::shared_ptr<SpeakerMatcher> knownVoices(const std::map<std::string, std::vector<float>>& voices)
{
    return std::make_shared<SpeakerMatcher>(std::make_shared<SavedVoices>(voices), SpeakerMatcher::defaultThreshold,
                                            SpeakerMatcher::defaultConfidenceMargin, VoicePseudonymizer::random());
}

// The naming session's side of resolution: it keeps what it is handed.
class HeldNaming final : public SpeakerNamingCoordinator {
public:
    std::optional<SpeakerNamingData> namingData(const QUuid& jobID) const override
    {
        const auto found = held.find(jobID);
        return found == held.end() ? std::nullopt : std::optional(found->second);
    }
    void removeNamingData(const QUuid& jobID, const std::optional<std::string>&) override { held.erase(jobID); }
    QCoro::Task<bool> hasSavedNamingData(std::string) override { co_return false; }
    void saveNamingData(const SpeakerNamingData&, const std::string& slug) override { savedSlugs.push_back(slug); }
    void holdForNaming(SpeakerNamingData data, std::map<std::string, std::string> suggested,
                       std::map<std::string, std::vector<TopCandidate>>) override
    {
        suggestions[data.jobID] = std::move(suggested);
        held[data.jobID] = std::move(data);
    }
    void recordRecognition(const std::map<std::string, std::string>&, const std::map<std::string, std::string>&,
                           const std::map<std::string, std::vector<TopCandidate>>&, const QUuid&, const std::string&,
                           std::optional<RecognitionAction> forced) override
    {
        recorded.push_back(forced);
    }

    std::map<QUuid, SpeakerNamingData> held;
    std::map<QUuid, std::map<std::string, std::string>> suggestions;
    std::vector<std::string> savedSlugs;
    std::vector<std::optional<RecognitionAction>> recorded;
};

class SpeakerNamesStageTest : public PipelineStagesTest {};

const std::vector<float> voiceA {1, 0, 0};
const std::vector<float> voiceB {0, 1, 0};
const std::vector<float> voiceC {0, 0, 1};

}  // namespace

TEST_F(SpeakerNamesStageTest, SavedVoicesNameTheSpeakersOrTheJobWaitsForNames)
{
    using Action = RecognitionAction;
    struct Case {
        std::string name;
        std::map<std::string, std::vector<float>> saved;
        bool withEmbeddings;
        bool autoSkipNaming;
        JobState expectedState;
        std::string expectedText;
        std::vector<std::optional<Action>> expectedRecorded;
        std::size_t expectedReview;
    };
    const std::vector<Case> cases {
        {"one of three known: the job waits", {{"Alice", voiceA}}, true, false, JobState::speakerNamingPending,
         "[00:00] Alice: sound of 1.0 seconds\n[00:02] B: sound of 1.5 seconds\n[00:04] C: sound of 0.5 seconds", {}, 0},
        {"everyone known: named at once and reviewed", {{"Alice", voiceA}, {"Bob", voiceB}, {"Cleo", voiceC}}, true, false,
         JobState::done,
         "[00:00] Alice: sound of 1.0 seconds\n[00:02] Bob: sound of 1.5 seconds\n[00:04] Cleo: sound of 0.5 seconds",
         {Action::autoAccepted}, 3},
        {"a known name that is a pseudonym still waits", {{"Alice", voiceA}, {"Bob", voiceB}, {"Speaker 3", voiceC}},
         true, false, JobState::speakerNamingPending,
         "[00:00] Alice: sound of 1.0 seconds\n[00:02] Bob: sound of 1.5 seconds\n[00:04] Speaker 3: sound of 0.5 seconds",
         {}, 0},
        {"a job that skips naming never waits", {{"Alice", voiceA}}, true, true, JobState::done,
         "[00:00] Alice: sound of 1.0 seconds\n[00:02] B: sound of 1.5 seconds\n[00:04] C: sound of 0.5 seconds", {}, 0},
        {"without embeddings the engine's names stay", {{"Alice", voiceA}}, false, false, JobState::done,
         "[00:00] A: sound of 1.0 seconds\n[00:02] Engine B: sound of 1.5 seconds\n[00:04] C: sound of 0.5 seconds", {}, 0},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        PipelineQueueSettings settings;
        settings.diarizeEnabled = true;
        auto diarizer = std::make_shared<ScriptedDiarizer>();
        auto answer = ScriptedDiarizer::speakers({{"A", 0.5, 1.5}, {"B", 2.0, 3.5}, {"C", 4.0, 4.5}});
        answer.autoNames = {{"B", "Engine B"}};
        if (c.withEmbeddings) {
            answer.embeddings = std::map<std::string, std::vector<float>> {{"A", voiceA}, {"B", voiceB}, {"C", voiceC}};
        }
        diarizer->answers["mix_16k.wav"] = answer;
        HeldNaming* naming = nullptr;
        auto cfg = config(settings);
        cfg.diarizationFactory = [diarizer] { return diarizer; };
        cfg.speakerMatcherFactory = [saved = c.saved](const WorkspaceID&) { return knownVoices(saved); };
        cfg.namingSessionFactory = [&naming](const SpeakerNamingSessionServices&) {
            auto session = std::make_unique<HeldNaming>();
            naming = session.get();
            return session;
        };
        PipelineQueue queue(cfg);
        ASSERT_TRUE(naming);
        auto j = job("Names " + std::to_string(index));
        j.autoSkipNaming = c.autoSkipNaming;
        j.mixPath = stored("names" + std::to_string(index), ArtifactKind::mix,
                           bursts(5, {{0.5, 1.5}, {2.0, 3.5}, {4.0, 4.5}}));
        ASSERT_TRUE(queue.enqueue(j));
        finish(queue);

        const auto done = queue.job(j.id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->state, c.expectedState);
        EXPECT_EQ(queue.results(j.id)->finalTranscript, c.expectedText);
        EXPECT_EQ(naming->held.contains(j.id), c.expectedState == JobState::speakerNamingPending);
        EXPECT_EQ(naming->savedSlugs.size(), c.expectedState == JobState::speakerNamingPending ? 1U : 0U);
        EXPECT_EQ(naming->recorded, c.expectedRecorded);
        if (c.withEmbeddings) {
            EXPECT_EQ(done->namingSlug, targetSlug(j));
            EXPECT_EQ(done->usedDiarizerMode, DiarizerMode::offline);
        }
        if (const auto held = naming->held.find(j.id); held != naming->held.end()) {
            EXPECT_EQ(held->second.mapping, naming->suggestions.at(j.id));
            EXPECT_EQ(held->second.mapping.size(), 3U);
            EXPECT_EQ(held->second.segments.size(), 3U);
            EXPECT_EQ(held->second.transcriptSegments.size(), 3U);
            EXPECT_FALSE(held->second.revision.isNull());
            // A paused job is not summarised until its speakers have names.
            EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "diarizing",
                                                                     "speakerNamingPending"}));
        }
        const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meetings->speakerReview(meeting->id).value().size(), c.expectedReview);
        // As long as its recording, also while its speakers wait for names.
        EXPECT_NEAR(meeting->durationSeconds.value_or(0), 5.0, 0.11);
    }
}

TEST(SpeakerNameResolution, ASpeakerIsRecognisedOnlyWithARealNameOfItsOwn)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> mapping;
        bool dualSource;
        bool diarizeMicTrack;
        bool tooAlike;
        bool expected;
    };
    const std::vector<Case> cases {
        {"every speaker named", {{"S1", "Alice"}, {"S2", "Bob"}}, false, true, false, true},
        {"no speakers", {}, false, true, false, false},
        {"a key for a name", {{"S1", "Alice"}, {"S2", "S2"}}, false, true, false, false},
        {"an empty name", {{"S1", ""}}, false, true, false, false},
        {"a pseudonym", {{"S1", "Unidentified speaker 4"}}, false, true, false, false},
        {"voices too alike", {{"S1", "Alice"}, {"S2", "Bob"}}, false, true, true, false},
        {"an undiarized microphone needs no name", {{"R_S1", "Alice"}, {"M_S1", "M_S1"}}, true, false, false, true},
        {"a diarized microphone does", {{"R_S1", "Alice"}, {"M_S1", "M_S1"}}, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerNamingData data;
        data.mapping = c.mapping;
        data.isDualSource = c.dualSource;
        if (c.tooAlike) {
            data.embeddings = {{"S1", {1, 0}}, {"S2", {1, 0.1F}}};
        }
        EXPECT_EQ(SpeakerNamingRules::isFullyRecognized(data, c.diarizeMicTrack), c.expected);
    }
}

TEST_F(SpeakerNamesStageTest, AKnownVoiceOnTheAppTrackIsNamedAndTheMicrophonesVoiceWaitsForAName)
{
    namespace vbt = vocalbrook::testing;
    vocalbrook::ModelHub::setOfflineMode(true);
    vbt::writeOfflineBundle(folder / "install" / "models");
    vbt::writeCompiledModel(folder / "install", "vad.mlmodelc", vbt::sileroGraph(0.01F), vbt::sileroDescription());
    fs::create_directories(folder / "scratch");
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(folder / "scratch");
    auto runtime = std::make_shared<StandInPinnedRuntime>();
    runtime->add("brook.offline.diarization", {folder / "install", "models"});
    runtime->add(std::string(PinnedBrookVAD::pinnedModelID), {folder / "install", "vad.mlmodelc"});
    const auto diarizer = [runtime]() -> std::shared_ptr<DiarizationProvider> {
        return std::make_shared<BrookDiarizer>(DiarizerMode::offline, OfflineDiarizerTuning {}, runtime);
    };

    // Voice A is the far side, on the app track. Voice B speaks into the microphone, whose track
    // starts half a second late and also hears A from the speakers through a small room, about
    // 20 dB down, over a quiet noise floor.
    const auto app = vbt::makeTwoVoiceRecording(
        folder.path(), {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
                        {vbt::Voice::a, 17.0, "please go ahead with the release schedule first, then the budget"}},
        33.0).samples;
    const auto own = vbt::makeTwoVoiceRecording(
        folder.path(), {{vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
                        {vbt::Voice::b, 25.0, "the release moves one week because testing found three problems"}},
        33.0).samples;
    const std::size_t late = rate / 2;
    std::vector<float> mic(own.size());
    std::mt19937 noise(5);
    std::uniform_real_distribution<float> floorNoise(-0.006F, 0.006F);
    std::vector<std::pair<std::size_t, float>> room {{160, 0.1F}};  // 10 ms, then a decaying tail
    for (std::size_t k = 1; k <= 24; ++k) {
        room.emplace_back(160 + 40 * k, (k % 2 ? -0.05F : 0.04F) * std::exp(-0.12F * float(k)));
    }
    for (std::size_t i = 0; i < mic.size(); ++i) {
        float leak = 0;
        for (const auto& [delay, gain] : room) {
            const std::size_t heard = i + late - delay;
            leak += heard < app.size() ? gain * app[heard] : 0.0F;
        }
        mic[i] = own[i] + leak + floorNoise(noise);
    }

    // Ann's voice was saved from an earlier meeting: what the diarizer makes of the far side.
    ASSERT_TRUE(AudioMixer::saveWAV(app, rate, folder / "earlier.wav"));
    const auto enroller = diarizer();
    auto enrolling = enroller->run(folder / "earlier.wav", SpeakerCountConstraint::automatic(), "Earlier", {});
    const auto earlier = QCoro::waitFor(std::move(enrolling));
    ASSERT_TRUE(earlier) << userMessage(earlier.error());
    ASSERT_TRUE(earlier->embeddings);
    ASSERT_EQ(earlier->embeddings->size(), 1U);

    PipelineQueueSettings settings;
    settings.diarizeEnabled = true;
    auto cfg = config(settings);
    cfg.diarizationFactory = diarizer;
    cfg.speechGate = PinnedBrookVAD::make(0.5F, runtime);
    cfg.speakerMatcherFactory = [voice = earlier->embeddings->begin()->second](const WorkspaceID&) {
        return knownVoices({{"Ann", voice}});
    };
    HeldNaming* naming = nullptr;
    cfg.namingSessionFactory = [&naming](const SpeakerNamingSessionServices&) {
        auto session = std::make_unique<HeldNaming>();
        naming = session.get();
        return session;
    };
    stages = std::make_unique<PipelineStages>(PipelineStagesConfig {folder / "work", keys, "9.9", MicLeakConfiguration {}, {}});
    cfg.runner = stages.get();
    PipelineQueue queue(cfg);
    auto j = job("Weekly");
    j.appPath = stored("weekly", ArtifactKind::app, app);
    j.micPath = stored("weekly", ArtifactKind::mic, mic);
    j.micDelay = 0.5;
    const meetingstest::LogCapture log("com.tallyhollow.PipelineQueue");
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    vocalbrook::ModelHub::setOfflineMode(false);

    // The leak was found at the recorded delay less the room's 10 ms, and cleaned away: no line of
    // A's words comes from the microphone.
    const auto lines = log.lines();
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) {
                  return line.find("mic_leak_suppression skipped=no delay=+490.00ms prior=+500.00ms") != std::string::npos;
              }),
              1)
        << testing::PrintToString(lines);
    const auto paused = queue.job(j.id);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, JobState::speakerNamingPending);
    EXPECT_TRUE(paused->warnings.empty());
    EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "diarizing", "speakerNamingPending"}));

    // A is recognised by the saved voice; B, on the microphone, is left for the person to name.
    ASSERT_TRUE(naming);
    ASSERT_TRUE(naming->held.contains(j.id));
    const auto mapping = naming->held.at(j.id).mapping;
    ASSERT_EQ(mapping.size(), 2U);
    EXPECT_EQ(mapping.at("R_S1"), "Ann");
    EXPECT_EQ(mapping.at("M_S1"), "M_S1");
    EXPECT_EQ(naming->savedSlugs, std::vector<std::string> {targetSlug(j)});
    std::vector<std::string> turns;
    for (const auto& line : QString::fromStdString(queue.results(j.id)->finalTranscript.value_or("")).split('\n')) {
        turns.push_back(line.section(": ", 0, 0).toStdString());
    }
    EXPECT_EQ(turns, (std::vector<std::string> {"[00:01] Ann", "[00:09] M_S1", "[00:17] Ann", "[00:25] M_S1"}));

    // The meeting is already written with both speakers, its length, its diarization and the
    // sealed working copies.
    const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(meeting);
    EXPECT_GT(meeting->durationSeconds.value_or(0), 25.0);
    std::set<std::string> speakers;
    const auto written = meetings->turns(meeting->id).value();
    for (const auto& turn : written) {
        speakers.insert(turn.speaker);
    }
    EXPECT_EQ(speakers, (std::set<std::string> {"Ann", "M_S1"}));
    EXPECT_FALSE(meetings->diarizationSegments(meeting->id).value().empty());
    const auto artifacts = meetings->artifacts(meeting->id).value();
    for (const auto kind : {ArtifactKind::app16k, ArtifactKind::mic16k, ArtifactKind::mix16k}) {
        const auto copy = std::ranges::find(artifacts, kind, &ArtifactRow::kind);
        ASSERT_NE(copy, artifacts.end()) << toString(kind);
        EXPECT_TRUE(RecordingStore(folder / "store", keys).readableCopy(folder / "store" / copy->relPath)) << toString(kind);
    }
    EXPECT_TRUE(workFolders().empty());
}
