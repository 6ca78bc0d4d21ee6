#include "Detection/RecordOnlyCaptureStore.h"

#include "Audio/AudioFile.h"
#include "Audio/Store/RecordingStore.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

void writeWav(const std::filesystem::path& path)
{
    auto writer = WavFileWriter::create(path, 16000);
    ASSERT_TRUE(writer);
    const std::vector<float> samples(1600, 0.25f);
    ASSERT_TRUE(writer->append(samples));
    ASSERT_TRUE(writer->finish());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

const jsonenc::Timestamp storeEpoch = std::chrono::floor<std::chrono::milliseconds>(
    std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000)));

class RecordOnlyCaptureStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        const MeetingsDatabase::DatabaseKey key{7, 7, 7};
        meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        std::filesystem::create_directories(session);
    }

    RecordOnlyCaptureStore store(bool withMeetings = true)
    {
        return RecordOnlyCaptureStore({.outputDir = [this] { return folder / "store"; },
                                       .vaultKeys = nullptr,
                                       .meetings = withMeetings ? meetings : nullptr,
                                       .ops = ops,
                                       .now = [] { return storeEpoch + std::chrono::minutes(30); }});
    }

    RecordingResult recording(bool goodApp, bool raw)
    {
        RecordingResult r;
        r.mixPath = session / "rec_mix.wav";
        r.appPath = session / "rec_app.wav";
        r.micPath = session / "rec_mic.wav";
        writeWav(r.mixPath);
        writeWav(*r.micPath);
        if (goodApp) {
            writeWav(*r.appPath);
        } else {
            writeBytes(*r.appPath, "RIFF but not audio");
        }
        if (raw) {
            r.rawAppPath = session / "rec_app16k_raw.tmp";
            writeBytes(*r.rawAppPath, std::string(64, '\x01'));
        }
        r.micDelay = 0.25;
        r.recordingStartDate = storeEpoch;
        CaptureEvidence evidence;
        evidence.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
        evidence.retained = evidence.expected;
        r.captureEvidence = evidence;
        return r;
    }

    std::vector<ArtifactKind> storedKinds()
    {
        const auto rows = meetings->allMeetings(WorkspaceID::personal()).value();
        if (rows.size() != 1) return {};
        std::vector<ArtifactKind> kinds;
        // Held by name: a range over the temporary's value would outlive the temporary.
        const auto artifacts = meetings->artifacts(rows[0].id).value();
        for (const auto& artifact : artifacts) kinds.push_back(artifact.kind);
        std::ranges::sort(kinds);
        return kinds;
    }

    TemporaryFolder folder;
    std::filesystem::path session = folder / "captures" / "SESSION";
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;
};

TEST_F(RecordOnlyCaptureStoreTest, StoresTheTracksThatHoldAudioAndKeepsTheRawAppWhenTheAppTrackIsBad)
{
    struct Case {
        const char* name;
        bool goodApp;
        bool raw;
        std::vector<ArtifactKind> stored;
        std::vector<ArtifactKind> dropped;
    };
    const Case cases[] = {
        {"every track good", true, true, {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}, {}},
        {"bad app track, raw kept", false, true, {ArtifactKind::mix, ArtifactKind::appRaw, ArtifactKind::mic}, {ArtifactKind::app}},
        {"bad app track, no raw", false, false, {ArtifactKind::mix, ArtifactKind::mic}, {ArtifactKind::app}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingResult r = recording(c.goodApp, c.raw);
        const auto outcome = store().storeRecordOnly("Standup", "Zoom", r, WorkspaceID::personal());
        EXPECT_FALSE(outcome.failure);
        EXPECT_TRUE(outcome.meetingWritten);
        EXPECT_EQ(outcome.droppedKinds, c.dropped);
        auto expected = c.stored;
        std::ranges::sort(expected);
        EXPECT_EQ(storedKinds(), expected);
        const auto row = meetings->allMeetings(WorkspaceID::personal()).value().at(0);
        EXPECT_EQ(row.origin, MeetingOrigin::recordOnly);
        EXPECT_EQ(row.captureEvidence()->retained.contains(CaptureEvidence::Source::app), c.goodApp);
        EXPECT_FALSE(std::filesystem::exists(r.mixPath)) << "the session's copy goes once the meeting exists";
        if (r.rawAppPath) {
            EXPECT_FALSE(std::filesystem::exists(*r.rawAppPath));
        }
        // The microphone delay waits under the stored recording's stem.
        const auto mix = meetings->artifacts(row.id).value();
        const auto mixRow = std::ranges::find_if(mix, [](const auto& a) { return a.kind == ArtifactKind::mix; });
        const auto stem = RecordingFileSuffix::stripSuffix(std::filesystem::path(mixRow->relPath).filename().string());
        ASSERT_TRUE(stem);
        EXPECT_EQ(ops->pendingRecordingMicDelay(stem->stem).value(), 0.25);
        // Next case on fresh databases and folders.
        meetings.reset();
        ops.reset();
        std::filesystem::remove_all(folder / "store");
        std::filesystem::remove(folder / "ops.sqlite");
        std::filesystem::remove(folder / "meetings.sqlite");
        SetUp();
    }
}

TEST_F(RecordOnlyCaptureStoreTest, WithoutAMeetingsDatabaseNothingLeavesTheSession)
{
    const RecordingResult r = recording(true, true);
    const auto outcome = store(false).storeRecordOnly("Standup", "Zoom", r, WorkspaceID::personal());
    EXPECT_EQ(outcome.failure, "The recording could not be moved into the output folder.");
    EXPECT_FALSE(outcome.meetingWritten);
    for (const auto& path : {r.mixPath, *r.appPath, *r.micPath, *r.rawAppPath}) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(folder / "store" / "recordings") &&
                 !std::filesystem::is_empty(folder / "store" / "recordings"));
}

TEST_F(RecordOnlyCaptureStoreTest, AnUnusableCaptureKeepsItsEvidenceUnderTheRightOrigin)
{
    for (const bool recordOnly : {true, false}) {
        SCOPED_TRACE(recordOnly);
        UnusableCapture failure;
        failure.startedAt = storeEpoch + std::chrono::hours(1);  // later than now: stored with no length
        failure.evidence.expected = {CaptureEvidence::Source::app};
        EXPECT_TRUE(store().storeUnusable("Lost", "Zoom", WorkspaceID::personal(), failure, recordOnly));
    }
    auto rows = meetings->allMeetings(WorkspaceID::personal()).value();
    ASSERT_EQ(rows.size(), 2u);
    std::set<MeetingOrigin> origins;
    for (const auto& row : rows) {
        origins.insert(row.origin);
        EXPECT_TRUE(meetings->artifacts(row.id).value().empty());
        EXPECT_FALSE(row.durationSeconds);
    }
    EXPECT_EQ(origins, (std::set<MeetingOrigin>{MeetingOrigin::recordOnly, MeetingOrigin::pipeline}));
    EXPECT_FALSE(store(false).storeUnusable("Lost", "Zoom", WorkspaceID::personal(), UnusableCapture{}, true));
}

}  // namespace
