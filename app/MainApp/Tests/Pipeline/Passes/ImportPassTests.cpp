#include "PassesTestSupport.h"

#include "Pipeline/Queue/QueueRestore.h"

#include <QProcessEnvironment>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <numeric>
#include <sys/types.h>

using namespace passestest;

namespace {

constexpr std::string_view notStoredText =
    "Couldn't save the recording. Restore access to the original files and try again. ";

fs::path trashInfo(const fs::path& original)
{
    const fs::path xdg = std::getenv("XDG_DATA_HOME");
    return xdg / "Trash" / "info" / (original.filename().string() + ".trashinfo");
}

class ImportPassTest : public PassesTest {
protected:
    PipelineJob importJob(const std::string& title, std::optional<fs::path> mix, std::optional<fs::path> mic)
    {
        auto job = PipelineJob::make(title, "Files", now());
        job.mixPath = std::move(mix);
        job.micPath = std::move(mic);
        job.sourceIsUserFile = true;
        job.deleteOriginals = true;
        return job;
    }
};

}  // namespace

TEST_F(ImportPassTest, AFileThatCannotBeReadFailsTheImportAndARetryStoresOnlyWhatIsMissing)
{
    const fs::path originals = folder / "originals";
    fs::create_directories(originals);
    const fs::path mix = toneWav(originals / "talk-a.wav");
    const fs::path mic = originals / "talk-a-mic.wav";  // not there yet: access lost
    auto queue = makeQueue();
    const auto job = importJob("Imported talk", mix, mic);
    ASSERT_TRUE(queue->enqueue(job));
    settle(*queue);

    const auto failed = queue->job(job.id).value();
    ASSERT_EQ(failed.state, JobState::error);
    EXPECT_TRUE(failed.error->starts_with(notStoredText));
    EXPECT_GT(failed.error->size(), notStoredText.size());  // the store's own failure text follows
    const std::string slug = *failed.namingSlug;
    const auto record = meetings->pendingImport(slug).value().value();
    ASSERT_EQ(record.sources.size(), 2u);
    ASSERT_TRUE(record.sources[0].file.has_value());
    EXPECT_FALSE(record.sources[1].file.has_value());
    EXPECT_TRUE(fs::exists(mix));  // nothing is trashed before every file is stored
    ASSERT_TRUE(meetings->meetingBySlug(slug).value().has_value());  // stored audio keeps the meeting

    toneWav(mic, 1.0, 660);
    ASSERT_TRUE(passes.retryImport(*queue, slug));
    EXPECT_FALSE(passes.retryImport(*queue, slug));  // its pass is running
    settle(*queue);

    const auto finished = queue->job(job.id).value();
    EXPECT_EQ(finished.state, JobState::waiting);
    EXPECT_EQ(finished.micPath->parent_path(), storeDir() / "recordings");
    const auto done = meetings->pendingImport(slug).value().value();
    EXPECT_TRUE(done.ready);
    EXPECT_FALSE(done.deleteOriginals);
    EXPECT_EQ(done.stem, record.stem);
    EXPECT_EQ(done.sources[0].file, record.sources[0].file);  // stored once, not again
    for (const auto& original : {mix, mic}) {
        EXPECT_FALSE(fs::exists(original));
        EXPECT_TRUE(fs::exists(trashInfo(original))) << original;
    }
    EXPECT_FALSE(passes.retryImport(*queue, slug));  // ready
}

TEST_F(ImportPassTest, OriginalsThatAlreadyLieInTheStoreAreNeverTrashed)
{
    fs::create_directories(storeDir() / "recordings");
    fs::create_directory_symlink(storeDir() / "recordings", folder / "linked");
    const fs::path inside = toneWav(folder / "linked" / "kept-through-link.wav");
    const fs::path outside = toneWav(folder / "leaves.wav", 1.0, 660);
    std::vector<fs::path> notTrashed;
    auto queue = makeQueue();
    queue->onOriginalNotTrashed = [&](const fs::path& file) { notTrashed.push_back(file); };
    const auto job = importJob("Linked", inside, outside);
    ASSERT_TRUE(queue->enqueue(job));
    settle(*queue);

    EXPECT_EQ(queue->job(job.id)->state, JobState::waiting);
    EXPECT_TRUE(fs::exists(inside));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(notTrashed.empty());
}

TEST_F(ImportPassTest, AnOriginalTheTrashRefusesIsReportedAndTheImportStillCompletes)
{
    const fs::path first = toneWav(folder / "first.wav");
    const fs::path second = toneWav(folder / "second.wav", 1.0, 660);
    std::vector<fs::path> notTrashed;
    auto queue = makeQueue();
    queue->trashImportedOriginal = [&](const fs::path& file) { return file != first; };
    queue->onOriginalNotTrashed = [&](const fs::path& file) { notTrashed.push_back(file); };
    const auto job = importJob("Refused", first, second);
    ASSERT_TRUE(queue->enqueue(job));
    settle(*queue);

    EXPECT_EQ(queue->job(job.id)->state, JobState::waiting);
    EXPECT_EQ(notTrashed, std::vector<fs::path> {first});
}

TEST_F(ImportPassTest, WithoutAMeetingsDatabaseTheJobFailsAtOnce)
{
    PipelineQueueConfig config;
    config.logDir = folder / "logs";
    config.outputDir = storeDir();
    config.passes = &passes;
    PipelineQueue queue(std::move(config));
    const auto job = importJob("Nowhere", toneWav(folder / "nowhere.wav"), std::nullopt);
    ASSERT_TRUE(queue.enqueue(job));
    settle(queue);
    EXPECT_EQ(queue.job(job.id)->error, "The meeting could not be saved. Add the file again.");
    EXPECT_TRUE(fs::exists(folder / "nowhere.wav"));
}

