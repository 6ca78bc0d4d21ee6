#include "Pipeline/Stages/TranscriptionCheckpoint.h"

#include "TemporaryFolder.h"
#include "Vault/VaultKeys.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

bool holds(const fs::path& file, std::string_view words)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(words) != std::string::npos;
}

bool sealUnderWay(const fs::path& root)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.path().filename().string().ends_with(".sealed.partial")) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(TranscriptionCheckpointKill, AProcessKilledWhileSavingLeavesNoTranscriptInClearAndTheSweepClearsTheRest)
{
    const TemporaryFolder folder;
    const fs::path root = folder / "transcribed";
    fs::create_directories(root);
    const QUuid job = QUuid::createUuid();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QString::fromUtf8(CHECKPOINT_SEAL_CHILD),
                {QString::fromStdString(root.string()), job.toString(QUuid::WithoutBraces)});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    bool caught = false;
    // The bound only catches a hang: saves repeat until one is seen under way.
    while (!(caught = sealUnderWay(root)) && child.state() == QProcess::Running && waited.elapsed() < 120'000) {
        QThread::usleep(100);
    }
    ASSERT_TRUE(caught) << "no save was seen under way";
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(60'000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        EXPECT_FALSE(entry.path().extension() == ".plain") << entry.path();
        EXPECT_FALSE(holds(entry.path(), "pelican")) << entry.path() << " holds the transcript in clear";
    }
    EXPECT_GE(files, 1);

    // The next launch finds no job for it: everything the saves left goes.
    EXPECT_GE(TranscriptionCheckpoint::sweep(root, {}), 1);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(TranscriptionCheckpointSweep, KeepsOnlyTheCheckpointsOfQueuedJobs)
{
    const TemporaryFolder folder;
    const fs::path root = folder / "transcribed";
    const QUuid queued = QUuid::createUuid();
    const QUuid gone = QUuid::createUuid();
    const std::optional<VaultRootKey> key = VaultRootKey::generate();
    TimestampedSegment segment;
    segment.text = "kept words";
    ASSERT_TRUE(TranscriptionCheckpoint::save(root, queued, {segment}, key));
    ASSERT_TRUE(TranscriptionCheckpoint::save(root, gone, {segment}, key));
    // What a killed save of an earlier version left, and a file that is not ours.
    const std::string goneName = TranscriptionCheckpoint::path(root, gone).stem().string();
    std::ofstream(root / (goneName + ".plain")) << "[]";
    std::ofstream(root / (goneName + ".sealed.partial")) << "x";
    std::ofstream(root / "notes.txt") << "x";

    EXPECT_EQ(TranscriptionCheckpoint::sweep(root, {queued}), 3);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string> {TranscriptionCheckpoint::path(root, queued).filename().string(), "notes.txt"}));
    const auto loaded = TranscriptionCheckpoint::load(root, queued, key);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at(0).text, "kept words");
}
