#include "Storage/StorageSources.h"

#include "Inference/PinnedModelStore.h"
#include "Meetings/Database/MeetingsDatabase.h"

#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using meetingstest::file;
using meetingstest::meeting;

void writeBytes(const std::filesystem::path& path, std::size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// One pinned model of two files; the marker is written from `marker`, the files at `sizes`.
class PinnedModelInstall : public ::testing::Test {
protected:
    PinnedModelInstall()
    {
        manifest.catalogID = "catalog-7";
        ModelManifest::Model model;
        model.stableID = "speech.asr";
        model.modelReleaseID = "asr-2024";
        model.revision = "abc123";
        for (const auto& [path, bytes] : {std::pair {"Encoder/model.onnx", 4000}, std::pair {"vocab.txt", 300}}) {
            ModelManifest::Artifact artifact;
            artifact.installPath = path;
            artifact.bytes = bytes;
            model.artifacts.push_back(artifact);
        }
        manifest.models.push_back(model);
    }
    PinnedModelStore::Marker validMarker() const { return {"speech.asr", "asr-2024", "catalog-7", "abc123", 2}; }
    std::int64_t measure(const PinnedModelStore::Marker& marker, std::size_t encoderSize = 4000)
    {
        const auto folder = folderRoot.path() / "pinned" / "asr-2024";
        writeBytes(folder / "Encoder/model.onnx", encoderSize);
        writeBytes(folder / "vocab.txt", 300);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / PinnedModelStore::markerName) << marker.encoded();
        return StorageSources::installedModelBytes(manifest, folderRoot.path() / "pinned", folderRoot.path() / "local");
    }

    TemporaryFolder folderRoot;
    ModelManifest::Document manifest;
};

TEST_F(PinnedModelInstall, OnlyAConfirmedInstallCountsItsDeclaredSizes)
{
    struct Case {
        const char* name;
        void (*change)(PinnedModelStore::Marker&);
        std::size_t encoderSize;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"valid", [](PinnedModelStore::Marker&) {}, 4000, 4300},
        {"another catalog", [](PinnedModelStore::Marker& m) { m.catalogID = "catalog-8"; }, 4000, 0},
        {"another revision", [](PinnedModelStore::Marker& m) { m.revision = "abc124"; }, 4000, 0},
        {"another artifact count", [](PinnedModelStore::Marker& m) { m.artifactCount = 3; }, 4000, 0},
        {"another release", [](PinnedModelStore::Marker& m) { m.modelReleaseID = "asr-2025"; }, 4000, 0},
        {"one byte short", [](PinnedModelStore::Marker&) {}, 3999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PinnedModelStore::Marker marker = validMarker();
        c.change(marker);
        EXPECT_EQ(measure(marker, c.encoderSize), c.expected);
    }
}

TEST_F(PinnedModelInstall, AnUnreadableMarkerCountsNothingButTheLocalModelsStill)
{
    const auto folder = folderRoot.path() / "pinned" / "asr-2024";
    writeBytes(folder / "Encoder/model.onnx", 4000);
    writeBytes(folder / "vocab.txt", 300);
    writeBytes(folder / PinnedModelStore::markerName, 5);  // not JSON
    writeBytes(folderRoot.path() / "local" / "chat-1" / "model.gguf", 10000);

    EXPECT_EQ(StorageSources::installedModelBytes(manifest, folderRoot.path() / "pinned", folderRoot.path() / "local"),
              StorageSources::allocatedBytes({folderRoot.path() / "local" / "chat-1" / "model.gguf"}));
}

class RecordingRows : public meetingstest::DatabaseTest {
protected:
    std::vector<StorageDetailRow> rows()
    {
        return StorageSources::recordingRows(*database, store.path(), [](jsonenc::Timestamp) { return std::string("15 Dec 2026"); });
    }
    std::int64_t onDisk(const std::string& relPath, std::size_t size)
    {
        writeBytes(store.path() / relPath, size);
        return StorageSources::allocatedBytes({store.path() / relPath});
    }
    TemporaryFolder store;
};

TEST_F(RecordingRows, OneRowPerMeetingWithLocalAudio)
{
    const std::int64_t mixBytes = onDisk("r/a_mix.wav", 9000);
    (void)onDisk("r/a_mic.wav", 9000);  // moved away: its local copy does not count
    MeetingRow partly = meeting("A", "a", "Partly moved");
    partly.completedAt = meetingstest::at(1'700'000'500);
    partly.workspaceID = "work";
    add(partly, {file("A", ArtifactKind::mix, "r/a_mix.wav"), file("A", ArtifactKind::mic, "r/a_mic.wav", "s3")});

    (void)onDisk("r/b_mix.wav", 9000);
    add(meeting("B", "b", "All moved"), {file("B", ArtifactKind::mix, "r/b_mix.wav", "s3")});
    add(meeting("C", "c", "Files missing"), {file("C", ArtifactKind::mix, "r/c_mix.wav")});

    const std::int64_t writingBytes = onDisk("r/d_mix.wav", 100);
    add(meeting("D", "d", "Still going"), {file("D", ArtifactKind::mix, "r/d_mix.wav")});

    const auto found = rows();
    ASSERT_EQ(found.size(), 2U);
    const auto row = [&found](const std::string& id) {
        return *std::ranges::find(found, id, &StorageDetailRow::id);
    };
    EXPECT_EQ(row("A"), (StorageDetailRow {"A", "Partly moved", "Work", "15 Dec 2026", mixBytes, false, std::nullopt}));
    EXPECT_EQ(row("D"), (StorageDetailRow {"D", "Still going", "Personal", "15 Dec 2026", writingBytes, true, "Still writing up"}));
}

TEST_F(RecordingRows, CountsOverEveryWorkspaceAndAnEmptyLibrary)
{
    EXPECT_EQ(StorageSources::meetingCounts(*database), (StorageMeetingCounts {0, 0, 0}));
    EXPECT_TRUE(rows().empty());

    MeetingRow summarised = meeting("A", "a");
    summarised.protocolMD = "# Notes";
    MeetingRow emptySummary = meeting("B", "b");
    emptySummary.protocolMD = "";
    MeetingRow elsewhere = meeting("C", "c");
    elsewhere.workspaceID = "work";
    elsewhere.protocolMD = "# More";
    add(summarised);
    add(emptySummary);
    add(elsewhere);

    EXPECT_EQ(StorageSources::meetingCounts(*database), (StorageMeetingCounts {3, 2, 0}));
}

}  // namespace
