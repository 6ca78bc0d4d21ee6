// Moving a meeting's sealed audio out: nothing deleted here before the destination gives back
// the same bytes and the move is recorded.
#include "Offload/Engine/MeetingAudioOffload.h"

#include "Audio/Store/AudioFileUse.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "OffloadTestSupport.h"

#include <gtest/gtest.h>

using namespace offloadtest;

namespace {

struct OffloadTest : ::testing::Test {
    Library library;
    AudioTransferQueue queue;

    MeetingAudioOffload::Request request(const std::string& meetingID, DestinationPtr destination,
                                         CancellationToken cancel = {})
    {
        MeetingAudioOffload::Request r;
        r.meetingID = meetingID;
        r.db = library.db;
        r.storeDir = library.storeDir;
        r.destination = std::move(destination);
        r.now = at(90'000);
        r.keyProvider = storetest::keyed(library.key);
        r.cancel = cancel;
        return r;
    }

    MeetingAudioOffload::Outcome offload(MeetingAudioOffload::Request r)
    {
        return QCoro::waitFor(MeetingAudioOffload::offload(std::move(r), queue));
    }
};

}  // namespace

TEST_F(OffloadTest, SealedFilesLeaveOnlyAfterTheDestinationGivesBackTheSameBytes)
{
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic});
    std::vector<std::vector<std::uint8_t>> originals;
    for (const auto& row : files) originals.push_back(readBytes(library.localPath(row)));
    auto destination = std::make_shared<FolderStandIn>(library.folder / "Volume");

    const auto outcome = offload(request("m1", destination));
    EXPECT_EQ(outcome, (MeetingAudioOffload::Outcome {3, 0, false, 0, false, std::nullopt}));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_FALSE(fs::exists(library.localPath(files[i])));
        EXPECT_EQ(readBytes(destination->root() / library.localPath(files[i]).filename()), originals[i]);
    }
    const auto rows = library.db->offloadedAudioArtifacts("m1").value();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.destinationID, "D1");
        EXPECT_EQ(row.remoteKey, fs::path(row.relPath).filename().string());
        EXPECT_EQ(row.offloadedAt, at(90'000));
        EXPECT_TRUE(library.db->audioIdentity(row).value().has_value());
    }
    EXPECT_TRUE(library.db->localAudioArtifacts("m1").value().empty());
    EXPECT_TRUE(library.db->pendingAudioTransfers().value().empty());
    EXPECT_TRUE(library.leftovers().empty());

    // Nothing left here to move: all counts 0, nothing sent.
    EXPECT_EQ(offload(request("m1", destination)), MeetingAudioOffload::Outcome {});
    EXPECT_EQ(destination->uploads.load(), 3);
}

TEST_F(OffloadTest, ADestinationThatFailsLeavesTheOriginalAndTheIntent)
{
    using Fault = FolderStandIn::Fault;
    const std::string integrity = "The recording failed its integrity check. The original has been kept.";
    struct Case {
        const char* name;
        Fault fault;
        std::string message;
        std::string logCode;
    };
    const Case cases[] = {
        {"other bytes at the destination", Fault::otherBytes, integrity, "integrity"},
        {"a wrong size", Fault::wrongSize, integrity, "integrity"},
        {"failed mid-way", Fault::failMidUpload,
         "The destination is unavailable. Check its connection and credentials.", "failed"},
        {"unreachable", Fault::unreachable, "The destination is unavailable. Check its connection and credentials.",
         "failed"},
    };
    int meeting = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "m" + std::to_string(++meeting);
        const auto files = library.addMeeting(id, 1000, {ArtifactKind::mix, ArtifactKind::mic});
        const auto before = readBytes(library.localPath(files[0]));
        auto destination = std::make_shared<FolderStandIn>(library.folder / ("Volume" + id), c.fault);

        const auto outcome = offload(request(id, destination));
        EXPECT_EQ(outcome.moved, 0);
        EXPECT_EQ(outcome.failed, 2);  // each file fails with its sentence; the report shows the last
        EXPECT_EQ(outcome.failureMessage, c.message);
        EXPECT_EQ(readBytes(library.localPath(files[0])), before);
        EXPECT_EQ(library.db->localAudioArtifacts(id).value().size(), 2u);
        EXPECT_EQ(library.db->pendingAudioTransfers().value().size(), 2u * std::size_t(meeting) - 0u)
            << "the intents stay for the resume";
        EXPECT_TRUE(library.leftovers().empty());
    }
}

