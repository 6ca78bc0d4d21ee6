#include "StageTestFixture.h"

#include "Naming/SpeakerNamingRules.h"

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
