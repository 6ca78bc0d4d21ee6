// An import onto a data folder whose small volume fills up. The volume is a tmpfs mounted in a
// mount namespace of this process's own, made in main() while the process has one thread; where
// the process may not make one, the tests skip and say why.
#include "PassesTestSupport.h"

#include "../../Meetings/Database/LogCapture.h"
#include "Audio/Store/RecordingStoreError.h"
#include "Pipeline/Stages/PipelineStages.h"
#include "Vault/SealedArtifactFile.h"

#include <QLocale>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

using namespace passestest;

namespace {

struct SmallVolume {
    fs::path outside;           // a folder on the ordinary disk, for the originals
    std::string unavailable;    // why there is no small volume, when there is none
};

SmallVolume& smallVolume()
{
    static SmallVolume volume;
    return volume;
}

std::int64_t freeBytes(const fs::path& at)
{
    struct statvfs info {};
    return ::statvfs(at.c_str(), &info) == 0 ? std::int64_t(info.f_bavail * info.f_frsize) : 0;
}

// Fills the volume of `at` until `keep` bytes are left.
fs::path fill(const fs::path& at, std::int64_t keep)
{
    const fs::path filler = at / "filler.bin";
    const std::int64_t size = freeBytes(at) - keep;
    std::ofstream(filler, std::ios::binary) << std::string(std::size_t(std::max<std::int64_t>(size, 0)), 'f');
    return filler;
}

bool intact(const fs::path& sealed, const std::shared_ptr<const VaultKeyProvider>& keys)
{
    auto reader = SealedArtifactReader::open(sealed, keys->currentKey());
    return reader && reader->authenticateAll().has_value();
}

// A recogniser that hears one line in whatever it is handed, and counts the calls. Given a
// step, it takes it on the first call before answering: a pass that fills the disk runs out of
// room after transcription, while it writes its tracks, transcript and state.
class OneLineEngine final : public TranscribingEngine {
public:
    explicit OneLineEngine(std::function<void()> onFirstCall = {}) : m_onFirstCall(std::move(onFirstCall)) {}
    std::string engineTypeName() const override { return "OneLineEngine"; }
    EngineModelState modelState() const override { return EngineModelState::loaded; }
    double downloadProgress() const override { return 1; }
    std::optional<std::string> lastLoadError() const override { return std::nullopt; }
    QCoro::Task<> loadModel() override { co_return; }
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>> transcribeSegments(
        fs::path, CancellationToken) override
    {
        if (++calls == 1 && m_onFirstCall) {
            m_onFirstCall();
        }
        TimestampedSegment heard;
        heard.end = 1;
        heard.text = "the line";
        co_return std::vector<TimestampedSegment> {heard};
    }
    int calls = 0;

private:
    std::function<void()> m_onFirstCall;
};

class FullDiskTest : public PassesTest {
protected:
    void SetUp() override
    {
        if (!smallVolume().unavailable.empty()) {
            GTEST_SKIP() << smallVolume().unavailable;
        }
        PassesTest::SetUp();
    }
};

}  // namespace

