// The controller against the real encrypted meetings and on-disk operations databases, with its
// notifications read on a notification server of our own on the test session bus.
#include "Pipeline/Queue/PipelineController.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Platform/DesktopNotifications.h"
#include "HeldDatabaseQueue.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Call> calls;

public Q_SLOTS:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap& hints, int)
    {
        calls.append({summary, body, hints});
        return uint(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")}; }
};

class FakeEngine final : public TranscribingEngine {
public:
    std::string engineTypeName() const override { return "ParakeetEngine"; }
    EngineModelState modelState() const override { return EngineModelState::loaded; }
    double downloadProgress() const override { return 1; }
    std::optional<std::string> lastLoadError() const override { return std::nullopt; }
    QCoro::Task<> loadModel() override { co_return; }
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>>
    transcribeSegments(std::filesystem::path, CancellationToken) override
    {
        co_return std::vector<TimestampedSegment>{};
    }
};

// Leaves every job where it is: these tests look at what the controller adds.
class IdleRunner final : public PipelineStageRunner {
public:
    QCoro::Task<void> processNext(PipelineQueue& queue, CancellationToken) override
    {
        queue.processingEnded();
        co_return;
    }
};

// A storing pass that runs until it is cancelled.
class EndlessStoring final : public PipelinePasses {
public:
    QCoro::Task<bool> storeIncomingAudio(PipelineQueue&, PipelineJob, std::shared_ptr<CaptureSessionLease>,
                                         CancellationToken cancel) override
    {
        tokens.push_back(cancel);
        while (!cancel.isCancelled()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return false;
    }
    QCoro::Task<void> recoverOrphanedRecordings(PipelineQueue&, std::filesystem::path) override
    {
        ++recoveries;
        co_return;
    }
    QCoro::Task<void> repairStoredRawApps(PipelineQueue&) override { co_return; }
    std::vector<CancellationToken> tokens;
    int recoveries = 0;
};

// Two saved voices, read by the real matcher.
class KnownVoices final : public SpeakerProfileStore {
public:
    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override
    {
        StoredSpeaker ann;
        ann.name = "Ann";
        StoredSpeaker bob;
        bob.name = "Bob";
        return std::vector<StoredSpeaker> {bob, ann};
    }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>&,
                                                              const SpeakerProfileWriteContext&) override
    {
        return {};
    }
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext&, const Change&) override
    {
        return {};
    }
};

// A naming session whose saved payloads all come back.
class RestoringNaming final : public SpeakerNamingCoordinator {
public:
    std::optional<SpeakerNamingData> namingData(const QUuid&) const override { return std::nullopt; }
    void removeNamingData(const QUuid&, const std::optional<std::string>&) override {}
    QCoro::Task<bool> hasSavedNamingData(std::string) override { co_return true; }
    bool restore(const QUuid&, const std::string&) override { return true; }
    void cleanupStalePending(const std::vector<PipelineJob>&, double) override {}
};

