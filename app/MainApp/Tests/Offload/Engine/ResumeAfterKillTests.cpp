// A transfer started in a child process through the engine, on a real external-volume folder,
// killed with SIGKILL at each point of its way; the next launch's resume and copy sweep then
// finish it, and nothing is lost or left behind.
#include "Offload/Destinations/OffloadDestinationStore.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadPlayback.h"

#include "OffloadTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

using namespace offloadtest;

namespace {

struct KillCase {
    std::string action;  // move, download, export
    std::string stop;    // the child's stop point; "upload": killed once upload bytes are on the volume
    bool interruptsUpload = false;
};

void PrintTo(const KillCase& kill, std::ostream* out)
{
    *out << kill.action << " stopped at " << kill.stop;
}

std::string caseName(const ::testing::TestParamInfo<KillCase>& info)
{
    return info.param.action + "_" + info.param.stop;
}

std::optional<std::uintmax_t> inode(const fs::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return status.st_ino;
}

// Bytes of an upload in progress on the volume.
bool uploadUnderWay(const fs::path& volume)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(volume, error)) {
        if (entry.path().filename().string().starts_with(uploadFilePrefix) && entry.file_size(error) > 0) return true;
    }
    return false;
}

class ResumeAfterKill : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override
    {
        std::ofstream(library.folder / vaultKeyFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(library.key.rawBytes().data()), VaultRootKey::byteCount);
        destinationID =
            store.addExternalVolume("Archive", VolumeBookmark::make(volume.path()).value(), volume.path().string())
                .value();
        playback.destinations = [this](const std::string& id) { return store.destination(id); };
        playback.db = library.db;
        playback.storeDir = library.storeDir;
        playback.keyProvider = storetest::keyed(library.key);
        playback.queue = &queue;
    }

    MeetingAudioOffload::Outcome moveNow(const std::string& meetingID)
    {
        MeetingAudioOffload::Request request {meetingID, library.db, library.storeDir,
                                              store.destination(destinationID).value(), at(5000), true,
                                              playback.keyProvider, {}, {}};
        return QCoro::waitFor(MeetingAudioOffload::offload(std::move(request), queue));
    }

    // Starts the child and kills it once `reached` holds; answers whether it was killed there.
    bool killWhen(const KillCase& kill, const std::function<bool()>& reached)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromUtf8(OFFLOAD_TRANSFER_CHILD),
                    {QString::fromStdString(library.folder.path().string()), QString::fromStdString(destinationID),
                     "m1", QString::fromStdString(kill.action), QString::fromStdString(kill.stop)});
        if (!child.waitForStarted()) return false;
        QElapsedTimer waited;
        waited.start();
        bool there = false;
        while (!(there = reached()) && child.state() == QProcess::Running && waited.elapsed() < 120'000) {
            QThread::usleep(200);
        }
        if (there) ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(60'000);
        return there && child.exitStatus() == QProcess::CrashExit;
    }

    std::string reachedPoint() const
    {
        std::ifstream in(library.folder / reachedFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The next launch: pending transfers resumed, then the copy sweeper's pass.
    void relaunch()
    {
        QCoro::waitFor(OffloadCacheSweeper::resumeTransfers(
            playback, [](const std::string&, const std::optional<std::string>&, bool) { }, {}));
        OffloadCacheSweeper::clean(playback, playback.now());
    }

    ArtifactRow mixRow()
    {
        const auto rows = library.db->artifacts("m1");
        EXPECT_TRUE(rows);
        for (const ArtifactRow& row : rows.value_or(std::vector<ArtifactRow> {})) {
            if (row.kind == ArtifactKind::mix) return row;
        }
        ADD_FAILURE() << "no mix row";
        return {};
    }

    Library library;
    TemporaryFolder volume;
    OffloadDestinationStore::Secrets secrets {[](const std::string&) { return std::optional<std::string>(); },
                                              [](const std::string&, const std::string&) { return true; },
                                              [](const std::string&) { }};
    OffloadDestinationStore store {*library.db, secrets};
    std::string destinationID;
    AudioTransferQueue queue;
    OffloadPlayback playback;
};

class MoveKilled : public ResumeAfterKill { };

TEST_P(MoveKilled, TheNextLaunchFinishesTheMoveAndTheOriginalStaysUntilItsCopyIsProven)
{
    const KillCase& kill = GetParam();
    // Large enough that the copy to the volume takes a while when it is killed in the middle.
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix}, kill.interruptsUpload ? 48 << 20 : 70'000);
    const fs::path local = library.localPath(files[0]);
    const auto original = readBytes(local);
    const fs::path remote = volume.path() / local.filename();

    if (kill.interruptsUpload) {
        ASSERT_TRUE(killWhen(kill, [&] { return uploadUnderWay(volume.path()); }));
        // Usually the copy is cut off; one that finished first is a later step, resumed the same way.
        RecordProperty("cutMidUpload", uploadUnderWay(volume.path()) && !fs::exists(remote));
    } else {
        ASSERT_TRUE(killWhen(kill, [&] { return fs::exists(library.folder / reachedFile); }));
        ASSERT_EQ(reachedPoint(), kill.stop);
    }
    // Killed anywhere, the original is here, whole; deleting it is the move's last step.
    ASSERT_TRUE(fs::exists(local));
    EXPECT_EQ(readBytes(local), original);
    const auto uploadedBefore = inode(remote);
    if (!kill.interruptsUpload) {
        EXPECT_EQ(mixRow().destinationID.has_value(), kill.stop == "record");
        EXPECT_EQ(uploadedBefore.has_value(), kill.stop == "readback" || kill.stop == "record");
    }

    relaunch();

    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(readBytes(remote), original);
    EXPECT_EQ(mixRow().destinationID, destinationID);
    if (uploadedBefore) {
        EXPECT_EQ(inode(remote), uploadedBefore) << "the object already there is checked, not sent again";
    }
    EXPECT_EQ(library.db->pendingAudioTransfers().value_or(std::vector<AudioTransferIntent>(1)).size(), 0u);
    EXPECT_EQ(library.leftovers(), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, MoveKilled,
                         ::testing::Values(KillCase {"move", "intents"}, KillCase {"move", "upload", true},
                                           KillCase {"move", "readback"}, KillCase {"move", "record"}),
                         caseName);

class FetchKilled : public ResumeAfterKill { };

TEST_P(FetchKilled, TheNextLaunchFetchesTheCopyAndLeavesNoTemporaryFile)
{
    const KillCase& kill = GetParam();
    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix});
    const fs::path local = library.localPath(files[0]);
    const auto original = readBytes(local);
    ASSERT_EQ(moveNow("m1").moved, 1);
    ASSERT_FALSE(fs::exists(local));

    ASSERT_TRUE(killWhen(kill, [&] { return fs::exists(library.folder / reachedFile); }));
    ASSERT_EQ(reachedPoint(), kill.stop);
    // Nothing unverified is installed: the killed fetch put no file at the recording's place.
    EXPECT_FALSE(fs::exists(local));

    relaunch();

    // Fetched and kept by the copy sweeper's pass after it: its expiry was set anew.
    EXPECT_EQ(readBytes(local), original);
    EXPECT_EQ(mixRow().destinationID, destinationID) << "a fetched copy leaves the recording moved";
    EXPECT_EQ(readBytes(volume.path() / local.filename()), original);
    EXPECT_EQ(library.db->pendingAudioTransfers().value_or(std::vector<AudioTransferIntent>(1)).size(), 0u);
    EXPECT_EQ(library.leftovers(), std::vector<std::string> {});
    // An export is not carried on by itself; its fetch is, and exporting again starts from it.
    EXPECT_FALSE(fs::exists(library.folder / "exported"));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, FetchKilled,
                         ::testing::Values(KillCase {"download", "intents"}, KillCase {"download", "fetched"},
                                           KillCase {"export", "fetched"}),
                         caseName);

}  // namespace
