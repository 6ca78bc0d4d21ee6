#include "PassesTestSupport.h"

#include "Audio/Store/AudioFileUse.h"
#include "Pipeline/Queue/PipelineRecords.h"

using namespace passestest;
using Source = CaptureEvidence::Source;

namespace {

class RecoveryPassesTest : public PassesTest {
protected:
    void recover(PipelineQueue& queue)
    {
        const fs::path folderToScan = captureDir();  // named: GCC 12 destroys a temporary coroutine argument twice
        auto running = passes.recoverOrphanedRecordings(queue, folderToScan);
        QCoro::waitFor(running);
        settle(queue);
    }

    void repairRawApps(PipelineQueue& queue)
    {
        auto running = passes.repairStoredRawApps(queue);
        QCoro::waitFor(running);
    }

    std::vector<std::string> events(const QUuid& id)
    {
        std::vector<std::string> result;
        (void)ops->dbQueue().read([&](Connection& c) -> std::expected<void, DatabaseError> {
            return c.query("SELECT event FROM job_event WHERE job_id = ? ORDER BY id", {jsonenc::formatUuid(id)},
                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                               result.push_back(row.text("event").value_or(""));
                               return {};
                           });
        });
        return result;
    }

    // A meeting made from a capture session, holding the given stored files.
    MeetingRow sessionMeeting(const QUuid& sessionID, const std::vector<std::pair<ArtifactKind, fs::path>>& files,
                              std::optional<CaptureEvidence::SourceSet> mixSources)
    {
        RecordingStoreIngested stored;
        for (const auto& [kind, source] : files) {
            const auto landed = store().ingest({{kind, source, true}}, PipelineRecoveryPasses::newStem());
            stored.files.insert(stored.files.end(), landed.files.begin(), landed.files.end());
        }
        CaptureEvidence evidence;
        evidence.expected = {Source::app, Source::mic};
        evidence.sessionID = sessionID;
        evidence.mixSources = mixSources;
        const auto slug = meetings->upsertRecordOnlyMeeting({"Call", "Zoom"}, {now(), now()}, stored.files,
                                                            WorkspaceID::personal(), evidence, MeetingOrigin::pipeline,
                                                            QUuid::createUuid(), now());
        return *meetings->meetingBySlug(slug.value()).value();
    }

    void offload(const std::string& meetingID, ArtifactKind kind)
    {
        ASSERT_TRUE(meetings->queue()
                        .write([&](Connection& c) -> std::expected<int, DatabaseError> {
                            return c.run("UPDATE artifact SET destination_id = 'nas' WHERE meeting_id = ? AND kind = ?",
                                         {meetingID, std::string(toString(kind))});
                        })
                        .has_value());
    }

