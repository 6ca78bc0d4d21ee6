// The "Review Speakers" window over the real naming session, queue and encrypted databases:
// a paused job is named in the dialog, a new person is attested and kept, and closing keeps a
// job for later.
#include "../../Pipeline/Stages/StageTestFixture.h"
#include "NamingViewTestSupport.h"

#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/UI/SpeakerNamingWindowModel.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"

namespace {

using namingviews::Scene;

class NamingWindowView : public PipelineStagesTest {
protected:
    void SetUp() override
    {
        PipelineStagesTest::SetUp();
        statsLog = std::make_shared<RecognitionStatsLog>(meetings);
        settings = std::make_unique<AppSettings>(SettingsFile::open(folder / "settings.json"), folder / "store",
                                                 "com.tallyhollow.tests.naming");
    }

    void grantRecognition()
    {
        ASSERT_TRUE(settings->setSpeakerRecognitionEnabled(true));
        SpeakerRecognitionConsent consent;
        consent.acknowledgedTextVersion = SpeakerRecognitionConsent::currentTextVersion;
        ASSERT_TRUE(settings->setSpeakerRecognitionConsent(consent));
    }

    PipelineQueueConfig namingConfig()
    {
        PipelineQueueSettings queueSettings;
        queueSettings.diarizeEnabled = true;
        auto c = config(queueSettings);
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
            auto session = std::make_unique<SpeakerNamingSession>(static_cast<PipelineQueue*>(services.delegate), services,
                                                                  std::move(extras));
            current = session.get();
            return session;
        };
        return c;
    }

    // A job paused for names: two voices, A and B, nobody known.
    PipelineJob pausedJob(PipelineQueue& queue, const std::string& title)
    {
        auto answer = ScriptedDiarizer::speakers({{"A", 0.5, 2.5}, {"B", 3.0, 4.5}});
        answer.embeddings = std::map<std::string, std::vector<float>> {{"A", {1, 0, 0}}, {"B", {0, 0, 1}}};
        auto j = job(title);
        j.mixPath = stored(title, ArtifactKind::mix, bursts(5, {{0.5, 2.5}, {3.0, 4.5}}));
        diarizer->answers["mix_16k.wav"] = answer;
        EXPECT_TRUE(queue.enqueue(j));
        finish(queue);
        EXPECT_EQ(queue.job(j.id)->state, JobState::speakerNamingPending);
        return j;
    }

    void openWindow(PipelineQueue& queue)
    {
        SpeakerNamingWindowModel::Services services;
        services.queue = &queue;
        services.settings = settings.get();
        services.selectedJobID = [this] { return selected; };
        services.selectJob = [this](std::optional<QUuid> id) {
            selected = id;
            naming->refresh();
        };
        services.closeWindow = [this] { ++closes; };
        services.playback.snippetFolder = folder / "snippets";
        services.playback.scratchDir = folder / "scratch";
        services.gracePeriod = 0;
        naming = std::make_unique<SpeakerNamingWindowModel>(std::move(services));
        ASSERT_NE(scene.show("required property SpeakerNamingWindowModel naming\n"
                             "SpeakerNamingWindowContent { anchors.fill: parent; naming: win.naming }",
                             {{"naming", QVariant::fromValue(naming.get())}}),
                  nullptr);
        scene.settle();
    }

    std::shared_ptr<ScriptedDiarizer> diarizer = std::make_shared<ScriptedDiarizer>();
    std::shared_ptr<ScriptedGenerator> generator = std::make_shared<ScriptedGenerator>();
    std::shared_ptr<RecognitionStatsLog> statsLog;
    std::unique_ptr<AppSettings> settings;
    SpeakerNamingSession* current = nullptr;
    std::optional<QUuid> selected;
    int closes = 0;
    std::unique_ptr<SpeakerNamingWindowModel> naming;
    Scene scene;
};

}  // namespace