// A WAV whose writer never came back to fill in its sizes, last written `age` ago.
std::filesystem::path unfinalizedWav(const std::filesystem::path& path, std::chrono::seconds age)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(0);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(16'000);
    put32(32'000);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(0);
    const std::vector<char> samples(3'200, 1);
    out.write(samples.data(), std::streamsize(samples.size()));
    out.close();
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
}

std::uint32_t dataSize(const std::filesystem::path& wav)
{
    std::ifstream in(wav, std::ios::binary);
    in.seekg(40);
    std::uint32_t size = 0;
    in.read(reinterpret_cast<char*>(&size), 4);
    return size;
}

void spin(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

class PipelineControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "needs the test session bus (scripts/with-test-services)";
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        const MeetingsDatabase::DatabaseKey key {9, 9};
        meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        settings = std::make_unique<AppSettings>(SettingsFile::open(folder / "settings.json"), folder / "store",
                                                 "com.tallyhollow.tests.pipeline");
    }
    void TearDown() override
    {
        controller.reset();
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    PipelineController& make(bool vaultLocked = false)
    {
        PipelineControllerParts parts;
        parts.logDir = folder / "logs";
        parts.captureDir = folder / "capture";
        parts.runner = &runner;
        parts.passes = &passes;
        controller = std::make_unique<PipelineController>(*settings, notifications, nullptr, meetings, ops, vaultLocked,
                                                          parts);
        controller->setEngineProvider([] { return std::make_shared<FakeEngine>(); });
        return *controller;
    }

    std::vector<QUuid> add(std::vector<std::filesystem::path> files, bool autoSkipNaming,
                           std::optional<WorkspaceID> workspace, std::optional<std::string> title, bool deleteOriginals)
    {
        auto adding = controller->enqueueFiles(std::move(files), autoSkipNaming, std::move(workspace), std::move(title),
                                               deleteOriginals);
        return QCoro::waitFor(adding);
    }
    int addExisting(std::vector<std::filesystem::path> files)
    {
        auto adding = controller->enqueueExistingFiles(std::move(files));
        return QCoro::waitFor(adding);
    }

    void settle()
    {
        auto settled = controller->settled();
        QCoro::waitFor(settled);
        spin(50);
    }

    std::filesystem::path file(const std::filesystem::path& relative)
    {
        const auto path = folder / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "audio";
        return path;
    }

    TemporaryFolder folder;
    FakeNotificationServer server;
    DesktopNotifications notifications;
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::unique_ptr<AppSettings> settings;
    IdleRunner runner;
    EndlessStoring passes;
    std::unique_ptr<PipelineController> controller;
};

}  // namespace

TEST_F(PipelineControllerTest, AddingFilesMakesOneJobPerRecording)
{
    auto& c = make();
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        std::optional<std::string> title;
        std::vector<std::string> titles;
        bool chosen;
    };
    const Case cases[] = {
        {"three tracks, trimmed title",
         {file("in/a_mix.wav"), file("in/a_app.wav"), file("in/a_mic.wav")}, "  Board review \n", {"Board review"}, true},
        {"two meetings ignore the title", {file("in/x.m4a"), file("in/y.mp3")}, "Title", {"x", "y"}, false},
        {"blank title ignored", {file("in/z.wav")}, "   ", {"z"}, false},
        {"a lone track stands alone", {file("in/b_app.wav")}, std::nullopt, {"b_app"}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto ids = add(test.files, false, std::nullopt, test.title, false);
        ASSERT_EQ(ids.size(), test.titles.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto job = c.queue()->job(ids[i]);
            ASSERT_TRUE(job);
            EXPECT_EQ(job->meetingTitle, test.titles[i]);
            EXPECT_EQ(job->titleIsUserChosen, test.chosen);
            EXPECT_TRUE(job->sourceIsUserFile);
            EXPECT_EQ(job->appName, "File");
            EXPECT_EQ(job->state, JobState::storing);
            EXPECT_EQ(job->workspaceID, WorkspaceID::personal());
        }
    }
    const auto lone = c.queue()->jobs().back();
    EXPECT_EQ(lone.mixPath, folder / "in" / "b_app.wav");
    EXPECT_EQ(addExisting({folder / "missing.wav"}), 0);
    EXPECT_EQ(addExisting({file("in/c_mix.wav"), file("in/c_app.wav")}), 2);
}

TEST_F(PipelineControllerTest, AStoredMeetingsFilesProcessThatMeetingAgain)
{
    MeetingRow row;
    row.id = "11111111-2222-4333-8444-555555555555";
    row.slug = "20240101_0900_standup_11111111";
    row.title = "Standup";
    row.appName = "Zoom";
    row.workspaceID = "personal";
    row.startedAt = jsonenc::timestampFromUnixMilliseconds(1'704'099'600'000).value();
    ASSERT_TRUE(meetings->upsert(row, {ArtifactRow {row.id, ArtifactKind::mix, "recordings/standup_mix.wav"}}, {}, {},
                                 {}, {}, std::nullopt));
    auto& c = make();
    const auto mix = file("store/recordings/standup_mix.wav");
    const auto ids = add({mix}, false, WorkspaceID {"team"}, "Other", true);
    ASSERT_EQ(ids.size(), 1U);
    const auto job = c.queue()->job(ids.front()).value();
    EXPECT_EQ(job.meetingTitle, "Standup");
    EXPECT_EQ(job.appName, "Zoom");
    EXPECT_EQ(job.namingSlug, row.slug);
    EXPECT_EQ(job.meetingStartTime, row.startedAt);
    EXPECT_EQ(job.workspaceID, WorkspaceID::personal());
    EXPECT_FALSE(job.sourceIsUserFile);
    EXPECT_FALSE(job.deleteOriginals);
    EXPECT_EQ(job.state, JobState::waiting);  // its audio is stored already
    EXPECT_TRUE(c.queue()->isRerun(job.id));
}

TEST_F(PipelineControllerTest, LockedVaultRefusesFilesAndHoldsProcessing)
{
    auto& c = make(true);
    EXPECT_TRUE(add({file("in/a.wav")}, false, std::nullopt, std::nullopt, false).empty());
    EXPECT_EQ(addExisting({file("in/a.wav")}), 0);
    EXPECT_EQ(c.queue()->hold(), ProcessingHold::vaultLocked());
}

TEST_F(PipelineControllerTest, JobEndingsAreAnnounced)
{
    auto& c = make();
    c.rebuild();
    const auto ids = add({file("in/weekly.wav")}, false, std::nullopt, std::nullopt, false);
    ASSERT_EQ(ids.size(), 1U);
    auto* queue = c.queue();
    const QUuid id = ids.front();
    queue->updateJobState(id, JobState::speakerNamingPending);
    queue->updateJobState(id, JobState::error, "Empty transcript");
    queue->updateJobState(id, JobState::done);
    settle();
    ASSERT_EQ(server.calls.size(), 3);
    struct Expected {
        QString summary;
        QString body;
        int urgency;
        bool silent;
    };
    const Expected expected[] = {
        {"Review Speakers", "Speakers in \"weekly\" are waiting to be named.", 1, true},
        {"Processing Failed", "\"weekly\": No speech detected", 1, false},
        {"Transcript Saved", "weekly", 0, true},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(server.calls[i].summary, expected[i].summary);
        EXPECT_EQ(server.calls[i].body, expected[i].body);
        EXPECT_EQ(server.calls[i].hints.value(QStringLiteral("urgency")).toInt(), expected[i].urgency);
        EXPECT_EQ(server.calls[i].hints.value(QStringLiteral("suppress-sound")).toBool(), expected[i].silent);
    }
}

TEST_F(PipelineControllerTest, StagesAKilledRunLeftRunningAreReportedOnce)
{
    const QUuid earlierRun = QUuid::createUuid();
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(ops->markStageRunning("aaaa", MeetingStage::transcript, earlierRun, now));
    ASSERT_TRUE(ops->markStageRunning("bbbb", MeetingStage::speakers, earlierRun, now));
    auto& c = make();
    c.rebuild();
    settle();
    c.rebuild();  // nothing left running: no second question
    settle();
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].summary, "Processing Interrupted");
    EXPECT_EQ(server.calls[0].body, "\"A meeting\" and 1 more stopped part-way. Continue processing?");
}