// --- A crash in the middle of an import --------------------------------------------------------

namespace {

const char* const childVariable = "TALLYHOLLOW_PASSES_IMPORT_CHILD";

struct ImportRun {
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::shared_ptr<const VaultKeyProvider> keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    PipelineMeetingRows rows;
    std::unique_ptr<PipelineRecoveryPasses> passes;

    explicit ImportRun(const fs::path& root)
        : ops(OpsDatabase::open(root / "ops.sqlite").value())
        , passes(std::make_unique<PipelineRecoveryPasses>(keys, root / "capture"))
    {
        const MeetingsDatabase::DatabaseKey key {7, 7, 7};
        meetings = MeetingsDatabase::open(root / "meetings.sqlite", &key).value();
    }

    std::unique_ptr<PipelineQueue> queue(const fs::path& root)
    {
        PipelineQueueConfig config;
        config.logDir = root / "logs";
        config.outputDir = root / "store";
        config.ops = ops;
        config.meetings = meetings;
        config.rowWriter = &rows;
        config.passes = passes.get();
        return std::make_unique<PipelineQueue>(std::move(config));
    }
};

// A long 16 kHz 16-bit mono tone, written directly: made by sox, the crash test's six ten-minute
// originals took most of its time, and far longer on a busy machine.
void writeLongToneWav(const fs::path& path, double seconds, int hertz)
{
    constexpr std::uint32_t sampleRate = 16000;
    const auto frames = std::uint32_t(seconds * sampleRate);
    const std::uint32_t period = sampleRate / std::gcd(sampleRate, std::uint32_t(hertz));
    std::vector<std::int16_t> cycle(period);
    for (std::uint32_t i = 0; i < period; ++i) {
        cycle[i] = std::int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * hertz * double(i) / sampleRate)));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(sampleRate);
    put32(sampleRate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(frames * 2);
    for (std::uint32_t written = 0; written < frames;) {
        const std::uint32_t count = std::min(period, frames - written);
        out.write(reinterpret_cast<const char*>(cycle.data()), std::streamsize(count * sizeof(std::int16_t)));
        written += count;
    }
    ASSERT_TRUE(out.good()) << path;
}

std::vector<fs::path> originalsOf(const fs::path& root)
{
    return {root / "originals" / "talk_mix.wav", root / "originals" / "talk_app.wav", root / "originals" / "talk_mic.wav"};
}

}  // namespace

// The child: imports the three originals until the parent kills it.
int runImportChild(const fs::path& root)
{
    ImportRun run(root);
    auto queue = run.queue(root);
    const auto originals = originalsOf(root);
    auto job = PipelineJob::make("Crashing import", "Files", now());
    job.mixPath = originals[0];
    job.appPath = originals[1];
    job.micPath = originals[2];
    job.sourceIsUserFile = true;
    job.deleteOriginals = true;
    queue->enqueue(job);
    spinUntil([&] { return queue->job(job.id)->state != JobState::storing; }, 600000);
    return 3;  // finished before it was killed: the parent reports that
}

TEST(ImportCrash, AnImportKilledAfterEachStoredFileResumesWithOnlyTheMissingFiles)
{
    for (std::size_t storedBeforeKill : {1u, 2u}) {
        SCOPED_TRACE(storedBeforeKill);
        TemporaryFolder root;
        fs::create_directories(root / "originals");
        int hertz = 300 + int(storedBeforeKill) * 100;
        for (const auto& original : originalsOf(root.path())) {
            writeLongToneWav(original, 600, hertz += 50);  // large enough that a copy is caught in the act
        }
        ImportRun run(root.path());
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childVariable, QString::fromStdString(root.path().string()));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        const auto storedFiles = [&]() -> std::size_t {
            const auto records = run.meetings->imports();
            return records && !records->empty() ? records->front().files().size() : 0;
        };
        ASSERT_TRUE(spinUntil([&] { return storedFiles() >= storedBeforeKill; }, 120000));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        const auto interrupted = run.meetings->imports().value().front();
        ASSERT_EQ(interrupted.files().size(), storedBeforeKill);

        auto queue = run.queue(root.path());
        auto loading = queue->loadSnapshot();
        QCoro::waitFor(loading);
        ASSERT_EQ(queue->jobs().size(), 1u);
        const auto failed = queue->jobs().front();
        EXPECT_EQ(failed.state, JobState::error);
        EXPECT_EQ(failed.error, QueueRestore::importInterruptedText);

        ASSERT_TRUE(run.passes->retryImport(*queue, *failed.namingSlug));
        EXPECT_TRUE(spinUntil([&] { return queue->job(failed.id)->state == JobState::waiting; }, 120000));
        const auto finished = run.meetings->pendingImport(*failed.namingSlug).value().value();
        EXPECT_TRUE(finished.ready);
        for (std::size_t i = 0; i < storedBeforeKill; ++i) {
            EXPECT_EQ(finished.sources[i].file, interrupted.sources[i].file);  // not stored again
        }
        const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
        for (const auto& original : originalsOf(root.path())) {
            EXPECT_FALSE(fs::exists(original));
            EXPECT_TRUE(fs::exists(trashInfo(original))) << original;
        }
        const auto trashed = names(trash);
        EXPECT_EQ(std::ranges::count_if(trashed, [](const std::string& name) { return name.starts_with("talk_"); }), 3)
            << testing::PrintToString(trashed);  // each original once
        queue.reset();
        fs::remove_all(trash);
        fs::remove_all(trash.parent_path() / "info");
    }
}
