#include "PassesTestSupport.h"

#include "Pipeline/Queue/PipelineRecords.h"

#include <cctype>

using namespace passestest;
using Source = CaptureEvidence::Source;

namespace {

class StoringPassTest : public PassesTest {};

}  // namespace

TEST_F(StoringPassTest, SealsTheTracksRegistersTheMeetingAndReleasesTheSession)
{
    enum class AppTrack { valid, notAudio, missing };
    struct Case {
        const char* name;
        AppTrack app;
        bool appStored;
    };
    const Case cases[] = {
        {"valid app track: the raw capture is not needed", AppTrack::valid, true},
        {"app track that is not audio: the raw capture is kept instead", AppTrack::notAudio, false},
        {"app track that could not be stored", AppTrack::missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSessionManifest manifest;
        manifest.rawAppFileName = "rec_app16k_raw.tmp";
        const fs::path session = sessionFolder(true, manifest);
        toneWav(session / "rec_mix.wav");
        toneWav(session / "rec_mic.wav");
        if (c.app == AppTrack::valid) toneWav(session / "rec_app.wav");
        if (c.app == AppTrack::notAudio) writeBytes(session / "rec_app.wav", 4000);
        rawAppFile(session / "rec_app16k_raw.tmp");

        auto queue = makeQueue();
        auto job = PipelineJob::make("Standup", "Zoom", now());
        job.mixPath = session / "rec_mix.wav";
        job.appPath = session / "rec_app.wav";
        job.micPath = session / "rec_mic.wav";
        job.rawAppPath = session / "rec_app16k_raw.tmp";
        job.captureEvidence = CaptureSessionManifest::load(session)->evidence({Source::app, Source::mic});
        ASSERT_TRUE(queue->enqueue(job));
        EXPECT_EQ(queue->job(job.id)->state, JobState::storing);
        settle(*queue);

        const auto stored = queue->job(job.id).value();
        EXPECT_EQ(stored.state, JobState::waiting);
        EXPECT_EQ(stored.mixPath->parent_path(), storeDir() / "recordings");
        EXPECT_EQ(stored.micPath->parent_path(), storeDir() / "recordings");
        EXPECT_EQ(stored.appPath.has_value(), c.appStored);
        const auto rows = kinds(artifacts(meetings->meetingBySlug(*stored.namingSlug).value()->id));
        EXPECT_EQ(rows.contains(ArtifactKind::app), c.appStored);
        EXPECT_EQ(rows.contains(ArtifactKind::appRaw), !c.appStored);
        EXPECT_TRUE(rows.contains(ArtifactKind::mix) && rows.contains(ArtifactKind::mic));
        EXPECT_EQ(stored.captureEvidence->retained.contains(Source::app), c.appStored);
        const CaptureEvidence::Failure ingest {Source::app, CaptureEvidence::FailureKind::ingest, std::nullopt, std::nullopt};
        EXPECT_EQ(std::ranges::count(stored.captureEvidence->failures, ingest), c.appStored ? 0 : 1);
        EXPECT_TRUE(queue->storedStem(job.id).has_value());
        // Everything was absorbed (the raw file either stored or not needed), so the folder goes.
        EXPECT_FALSE(fs::exists(session)) << testing::PrintToString(names(session));
    }
}

TEST_F(StoringPassTest, AJobCancelledWhileItsFilesAreSealedStillGivesItsMeetingTheFiles)
{
    const fs::path session = sessionFolder(true);
    toneWav(session / "rec_mix.wav", 5.0);
    auto queue = makeQueue();
    auto job = PipelineJob::make("Cancelled", "Zoom", now());
    job.mixPath = session / "rec_mix.wav";
    ASSERT_TRUE(queue->enqueue(job));
    const std::string slug = *queue->job(job.id)->namingSlug;
    queue->cancelJob(job.id);  // while the pass seals on its worker

    const std::string meetingID = meetings->meetingBySlug(slug).value()->id;
    ASSERT_TRUE(spinUntil([&] { return kinds(artifacts(meetingID)).contains(ArtifactKind::mix); }));
    EXPECT_FALSE(queue->job(job.id).has_value());
    const auto rows = artifacts(meetingID);
    EXPECT_TRUE(fs::exists(storeDir() / rows.front().relPath));
}

TEST(StoringPassRules, AudioIsAlreadyStoredOnlyWhenEveryTrackLiesInTheStoreRecordings)
{
    const fs::path store = "/data/store";
    struct Case {
        const char* name;
        std::optional<fs::path> mix, app;
        bool stored;
    };
    const Case cases[] = {
        {"every track in recordings", store / "recordings/a_mix.wav", store / "recordings/a_app.wav", true},
        {"one track in a session folder", store / "recordings/a_mix.wav", "/capture/S/a_app.wav", false},
        {"a path that only reaches recordings through ..", store / "recordings/x/../a_mix.wav", std::nullopt, true},
        {"inside a subfolder of recordings", store / "recordings/x/a_mix.wav", std::nullopt, false},
        {"no tracks at all", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineJob job;
        job.mixPath = c.mix;
        job.appPath = c.app;
        EXPECT_EQ(PipelineQueue::audioIsAlreadyStored(job, store), c.stored);
    }
}

TEST(StoringPassRules, StemsAreSixteenLowerCaseHexDigits)
{
    const auto stem = PipelineRecoveryPasses::newStem();
    EXPECT_EQ(stem.size(), 16u);
    EXPECT_TRUE(std::ranges::all_of(stem, [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    EXPECT_NE(stem, PipelineRecoveryPasses::newStem());
}