TEST_F(PipelineControllerTest, OriginalsGoToTheTrashUnlessTheJobWasCancelled)
{
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((folder / "xdg").string()));
    std::filesystem::create_directories(folder / "xdg");
    auto& c = make();
    const auto kept = file("in/kept.wav");
    const auto trashed = file("in/trashed.wav");
    const auto ids = add({kept, trashed}, false, std::nullopt, std::nullopt, true);
    ASSERT_EQ(ids.size(), 2U);
    c.queue()->cancelJob(ids[0]);
    c.queue()->trashOriginals({kept}, ids[0]);
    c.queue()->trashOriginals({trashed}, ids[1]);
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(trashed));
    EXPECT_TRUE(std::filesystem::exists(folder / "xdg" / "Trash" / "files" / "trashed.wav"));
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(PipelineControllerTest, NoRebuildWhileAudioIsBeingStoredAndCancellingStopsIt)
{
    auto& c = make();
    c.rebuild();
    auto* built = c.queue();
    const auto ids = add({file("in/long.m4a")}, false, std::nullopt, std::nullopt, true);
    ASSERT_EQ(ids.size(), 1U);
    ASSERT_EQ(passes.tokens.size(), 1U);
    c.rebuild();
    EXPECT_EQ(c.queue(), built);
    c.queue()->cancelJob(ids.front());
    EXPECT_TRUE(passes.tokens.front().isCancelled());
    EXPECT_FALSE(c.queue()->hasStoringTasks());
}