TEST_F(FullDiskTest, AnImportThatRunsOutOfSpaceWaitsSaysWhatItNeedsAndGoesOnOnceThereIsRoom)
{
    // A recording stored before the disk filled.
    const fs::path earlier = toneWav(smallVolume().outside / "earlier.wav", 2.0);
    const auto kept = store().ingest({{ArtifactKind::mix, earlier, false}}, "0123456789abcdef");
    ASSERT_EQ(kept.files.size(), 1u);
    const fs::path keptFile = storeDir() / kept.files.at(0).relPath;

    const fs::path original = toneWav(smallVolume().outside / "long-talk.wav", 60.0);
    const auto sealedSize = std::int64_t(
        SealedArtifactHeader::fresh(fs::file_size(original), SealedArtifactHeader::recordingChunkSize).sealedByteCount());
    // Room for the databases' few pages, not for the recording.
    const fs::path filler = fill(folder.path(), 256 * 1024);
    const meetingstest::LogCapture logs("com.tallyhollow.PipelineQueue");
    auto queue = makeQueue();
    auto job = PipelineJob::make("Long talk", "Files", now());
    job.mixPath = original;
    job.sourceIsUserFile = true;
    ASSERT_TRUE(queue->enqueue(job));
    ASSERT_TRUE(spinUntil([&] { return queue->job(job.id) && queue->job(job.id)->error; }));

    const auto waiting = queue->job(job.id).value();
    EXPECT_EQ(waiting.state, JobState::storing) << "waits, not failed";
    const std::string& said = *waiting.error;
    EXPECT_TRUE(said.starts_with(RecordingStoreError::noRoomToSaveOpening)) << said;
    EXPECT_NE(said.find((storeDir() / "recordings").string()), std::string::npos) << "says where: " << said;
    EXPECT_NE(said.find(QLocale().formattedDataSize(sealedSize, 0, QLocale::DataSizeSIFormat).toStdString()),
              std::string::npos) << "says how much: " << said;
    EXPECT_EQ(said.find(".partial"), std::string::npos) << said;
    EXPECT_EQ(said.find("Restore access"), std::string::npos) << said;
    EXPECT_EQ(logs.count("import_waiting_for_space job="), 1u);
    for (const auto& name : names(storeDir() / "recordings")) {
        EXPECT_FALSE(name.ends_with(".partial")) << name;
    }
    // Saved as waiting for room, so the next launch takes it up again. The record is written on
    // the database's own queue after the job changes, so it may land a moment later.
    const auto savedAsWaiting = [&] {
        const auto record = meetings->pendingImport(*waiting.namingSlug);
        if (!record || !*record || (*record)->ready) return false;
        const auto savedJob = PipelineJobCodec::fromJson((*record)->job);
        return savedJob && savedJob->error && savedJob->error->starts_with(RecordingStoreError::noRoomToSaveOpening);
    };
    EXPECT_TRUE(spinUntil(savedAsWaiting)) << "the pending import was not saved as waiting for room";

    fs::remove(filler);
    ASSERT_TRUE(spinUntil([&] { return queue->job(job.id)->state != JobState::storing; }));
    settle(*queue);
    const auto stored = queue->job(job.id).value();
    EXPECT_EQ(stored.state, JobState::waiting);
    EXPECT_FALSE(stored.error);
    ASSERT_TRUE(stored.mixPath);
    EXPECT_TRUE(intact(*stored.mixPath, keys));
    EXPECT_TRUE(intact(keptFile, keys)) << "the disk filling up damaged nothing stored";
    EXPECT_TRUE(meetings->pendingImport(*stored.namingSlug).value().value().ready);
}

TEST_F(FullDiskTest, CancellingAnImportThatWaitsForRoomStopsItsWait)
{
    const fs::path original = toneWav(smallVolume().outside / "cancelled-talk.wav", 60.0);
    const fs::path filler = fill(folder.path(), 256 * 1024);
    auto queue = makeQueue();
    auto job = PipelineJob::make("Cancelled talk", "Files", now());
    job.mixPath = original;
    job.sourceIsUserFile = true;
    ASSERT_TRUE(queue->enqueue(job));
    ASSERT_TRUE(spinUntil([&] { return queue->job(job.id) && queue->job(job.id)->error; }));
    queue->cancelJob(job.id);
    settle(*queue);
    EXPECT_FALSE(queue->hasStoringTasks());
    fs::remove(filler);
}

TEST_F(FullDiskTest, ProcessingThatWouldFillTheDiskWaitsSaysWhatItNeedsAndStartsOnceThereIsRoom)
{
    const fs::path recorded = toneWav(smallVolume().outside / "meeting.wav", 20.0);
    const auto landed = store().ingest({{ArtifactKind::mix, recorded, false}}, "fedcba9876543210");
    ASSERT_EQ(landed.files.size(), 1u);
    const fs::path filler = fill(folder.path(), 256 * 1024);

    const meetingstest::LogCapture logs("com.tallyhollow.PipelineQueue");
    PipelineStages stages(PipelineStagesConfig {.workRoot = folder / "work", .keyProvider = keys, .appVersion = "9.9"});
    const auto engine = std::make_shared<OneLineEngine>();
    const auto owned = makeQueue(true, &stages, engine);
    PipelineQueue& queue = *owned;
    auto job = PipelineJob::make("Long meeting", "Zoom", now());
    job.mixPath = storeDir() / landed.files.at(0).relPath;
    job.workspaceID = WorkspaceID::personal();
    ASSERT_TRUE(queue.enqueue(job));
    ASSERT_TRUE(spinUntil([&] { return queue.job(job.id)->error.has_value(); }));

    const auto waiting = queue.job(job.id).value();
    EXPECT_EQ(waiting.state, JobState::waiting) << "waits, not failed";
    const std::string& said = *waiting.error;
    EXPECT_TRUE(said.starts_with("Not enough free space to process the recording. It needs ")) << said;
    EXPECT_NE(said.find(" in " + std::string(std::getenv("TMPDIR"))), std::string::npos) << "says where: " << said;
    EXPECT_EQ(engine->calls, 0);
    EXPECT_EQ(logs.count("job_waiting_for_space job="), 1u);
    EXPECT_FALSE(fs::exists(folder / "work" / TranscriptLines::workFolderName(job.id)));
    // The operations database agrees with what the user sees.
    auto flushed = queue.flushed();
    QCoro::waitFor(flushed);
    const auto saved = ops->queueJobs().value();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().state, JobState::waiting);

    fs::remove(filler);
    ASSERT_TRUE(spinUntil([&] { return engine->calls > 0; }));
    ASSERT_TRUE(spinUntil([&] { return !queue.isProcessing() && !stages.isDraining(); }));
    EXPECT_EQ(logs.count("job_resumed_with_space job="), 1u);
    const auto after = queue.job(job.id);
    if (after) {
        EXPECT_FALSE(after->error && after->error->starts_with("Not enough free space")) << *after->error;
    }
}