TEST_F(OffloadTest, AFileInUseFailsAloneAndTheOthersMove)
{
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    auto destination = std::make_shared<FolderStandIn>(library.folder / "Volume");
    AudioFileUse::Lease playing(library.localPath(files[0]));

    const auto outcome = offload(request("m1", destination));
    EXPECT_EQ(outcome.moved, 1);
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.failureMessage, "This recording is in use. Try again when playback or processing finishes.");
    EXPECT_TRUE(fs::exists(library.localPath(files[0])));
    EXPECT_FALSE(fs::exists(library.localPath(files[1])));
}

TEST_F(OffloadTest, AnObjectLeftByAnInterruptedMoveIsVerifiedNotSentAgain)
{
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix});
    auto destination = std::make_shared<FolderStandIn>(library.folder / "Volume");
    fs::copy_file(library.localPath(files[0]), destination->root() / "m1_mix.wav");

    EXPECT_EQ(offload(request("m1", destination)).moved, 1);
    EXPECT_EQ(destination->uploads.load(), 0);
    EXPECT_EQ(destination->downloads.load(), 1);  // the verification copy

    // An object of the right size but other bytes is not taken for the file.
    const auto second = library.addMeeting("m2", 1000, {ArtifactKind::mic});
    auto other = readBytes(library.localPath(second[0]));
    other[100] ^= 1;
    writeBytes(destination->root() / "m2_mic.wav", other);
    const auto outcome = offload(request("m2", destination));
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_TRUE(fs::exists(library.localPath(second[0])));
}

TEST_F(OffloadTest, TheRecordingsFolderItselfIsRefused)
{
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix});
    auto destination = std::make_shared<FolderStandIn>(library.storeDir / "m1");
    const auto outcome = offload(request("m1", destination));
    EXPECT_EQ(outcome.failureMessage, "Choose a folder outside Tallyhollow\u2019s local recordings folder.");
    EXPECT_EQ(destination->uploads.load(), 0);
    EXPECT_TRUE(fs::exists(library.localPath(files[0])));
}

TEST_F(OffloadTest, CancelledWhileWaitingLeavesTheFilesAndNoIntents)
{
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    auto destination = std::make_shared<FolderStandIn>(library.folder / "Volume");
    // Both slots are held by other work, so the meeting's first file waits.
    ASSERT_TRUE(QCoro::waitFor(queue.acquire("/x/1", false, {})));
    ASSERT_TRUE(QCoro::waitFor(queue.acquire("/x/2", false, {})));
    CancellationToken cancel;
    auto task = MeetingAudioOffload::offload(request("m1", destination, cancel), queue);
    ASSERT_TRUE(waitUntil([&] { return queue.waitingCount() == 1; }));
    cancel.cancel();
    const auto outcome = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.moved + outcome.failed, 0);
    for (const auto& row : files) EXPECT_TRUE(fs::exists(library.localPath(row)));
    EXPECT_TRUE(library.db->pendingAudioTransfers().value().empty());
    EXPECT_EQ(destination->uploads.load(), 0);
    queue.release("/x/1");
    queue.release("/x/2");
}

TEST_F(OffloadTest, WithoutAVaultKeyTheFileIsCheckedByItsBytesAndMoves)
{
    library.addMeeting("m1", 1000, {ArtifactKind::mix});
    auto destination = std::make_shared<FolderStandIn>(library.folder / "Volume");
    auto r = request("m1", destination);
    r.keyProvider = storetest::keyless();
    EXPECT_EQ(offload(std::move(r)).moved, 1);
}

TEST_F(OffloadTest, AFileOpenedAfterTheMoveIsRecordedStaysForTheSweeper)
{
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix});
    auto destination = std::make_shared<FolderStandIn>(library.folder / "Volume");
    std::unique_ptr<AudioFileUse::Lease> player;
    auto r = request("m1", destination);
    // The delete runs with the register locked; a player that started just before it wins.
    r.remove = [](const fs::path&) -> std::expected<void, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
    };
    const auto outcome = offload(std::move(r));
    EXPECT_EQ(outcome.cleanupPending, 1);
    EXPECT_EQ(outcome.moved, 0);
    EXPECT_TRUE(fs::exists(library.localPath(files[0])));
    EXPECT_EQ(library.db->cacheEntries().value().size(), 1u);  // already due
}