TEST_F(PipelineControllerTest, TheQueueGetsTheServicesBuiltFromTheCurrentSettings)
{
    std::vector<std::pair<DiarizerMode, OfflineDiarizerTuning>> diarizers;
    std::vector<float> gates;
    std::vector<SpeakerNamingSessionServices> sessions;
    PipelineControllerParts parts;
    parts.logDir = folder / "logs";
    parts.captureDir = folder / "capture";
    parts.runner = &runner;
    parts.makeDiarizer = [&](DiarizerMode mode, const OfflineDiarizerTuning& tuning) {
        diarizers.emplace_back(mode, tuning);
        return std::shared_ptr<DiarizationProvider> {};
    };
    parts.makeSpeechGate = [&](float threshold) {
        gates.push_back(threshold);
        return std::shared_ptr<SpeechGating> {};
    };
    parts.makeMatcherFactory = [](const AppSettings&, std::shared_ptr<MeetingsDatabase>) -> SpeakerMatcherFactory {
        return [](const WorkspaceID&) {
            // A slow voice store, as on a busy machine: the names come in well after the rebuild
            // has returned, and settling must still wait for them.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::make_shared<SpeakerMatcher>(std::make_shared<KnownVoices>(), 0.4F, 0.1F, VoicePseudonymizer::random());
        };
    };
    parts.makeNamingSession = [&](const SpeakerNamingSessionServices& services) {
        sessions.push_back(services);
        return std::unique_ptr<SpeakerNamingCoordinator> {};
    };
    ASSERT_TRUE(settings->setVadThreshold(0.35F));
    ASSERT_TRUE(settings->setClusterThreshold(0.6));
    ASSERT_TRUE(settings->setDiarizeMicTrack(false));
    controller = std::make_unique<PipelineController>(*settings, notifications, nullptr, meetings, ops, false, parts);
    controller->setEngineProvider([] { return std::make_shared<FakeEngine>(); });
    controller->rebuild();
    settle();
    auto* queue = controller->queue();
    ASSERT_TRUE(queue->hasEngine());
    EXPECT_EQ(gates, std::vector<float> {0.35F});
    EXPECT_EQ(queue->knownSpeakerNames(), (std::vector<std::string> {"Ann", "Bob"}));
    ASSERT_EQ(sessions.size(), 2U);  // the placeholder's and the built queue's
    EXPECT_EQ(sessions.back().delegate, queue);
    EXPECT_FALSE(sessions.back().diarizeMicTrack);
    EXPECT_EQ(sessions.back().meetings, meetings);

    // The tuning is read when a diarizer is made, and every mode runs the offline engine.
    queue->diarizationFactory()();
    ASSERT_TRUE(settings->setClusterThreshold(0.7));
    queue->diarizationFactoryWithMode()(DiarizerMode::sortformer);
    ASSERT_EQ(diarizers.size(), 2U);
    EXPECT_EQ(diarizers[0].first, DiarizerMode::offline);
    EXPECT_EQ(diarizers[1].first, DiarizerMode::offline);
    EXPECT_DOUBLE_EQ(diarizers[0].second.clusterThreshold, 0.6);
    EXPECT_DOUBLE_EQ(diarizers[1].second.clusterThreshold, 0.7);
    EXPECT_DOUBLE_EQ(diarizers[1].second.stepRatio, 0.2);
    EXPECT_TRUE(diarizers[1].second.autoRefineEnabled);
}