TEST_F(NamingWindowView, ANewPersonIsAttestedKeptAndTheWindowMovesOnThenCloses)
{
    grantRecognition();
    auto queue = std::make_unique<PipelineQueue>(namingConfig());
    const auto first = pausedJob(*queue, "Weekly");
    const auto second = pausedJob(*queue, "Retro");
    openWindow(*queue);

    // Two jobs wait: the picker shows both, the first is named.
    ASSERT_TRUE(scene.isShown("speaker-naming-picker"));
    EXPECT_EQ(scene.text("speaker-naming-job-1"), "Retro");
    EXPECT_FALSE(scene.isShown("speakerNamingLocalOnlyNotice"));
    const QUuid revision = current->namingData(first.id)->revision;
    scene.type("speaker-name-A", "Zo");
    scene.type("speaker-name-A", "Zoe");
    ASSERT_TRUE(current->namingData(first.id)->draftNames);
    EXPECT_EQ(current->namingData(first.id)->draftNames->at("A"), "Zoe");
    // Drafts keep the revision: the open dialog is not reset under the typing.
    EXPECT_EQ(current->namingData(first.id)->revision, revision);

    ASSERT_TRUE(scene.click("confirm-button"));
    scene.settle();
    ASSERT_TRUE(scene.isShown("attest-person-Zoe"));
    scene.mouseClick("attest-person-Zoe");
    ASSERT_TRUE(scene.click("attest-save"));
    ASSERT_TRUE(runUntil([&] { return queue->job(first.id) && queue->job(first.id)->state == JobState::done; }));

    // The voice was kept with its attestation; the window shows the other job.
    const auto voices = WorkspaceScopedProfileStore(meetings, WorkspaceID::personal()).loadSpeakerProfiles();
    ASSERT_TRUE(voices);
    ASSERT_EQ(voices->size(), 1U);
    EXPECT_EQ(voices->front().name, "Zoe");
    EXPECT_TRUE(runUntil([&] { return selected == second.id; }));
    EXPECT_EQ(closes, 0);
    ASSERT_NE(naming->dialog(), nullptr);
    EXPECT_EQ(naming->dialog()->meetingTitle(), "Retro");

    // Keeping the last one for later closes the window.
    ASSERT_TRUE(scene.click("skip-button"));
    ASSERT_TRUE(runUntil([&] { return queue->job(second.id) && queue->job(second.id)->state == JobState::done; }));
    EXPECT_TRUE(runUntil([&] { return closes > 0; }));
}

TEST_F(NamingWindowView, ClosingTheWindowKeepsTheJobForLaterOnceWithItsDrafts)
{
    auto queue = std::make_unique<PipelineQueue>(namingConfig());
    const auto paused = pausedJob(*queue, "Weekly");
    openWindow(*queue);
    EXPECT_FALSE(scene.isShown("speaker-naming-picker"));
    EXPECT_TRUE(scene.isShown("speakerNamingLocalOnlyNotice"));  // recognition not consented
    scene.type("speaker-name-B", "Bo");

    scene.window.reset();  // the window closes
    QCoreApplication::processEvents();
    ASSERT_TRUE(runUntil([&] { return queue->job(paused.id) && queue->job(paused.id)->state == JobState::done; }));
    // Nothing was attested or kept.
    const auto voices = WorkspaceScopedProfileStore(meetings, WorkspaceID::personal()).loadSpeakerProfiles();
    ASSERT_TRUE(voices);
    EXPECT_TRUE(voices->empty());
}

TEST_F(NamingWindowView, WithNothingToNameTheWindowSaysSo)
{
    auto queue = std::make_unique<PipelineQueue>(namingConfig());
    openWindow(*queue);
    EXPECT_TRUE(scene.isShown("speaker-naming-empty"));
    EXPECT_EQ(scene.text("speaker-naming-empty"), "No speaker data available.");
    naming->windowAppeared();
    EXPECT_EQ(closes, 1);
}
