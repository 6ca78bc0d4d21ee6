#pragma once

// The naming session on real databases: a real queue and its stages with the scripted diarizer
// and recogniser, a real voice store and recognition log over the encrypted meetings database.

#include "../Pipeline/Stages/StageTestFixture.h"
#include "../Meetings/Database/MeetingsTestSupport.h"

#include "Meetings/People/RecognitionEvents.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/SpeakerSnippetRequestCoordinator.h"

namespace {

const std::vector<float> annVoice {1, 0, 0};
const std::vector<float> boVoice {0, 1, 0};

class NamingSessionTest : public PipelineStagesTest {
protected:
    void SetUp() override
    {
        PipelineStagesTest::SetUp();
        statsLog = std::make_shared<RecognitionStatsLog>(meetings);
    }

    PipelineQueueConfig namingConfig(PipelineQueueSettings settings = {})
    {
        settings.diarizeEnabled = true;
        auto c = config(settings);
        if (base) {
            c.logDir = *base / "logs";
            c.outputDir = *base / "store";
            c.terminalJobStore = std::make_shared<TerminalJobStore>(ops, meetings, 50);
        }
        c.diarizationFactory = [this] { return diarizer; };
        c.protocolGeneratorFactory = [this](std::optional<std::string>) { return generator; };
        c.speakerMatcherFactory = [this](const WorkspaceID& workspace) {
            return std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(meetings, workspace),
                                                    0.4F, 0.1F, VoicePseudonymizer::random());
        };
        c.namingSessionFactory = [this](const SpeakerNamingSessionServices& services) {
            SpeakerNamingSession::Extras extras;
            extras.statsLog = statsLog;
            extras.render = [](const DiarizationRun& run, const std::vector<TimestampedSegment>& segments, bool dual,
                               const std::map<std::string, std::string>& names) {
                return SpeakerLabelling::renderLabeledTranscript(run, segments, dual, names, "", true);
            };
            extras.clock = [this] { return clock; };
            extras.keyProvider = keys;
            extras.diarizeTwoTracks = PipelineStages::twoTrackDiarization(static_cast<PipelineQueue*>(services.delegate));
            auto session = std::make_unique<SpeakerNamingSession>(static_cast<PipelineQueue*>(services.delegate), services,
                                                                  std::move(extras));
            current = session.get();
            return session;
        };
        return c;
    }

    // A two-voice recording whose first speaker sounds like `first`.
    PipelineJob twoVoices(const std::string& title, const std::vector<float>& first)
    {
        auto answer = ScriptedDiarizer::speakers({{"A", 0.5, 2.5}, {"B", 3.0, 4.5}});
        answer.embeddings = std::map<std::string, std::vector<float>> {{"A", first}, {"B", {0, 0, 1}}};
        auto j = job(title);
        j.mixPath = storedHere(title, ArtifactKind::mix, bursts(5, {{0.5, 2.5}, {3.0, 4.5}}));
        diarizer->answers["mix_16k.wav"] = answer;
        return j;
    }

    // A sealed recording in this test's store.
    fs::path storedHere(const std::string& name, ArtifactKind kind, const std::vector<float>& samples)
    {
        if (!base) {
            return stored(name, kind, samples);
        }
        const auto plain = *base / (name + ".wav");
        EXPECT_TRUE(AudioMixer::saveWAV(samples, rate, plain));
        const RecordingStore store(*base / "store", keys);
        const auto landed = store.ingest({{kind, plain, false}}, name);
        EXPECT_EQ(landed.files.size(), 1U);
        return landed.files.empty() ? fs::path {} : *base / "store" / landed.files.at(0).relPath;
    }

    // Databases, store and work folders under `folder` instead of this test's own folder, as a
    // process that shares them with another would have them.
    void relocate(const fs::path& folder)
    {
        base = folder;
        fs::create_directories(folder / "store" / "recordings");
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        const MeetingsDatabase::DatabaseKey key {4, 2};
        meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        stages = std::make_unique<PipelineStages>(PipelineStagesConfig {folder / "work", keys, "9.9"});
        statsLog = std::make_shared<RecognitionStatsLog>(meetings);
    }

    std::unique_ptr<PipelineQueue> restart()
    {
        auto queue = std::make_unique<PipelineQueue>(namingConfig());
        auto loading = queue->loadSnapshot();
        QCoro::waitFor(loading);
        return queue;
    }

    void answer(const QUuid& id, SpeakerNamingResult result)
    {
        auto completing = current->completeSpeakerNaming(id, std::move(result));
        QCoro::waitFor(completing);
    }

    std::optional<std::string> reviewState(const std::string& slug)
    {
        std::optional<std::string> state;
        const auto table = meetingstest::rows(*meetings, "SELECT review_state FROM naming_session WHERE slug = ?", {slug});
        if (!table.empty()) {
            state = table.front().at(0);
        }
        return state;
    }

    std::shared_ptr<ScriptedDiarizer> diarizer = std::make_shared<ScriptedDiarizer>();
    std::shared_ptr<ScriptedGenerator> generator = std::make_shared<ScriptedGenerator>();
    std::shared_ptr<RecognitionStatsLog> statsLog;
    SpeakerNamingSession* current = nullptr;
    std::optional<fs::path> base;
    VoiceTimestamp clock = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
};

}  // namespace