TEST_F(FullDiskTest, APassThatFillsTheDiskWaitsSaysWhatItNeedsAndFinishesOnceThereIsRoom)
{
    const fs::path recorded = toneWav(smallVolume().outside / "filled-meeting.wav", 20.0);
    const auto landed = store().ingest({{ArtifactKind::mix, recorded, false}}, "0f1e2d3c4b5a6978");
    ASSERT_EQ(landed.files.size(), 1u);
    const fs::path stored = storeDir() / landed.files.at(0).relPath;

    const meetingstest::LogCapture logs("com.tallyhollow.PipelineQueue");
    fs::path filler;
    PipelineStages stages(PipelineStagesConfig {.workRoot = folder / "work", .keyProvider = keys, .appVersion = "9.9"});
    const auto engine = std::make_shared<OneLineEngine>([&] { filler = fill(folder.path(), 0); });
    const auto owned = makeQueue(true, &stages, engine);
    PipelineQueue& queue = *owned;
    auto job = PipelineJob::make("Filled meeting", "Zoom", now());
    job.mixPath = stored;
    job.workspaceID = WorkspaceID::personal();
    ASSERT_TRUE(queue.enqueue(job));
    ASSERT_TRUE(spinUntil([&] { return engine->calls > 0 && !queue.isProcessing() && !stages.isDraining(); }));

    const auto waiting = queue.job(job.id).value();
    EXPECT_EQ(waiting.state, JobState::waiting) << "waits, not failed: " << waiting.error.value_or("");
    const std::string said = waiting.error.value_or("");
    EXPECT_TRUE(said.starts_with("Not enough free space to process the recording. It needs ")) << said;
    EXPECT_NE(said.find(" in " + std::string(std::getenv("TMPDIR"))), std::string::npos) << "says where: " << said;
    for (const char* internal : {".sqlite", ".partial", "pipeline_", ".sealed"}) {
        EXPECT_EQ(said.find(internal), std::string::npos) << "names no internal file: " << said;
    }
    EXPECT_GE(logs.count("job_out_of_space job="), 1u);
    EXPECT_TRUE(intact(stored, keys)) << "the disk filling up damaged nothing stored";

    fs::remove(filler);
    ASSERT_TRUE(spinUntil([&] { return engine->calls > 1; }));
    ASSERT_TRUE(spinUntil([&] {
        const auto now = queue.job(job.id);
        return !queue.isProcessing() && !stages.isDraining() && (!now || now->state != JobState::waiting);
    }));
    settle(queue);
    const auto after = queue.job(job.id);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->state, JobState::error) << after->error.value_or("");
    EXPECT_FALSE(after->error) << *after->error;
    EXPECT_TRUE(intact(stored, keys));
    // The operations database agrees with the queue, and the meetings database is whole.
    const auto saved = ops->queueJobs().value();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().state, after->state);
    EXPECT_TRUE(meetings->meetingBySlug(targetSlug(*after)).value().has_value());
}

int main(int argc, char** argv)
{
    const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tallyhollow-fulldisk-XXXXXX").string();
        return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }();
    if (root.empty()) return 2;
    const fs::path small = root / "small";
    smallVolume().outside = root / "outside";
    fs::create_directories(small);
    fs::create_directories(smallVolume().outside);
    fs::create_directories(root / "xdg");
    // Before any thread starts: a process with several threads may not leave its mount namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        smallVolume().unavailable = std::string("no private mount namespace here: ") + std::strerror(errno);
    } else if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32m,mode=0700") != 0) {
        smallVolume().unavailable = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    } else {
        // Every temporary folder of the tests, with the databases and the store, on the small volume.
        ::setenv("TMPDIR", small.c_str(), 1);
    }
    fs::create_directories(small / "data");
    ::setenv("TALLYHOLLOW_DATA_DIR", (small / "data").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ::umount2(small.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