TEST_F(PipelineControllerTest, BuildingAQueueRepairsLeftoverWavsAndRecoversCrashedSessions)
{
    const auto capture = folder / "capture";
    const auto old = unfinalizedWav(capture / "leftover.wav", std::chrono::minutes(5));
    const auto inSession = unfinalizedWav(capture / "session-a" / "other.wav", std::chrono::minutes(5));
    const auto young = unfinalizedWav(capture / "fresh.wav", std::chrono::seconds(0));
    // A crashed capture: the raw app audio is there, its WAVs never were.
    const auto raw = capture / "session-b" / "20240101-0900_app16k_raw.tmp";
    std::filesystem::create_directories(raw.parent_path());
    {
        std::ofstream out(raw, std::ios::binary);
        const std::vector<float> samples(16'000, 0.25F);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    std::filesystem::last_write_time(raw, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));

    auto& c = make();
    c.rebuild();
    settle();  // includes the new queue's launch work
    ASSERT_EQ(passes.recoveries, 1);
    EXPECT_EQ(dataSize(old), 3'200U);
    EXPECT_EQ(dataSize(inSession), 3'200U);
    EXPECT_EQ(dataSize(young), 0U);  // still being written, perhaps
    EXPECT_TRUE(std::filesystem::exists(capture / "session-b" / "20240101-0900_mix.wav"));
}

TEST_F(PipelineControllerTest, AddingFilesNeverWaitsForTheDatabasesOnTheGuiThread)
{
    auto& c = make();
    c.rebuild();
    settle();
    const auto mix = file("store/recordings/busy_mix.wav");  // looked up among the stored meetings
    // Hold the meetings database's queue, as a long write would.
    HeldDatabaseQueue held(meetings->queue());
    QElapsedTimer timer;
    timer.start();
    auto adding = c.enqueueFiles({mix}, false, std::nullopt, std::nullopt, false);
    const auto returned = timer.elapsed();
    spin(50);
    EXPECT_LT(returned, 1'000);
    EXPECT_TRUE(c.queue()->jobs().empty());  // the lookups are still waiting for the database
    held.release();
    const auto ids = QCoro::waitFor(adding);
    ASSERT_EQ(ids.size(), 1U);
    EXPECT_EQ(c.queue()->job(ids.front())->meetingTitle, "busy");
}

TEST_F(PipelineControllerTest, ALaunchBuildsTheQueueAtOnceOnlyWhenWorkWaits)
{
    using D = PipelineLaunchPolicy::Decision;
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto saved = [&](JobState state) {
        auto job = PipelineJob::make("Saved", "File", now);
        job.state = state;
        job.sourceIsUserFile = true;  // kept by the restore though its file is not there
        return job;
    };
    const struct Case {
        const char* name;
        std::vector<PipelineJob> jobs;
        bool recording;
        bool locked;
        D decision;
    } cases[] = {
        {"nothing saved", {}, false, false, D::buildOnFirstUse},
        {"only ended jobs", {saved(JobState::error), saved(JobState::done)}, false, false, D::buildOnFirstUse},
        {"a job cut off while transcribing", {saved(JobState::transcribing)}, false, false, D::buildNow},
        {"a recording nobody took", {}, true, false, D::buildNow},
        {"the same while the vault is locked", {saved(JobState::waiting)}, true, true, D::buildOnFirstUse},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto home = folder / ("launch-" + std::to_string(i));
        auto caseOps = OpsDatabase::open(home / "ops.sqlite").value();
        ASSERT_TRUE((PipelineSnapshot {caseOps, meetings}.save(c.jobs)));
        if (c.recording) {
            unfinalizedWav(home / "capture" / "session-a" / "20240101-0900_mix.wav", std::chrono::minutes(5));
        }
        PipelineControllerParts parts;
        parts.logDir = home / "logs";
        parts.captureDir = home / "capture";
        parts.runner = &runner;
        parts.passes = &passes;
        controller = std::make_unique<PipelineController>(*settings, notifications, nullptr, meetings, caseOps, c.locked,
                                                          parts);
        controller->setEngineProvider([] { return std::make_shared<FakeEngine>(); });
        EXPECT_EQ(QCoro::waitFor(controller->resumeAtLaunch()), c.decision);
        settle();
        EXPECT_EQ(controller->queue()->hasEngine(), c.decision == D::buildNow);
        if (c.decision == D::buildNow && !c.jobs.empty()) {
            // Restored without anyone adding a file: the cut-off job waits for its turn again.
            ASSERT_EQ(controller->queue()->jobs().size(), 1U);
            EXPECT_EQ(controller->queue()->jobs().front().state, JobState::waiting);
        }
        controller.reset();
    }
}

TEST_F(PipelineControllerTest, AJobWaitingForNamesAtQuitWaitsAgainAndIsNotCalledInterrupted)
{
    const QUuid earlierRun = QUuid::createUuid();
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto naming = PipelineJob::make("Planning call", "File", now);
    naming.state = JobState::speakerNamingPending;
    naming.namingSlug = "20240101_0900_planning_call_aaaaaaaa";
    naming.sourceIsUserFile = true;
    MeetingRow row;
    row.id = jsonenc::formatUuid(naming.id);
    row.slug = *naming.namingSlug;
    row.title = "Planning call";
    row.workspaceID = "personal";
    row.opsKey = naming.opsKey;
    row.startedAt = now;
    ASSERT_TRUE(meetings->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
    ASSERT_TRUE((PipelineSnapshot {ops, meetings}.save(std::vector<PipelineJob> {naming})));
    // As an earlier version left it: the speakers stage marked running for the whole wait.
    ASSERT_TRUE(ops->markStageRunning(naming.opsKey, MeetingStage::speakers, earlierRun, now));
    // A stage that really was cut off is still reported.
    ASSERT_TRUE(ops->markStageRunning("bbbb", MeetingStage::transcript, earlierRun, now));

    PipelineControllerParts parts;
    parts.logDir = folder / "logs";
    parts.captureDir = folder / "capture";
    parts.runner = &runner;
    parts.passes = &passes;
    parts.makeNamingSession = [](const SpeakerNamingSessionServices&) { return std::make_unique<RestoringNaming>(); };
    controller = std::make_unique<PipelineController>(*settings, notifications, nullptr, meetings, ops, false, parts);
    controller->setEngineProvider([] { return std::make_shared<FakeEngine>(); });
    EXPECT_EQ(QCoro::waitFor(controller->resumeAtLaunch()), PipelineLaunchPolicy::Decision::buildNow);
    settle();

    const auto pending = controller->queue()->pendingSpeakerNamingJobs();
    ASSERT_EQ(pending.size(), 1U);
    EXPECT_EQ(pending.front().id, naming.id);
    EXPECT_EQ(ops->interruptedOpsKeys().value(), std::vector<std::string> {"bbbb"});
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].summary, "Processing Interrupted");
    EXPECT_EQ(server.calls[0].body, "\"A meeting\" stopped part-way. Continue processing?");

    // Waiting again in this run leaves a record that the next launch reads as waiting, not running.
    controller->queue()->updateJobState(naming.id, JobState::diarizing);
    controller->queue()->updateJobState(naming.id, JobState::speakerNamingPending);
    settle();
    EXPECT_EQ(ops->reconcileInterruptedStages(QUuid::createUuid(), now).value(), 0);
}

TEST_F(PipelineControllerTest, AModelFailureIsAnnouncedWithItsCauseAndARetry)
{
    auto& c = make();
    c.rebuild();
    settle();
    MeetingRow row;
    row.id = "11111111-2222-4333-8444-666666666666";
    row.slug = "20240101_0900_weekly_11111111";
    row.title = "Weekly";
    row.workspaceID = "personal";
    row.startedAt = jsonenc::timestampFromUnixMilliseconds(1'704'099'600'000).value();
    ASSERT_TRUE(meetings->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
    auto job = PipelineJob::make("Weekly", "File", row.startedAt);
    job.namingSlug = row.slug;
    const QUuid id = job.id;
    ASSERT_TRUE(c.queue()->enqueue(std::move(job)));
    const std::string cause = ModelFailureText::userMessage(ModelFailure::serverUnreachable);
    c.queue()->updateJobState(id, JobState::transcribing);
    c.queue()->updateJobState(id, JobState::error, cause);
    settle();
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].summary, "Processing Failed");
    EXPECT_EQ(server.calls[0].body, "\"Weekly\": " + QString::fromStdString(cause));
    EXPECT_EQ(server.calls[0].hints.value(QStringLiteral("category")).toString(), "x-tallyhollow.processingFailed");
    // The meeting's steps read the same cause from the stage record.
    const auto runtimes = ops->stageRuntimeByMeeting().value();
    EXPECT_EQ(runtimes.at(c.queue()->job(id)->opsKey).at(MeetingStage::transcript),
              MeetingStageRuntime::failed(MeetingStageFailure::modelServerUnreachable));
}

#include "PipelineControllerTests.moc"