    std::optional<ArtifactRow> row(const std::string& meetingID, ArtifactKind kind)
    {
        for (auto& found : artifacts(meetingID)) {
            if (found.kind == kind) return found;
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(RecoveryPassesTest, AnOrphanedSessionRecordingIsQueuedAsARecoveredRecording)
{
    CaptureSessionManifest manifest;
    manifest.micDelaySeconds = 0.25;
    const fs::path session = sessionFolder(false, manifest);
    toneWav(session / "2026-01-05_standup_mix.wav");
    toneWav(session / "2026-01-05_standup_mic.wav");
    const fs::path header = sessionFolder(false);
    headerOnlyWav(header / "empty_mix.wav");
    toneWav(header / "empty_mic.wav");
    auto queue = makeQueue();
    recover(*queue);

    ASSERT_EQ(queue->jobs().size(), 1u);  // a mix of 44 bytes is only a header
    const auto job = queue->jobs().front();
    EXPECT_EQ(job.meetingTitle, "Recovered Recording (2026-01-05_standup)");
    EXPECT_EQ(job.appName, "Unknown");
    EXPECT_EQ(job.workspaceID, WorkspaceID::personal());
    EXPECT_EQ(job.micDelay, 0.25);
    ASSERT_TRUE(job.captureEvidence.has_value());
    EXPECT_EQ(job.captureEvidence->retained, CaptureEvidence::SourceSet {Source::mic});
    EXPECT_EQ(job.opsKey.size(), 32u);
    EXPECT_EQ(job.state, JobState::waiting);
    EXPECT_EQ(job.mixPath->parent_path(), storeDir() / "recordings");
    EXPECT_EQ(events(job.id), (std::vector<std::string> {"enqueued", "recovered", "state_change"}));
    EXPECT_FALSE(fs::exists(session)) << "its audio stored, the session folder it came from goes";

    recover(*queue);  // queued already: not again
    EXPECT_EQ(queue->jobs().size(), 1u);
}

TEST_F(RecoveryPassesTest, ASessionALiveRecorderHoldsIsNeverTouched)
{
    const fs::path held = sessionFolder(false);
    toneWav(held / "rec_mix.wav");
    const fs::path silent = sessionFolder(false);
    std::vector<std::string> before;
    {
        const ForeignLock recorder(held);
        const ForeignLock otherRecorder(silent);
        before = names(held);
        auto queue = makeQueue();
        recover(*queue);
        EXPECT_TRUE(queue->jobs().empty());
    }
    EXPECT_EQ(names(held), before);
    EXPECT_FALSE(meetings->meetingByID(jsonenc::formatUuid(CaptureSessionManifest::load(silent)->sessionID))
                     .value()
                     .has_value());
}

TEST_F(RecoveryPassesTest, ARootRecordingInTheProcessedLedgerIsNotRecovered)
{
    const fs::path known = toneWav(captureDir() / "old_mix.wav");
    const fs::path fresh = toneWav(captureDir() / "new_mix.wav");
    const std::vector<std::string> processed {ProcessedRecordingsLedger::standardPath(known)};
    ASSERT_TRUE(ops->markRecordingsProcessed(processed, now()).has_value());
    auto queue = makeQueue();
    recover(*queue);
    ASSERT_EQ(queue->jobs().size(), 1u);
    EXPECT_EQ(queue->jobs().front().meetingTitle, "Recovered Recording (new)");
    EXPECT_FALSE(queue->jobs().front().captureEvidence.has_value());  // no facts file in the root
    (void)fresh;
}

TEST_F(RecoveryPassesTest, ASessionThatKeptNoAudioGetsOnePlaceholderMeeting)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> leave;
        bool placeholder;
    };
    const Case cases[] = {
        {"only the facts file", [](const fs::path&) {}, true},
        {"a mix that is only a header", [](const fs::path& s) { headerOnlyWav(s / "a_mix.wav"); }, true},
        {"an app track without frames", [](const fs::path& s) { headerOnlyWav(s / "a_app.wav"); }, true},
        {"a raw app capture waits for its rejoin", [](const fs::path& s) { rawAppFile(s / "a_app16k_raw.tmp"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSessionManifest manifest;
        manifest.recordingStem = "a";
        const fs::path session = sessionFolder(false, manifest);
        c.leave(session);
        const std::string id = jsonenc::formatUuid(CaptureSessionManifest::load(session)->sessionID);
        const int changesBefore = meetingsChanged;
        for (int run = 0; run < 2; ++run) {
            auto queue = makeQueue();
            const fs::path folderToScan = captureDir();
            auto running = passes.recoverManifestOnlySessions(*queue, folderToScan);
            QCoro::waitFor(running);
        }
        const auto meeting = meetings->meetingByID(id).value();
        ASSERT_EQ(meeting.has_value(), c.placeholder);
        EXPECT_EQ(meetingsChanged - changesBefore, c.placeholder ? 1 : 0);
        if (c.placeholder) {
            EXPECT_EQ(meeting->title, "Recovered Recording");
            EXPECT_EQ(meeting->appName, "Unknown");
            EXPECT_EQ(meeting->workspaceID, "personal");
            EXPECT_EQ(meeting->captureEvidence()->retained, CaptureEvidence::SourceSet {});
            EXPECT_TRUE(artifacts(id).empty());
        }
        fs::remove_all(session);
    }
}

TEST_F(RecoveryPassesTest, TracksLeftInASessionJoinTheMeetingThatExistsForIt)
{
    const fs::path sources = folder / "sources";
    fs::create_directories(sources);
    const QUuid sessionID = QUuid::createUuid();
    CaptureSessionManifest manifest;
    manifest.sessionID = sessionID;
    const fs::path session = sessionFolder(false, manifest);
    toneWav(session / "rec_mix.wav");
    toneWav(session / "rec_app.wav", 1.0, 660);
    toneWav(session / "rec_mic.wav", 1.0, 880);
    const auto meeting = sessionMeeting(sessionID, {{ArtifactKind::mix, toneWav(sources / "mix.wav")}},
                                        CaptureEvidence::SourceSet {Source::app, Source::mic});
    const auto oldMix = row(meeting.id, ArtifactKind::mix).value();
    auto queue = makeQueue();
    recover(*queue);

    EXPECT_TRUE(queue->jobs().empty());  // joined, not a second meeting
    EXPECT_EQ(kinds(artifacts(meeting.id)), (std::set {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}));
    EXPECT_EQ(row(meeting.id, ArtifactKind::mix)->relPath, oldMix.relPath);  // a good mix of both stays
    EXPECT_EQ(names(session), (std::vector<std::string> {CaptureSessionLease::lockFileName, "capture-facts.json"}));
    const auto evidence = meetings->meetingByID(meeting.id).value()->captureEvidence().value();
    EXPECT_EQ(evidence.retained, (CaptureEvidence::SourceSet {Source::app, Source::mic}));
}

TEST_F(RecoveryPassesTest, AnOffloadedMixCountsAsTheMeetingsMixAndIsNeverReplaced)
{
    const fs::path sources = folder / "sources";
    fs::create_directories(sources);
    const QUuid sessionID = QUuid::createUuid();
    CaptureSessionManifest manifest;
    manifest.sessionID = sessionID;
    const fs::path session = sessionFolder(false, manifest);
    toneWav(session / "rec_mix.wav");
    toneWav(session / "rec_app.wav", 1.0, 660);
    const auto meeting = sessionMeeting(sessionID, {{ArtifactKind::mix, toneWav(sources / "mix.wav")}}, std::nullopt);
    offload(meeting.id, ArtifactKind::mix);
    const auto offloaded = row(meeting.id, ArtifactKind::mix).value();
    auto queue = makeQueue();
    recover(*queue);

    const auto rows = artifacts(meeting.id);
    EXPECT_EQ(std::ranges::count(rows, ArtifactKind::mix, &ArtifactRow::kind), 1);
    EXPECT_EQ(row(meeting.id, ArtifactKind::mix), offloaded);
    EXPECT_TRUE(row(meeting.id, ArtifactKind::app).has_value());
    EXPECT_FALSE(fs::exists(session / "rec_mix.wav"));
    EXPECT_FALSE(fs::exists(session / "rec_app.wav"));
}

TEST_F(RecoveryPassesTest, AnInvalidAppWavStaysAndOnlyTheMicrophoneJoins)
{
    const fs::path sources = folder / "sources";
    fs::create_directories(sources);
    const QUuid sessionID = QUuid::createUuid();
    CaptureSessionManifest manifest;
    manifest.sessionID = sessionID;
    const fs::path session = sessionFolder(false, manifest);
    toneWav(session / "rec_mix.wav");
    writeBytes(session / "rec_app.wav", 3000);
    toneWav(session / "rec_mic.wav", 1.0, 880);
    const auto meeting = sessionMeeting(sessionID, {{ArtifactKind::mix, toneWav(sources / "mix.wav")}}, std::nullopt);
    auto queue = makeQueue();
    recover(*queue);

    EXPECT_EQ(kinds(artifacts(meeting.id)), (std::set {ArtifactKind::mix, ArtifactKind::mic}));
    EXPECT_EQ(names(session),
              (std::vector<std::string> {CaptureSessionLease::lockFileName, "capture-facts.json", "rec_app.wav"}));
    const auto evidence = meetings->meetingByID(meeting.id).value()->captureEvidence().value();
    const CaptureEvidence::Failure ingest {Source::app, CaptureEvidence::FailureKind::ingest, std::nullopt, std::nullopt};
    EXPECT_EQ(std::ranges::count(evidence.failures, ingest), 1);
}

TEST_F(RecoveryPassesTest, AStoredRawAppCaptureBecomesTheAppTrackAndRebuildsAMicrophoneOnlyMix)
{
    const fs::path sources = folder / "sources";
    fs::create_directories(sources);
    const auto meeting = sessionMeeting(QUuid::createUuid(),
                                        {{ArtifactKind::mix, toneWav(sources / "mix.wav", 1.0, 880)},
                                         {ArtifactKind::appRaw, rawAppFile(sources / "s_app16k_raw.tmp")}},
                                        CaptureEvidence::SourceSet {Source::mic});
    const auto oldMix = row(meeting.id, ArtifactKind::mix).value();
    const auto raw = row(meeting.id, ArtifactKind::appRaw).value();
    auto queue = makeQueue();
    repairRawApps(*queue);

    EXPECT_EQ(kinds(artifacts(meeting.id)), (std::set {ArtifactKind::mix, ArtifactKind::app}));
    EXPECT_NE(row(meeting.id, ArtifactKind::mix)->relPath, oldMix.relPath);
    EXPECT_FALSE(fs::exists(storeDir() / oldMix.relPath));
    EXPECT_FALSE(fs::exists(storeDir() / raw.relPath));
    const auto evidence = meetings->meetingByID(meeting.id).value()->captureEvidence().value();
    EXPECT_EQ(evidence.mixSources, (CaptureEvidence::SourceSet {Source::app, Source::mic}));
    EXPECT_TRUE(evidence.retained.contains(Source::app));
    EXPECT_EQ(meetingsChanged, 1);
}

TEST_F(RecoveryPassesTest, ARawCaptureInUseKeepsItsFileAndItsRow)
{
    const fs::path sources = folder / "sources";
    fs::create_directories(sources);
    const auto meeting = sessionMeeting(QUuid::createUuid(),
                                        {{ArtifactKind::mix, toneWav(sources / "mix.wav")},
                                         {ArtifactKind::appRaw, rawAppFile(sources / "s_app16k_raw.tmp")}},
                                        CaptureEvidence::SourceSet {Source::app, Source::mic});
    const auto oldMix = row(meeting.id, ArtifactKind::mix).value();
    const auto raw = row(meeting.id, ArtifactKind::appRaw).value();
    auto queue = makeQueue();
    {
        const AudioFileUse::Lease reading(storeDir() / raw.relPath);
        repairRawApps(*queue);
    }
    EXPECT_EQ(kinds(artifacts(meeting.id)), (std::set {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::appRaw}));
    EXPECT_EQ(row(meeting.id, ArtifactKind::mix)->relPath, oldMix.relPath);  // a mix of both stays
    EXPECT_TRUE(fs::exists(storeDir() / raw.relPath));

    repairRawApps(*queue);  // it has its app track now: no longer a candidate
    EXPECT_TRUE(fs::exists(storeDir() / raw.relPath));
}
