#include "Meetings/Operations/MeetingAudioPurge.h"

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "TemporaryFolder.h"
#include "OperationsTestTime.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class MeetingAudioPurgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {5, 5, 5};
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        outputDir = folder / "Meetings";
        fs::create_directories(outputDir / "m");
    }

    // Kinds with a file on disk unless `onDisk` is false; `moved` rows carry a destination.
    void store(const std::vector<std::tuple<ArtifactKind, std::string, bool, bool>>& files)
    {
        MeetingRow row;
        row.id = "ID";
        row.slug = "m";
        row.title = "Meeting";
        std::vector<ArtifactRow> artifacts;
        for (const auto& [kind, name, onDisk, moved] : files) {
            ArtifactRow artifact;
            artifact.meetingID = "ID";
            artifact.kind = kind;
            artifact.relPath = "m/" + name;
            if (moved) {
                artifact.destinationID = "DEST";
                artifact.remoteKey = "key/" + name;
            }
            artifacts.push_back(artifact);
            if (onDisk) {
                std::ofstream(outputDir / "m" / name) << "audio";
            }
        }
        ASSERT_TRUE(db->upsert(row, artifacts, {}, {}, {}, {}, std::nullopt));
    }

    std::vector<ArtifactKind> kinds()
    {
        std::vector<ArtifactKind> left;
        const auto rows = db->artifacts("ID").value();
        for (const auto& row : rows) {
            left.push_back(row.kind);
        }
        return left;
    }

    std::optional<jsonenc::Timestamp> stamp() { return db->meeting(MeetingsDatabase::MeetingKey::id, "ID").value()->audioPurgedAt; }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
    fs::path outputDir;
};

TEST_F(MeetingAudioPurgeTest, RemovesLocalAudioOnlyAndKeepsALeasedFileForTheNextPurge)
{
    store({{ArtifactKind::transcript, "transcript.md", true, false},
           {ArtifactKind::sidecar, "sidecar.json", true, false},
           {ArtifactKind::mix, "mix.wav", true, false},
           {ArtifactKind::mic, "mic.wav", true, false},
           {ArtifactKind::mix16k, "mix16k.wav", false, false},
           {ArtifactKind::app, "app.wav", false, true}});
    auto lease = std::make_unique<AudioFileUse::Lease>(outputDir / "m" / "mix.wav");
    EXPECT_EQ(MeetingAudioPurge::purgeAudio("ID", *db, outputDir, at(100), MeetingPurge::removeFile),
              (MeetingAudioPurge::Outcome {.removed = 2, .failed = 1}));
    EXPECT_EQ(kinds(), (std::vector {ArtifactKind::app, ArtifactKind::mix, ArtifactKind::sidecar, ArtifactKind::transcript}));
    EXPECT_TRUE(fs::exists(outputDir / "m" / "mix.wav"));
    EXPECT_FALSE(fs::exists(outputDir / "m" / "mic.wav"));
    EXPECT_TRUE(fs::exists(outputDir / "m" / "transcript.md"));
    EXPECT_EQ(stamp(), at(100));

    lease.reset();
    EXPECT_EQ(MeetingAudioPurge::purgeAudio("ID", *db, outputDir, at(200), MeetingPurge::removeFile),
              (MeetingAudioPurge::Outcome {.removed = 1, .failed = 0}));
    EXPECT_FALSE(fs::exists(outputDir / "m" / "mix.wav"));
    EXPECT_EQ(stamp(), at(100));  // the first stamp stays
}

TEST_F(MeetingAudioPurgeTest, NothingRemovedLeavesTheMeetingUnstamped)
{
    store({{ArtifactKind::mix, "mix.wav", false, true}, {ArtifactKind::mic, "mic.wav", true, false}});
    const MeetingFileRemover refusing = [](const fs::path&) -> std::expected<void, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    };
    EXPECT_EQ(MeetingAudioPurge::purgeAudio("ID", *db, outputDir, at(100), refusing),
              (MeetingAudioPurge::Outcome {.removed = 0, .failed = 1}));
    EXPECT_EQ(stamp(), std::nullopt);
    EXPECT_EQ(kinds().size(), 2U);
}

}  // namespace
