// The storing pass of a one-hour three-track session, against the reference of sealing the same
// three files with the store alone in the same run, with the process's peak memory; and the
// orphan scan over 1,000 session folders that hold only recordings already processed.
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Passes/PipelineRecoveryPasses.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

long peakKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool tone(const fs::path& path, int hertz, double seconds)
{
    const std::string command = "sox -n -r 16000 -c 1 -b 16 '" + path.string() + "' synth " + std::to_string(seconds)
        + " sine " + std::to_string(hertz) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

int main(int argc, char** argv)
{
    TemporaryFolder folder;
    const fs::path data = folder / "data";
    fs::create_directories(data);
    ::setenv("TALLYHOLLOW_DATA_DIR", data.c_str(), 1);
    QCoreApplication application(argc, argv);

    const auto keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    const fs::path capture = folder / "capture";
    const fs::path storeDir = folder / "store";
    fs::create_directories(capture);
    auto ops = OpsDatabase::open(folder / "ops.sqlite").value();
    const MeetingsDatabase::DatabaseKey key {7, 7, 7};
    auto meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    PipelineMeetingRows rows;
    PipelineRecoveryPasses passes(keys, capture);

    const fs::path session = CaptureSessionLease::begin(capture).value()->directory();
    CaptureSessionManifest manifest;
    manifest.sessionID = QUuid::createUuid();
    (void)manifest.save(session);
    const double seconds = 3600;
    if (!tone(session / "s_mix.wav", 440, seconds) || !tone(session / "s_app.wav", 550, seconds)
        || !tone(session / "s_mic.wav", 660, seconds)) {
        std::fprintf(stderr, "could not write the fixture (sox)\n");
        return 1;
    }
    const long beforeKiB = peakKiB();

    // Reference: the store seals the three files, keeping them.
    QElapsedTimer timer;
    timer.start();
    const RecordingStore store(storeDir, keys);
    const auto sealed = store.ingest({{ArtifactKind::mix, session / "s_mix.wav", true},
                                      {ArtifactKind::app, session / "s_app.wav", true},
                                      {ArtifactKind::mic, session / "s_mic.wav", true}},
                                     PipelineRecoveryPasses::newStem());
    const double referenceSeconds = double(timer.nsecsElapsed()) / 1e9;
    // The pass's check of the sealed app track, alone: decrypted block by block, nothing written.
    timer.restart();
    const auto appCheck = store.checkWAV(storeDir / sealed.relPath(ArtifactKind::app).value_or("missing"));
    const double checkSeconds = double(timer.nsecsElapsed()) / 1e9;
    for (const auto& file : sealed.files) fs::remove(storeDir / file.relPath);

    PipelineQueueConfig config;
    config.logDir = folder / "logs";
    config.outputDir = storeDir;
    config.ops = ops;
    config.meetings = meetings;
    config.rowWriter = &rows;
    config.passes = &passes;
    PipelineQueue queue(config);
    auto job = PipelineJob::make("Bench", "Zoom", now());
    job.mixPath = session / "s_mix.wav";
    job.appPath = session / "s_app.wav";
    job.micPath = session / "s_mic.wav";
    timer.restart();
    queue.enqueue(job);
    while (queue.hasStoringTasks()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double passSeconds = double(timer.nsecsElapsed()) / 1e9;
    const auto stored = queue.job(job.id);
    std::printf("storing pass: %.2f s, job %s; reference (sealing alone): %.2f s; pass / reference = %.2fx (limit 1.6x)\n",
                passSeconds, stored ? std::string(toString(stored->state)).c_str() : "gone", referenceSeconds,
                passSeconds / referenceSeconds);
    std::printf("app-track check alone: %.2f s (%s), %.2fx the sealing\n", checkSeconds,
                std::string(toString(appCheck)).c_str(), checkSeconds / referenceSeconds);
    std::printf("peak memory: %.1f MiB (before the pass %.1f MiB; limit 64 MiB)\n", double(peakKiB()) / 1024,
                double(beforeKiB) / 1024);
    std::fflush(stdout);
    fs::remove_all(storeDir);

    // 1,000 session folders whose recordings were all processed: nothing is queued.
    std::vector<std::string> processed;
    for (int i = 0; i < 1000; ++i) {
        const fs::path folderPath = capture / ("S" + std::to_string(i));
        fs::create_directories(folderPath);
        CaptureSessionManifest facts;
        facts.sessionID = QUuid::createUuid();
        (void)facts.save(folderPath);
        const fs::path mix = folderPath / ("r" + std::to_string(i) + "_mix.wav");
        std::ofstream(mix) << std::string(4096, 'x');  // any content over 44 bytes
        processed.push_back(ProcessedRecordingsLedger::standardPath(mix));
    }
    (void)ops->markRecordingsProcessed(processed, now());
    timer.restart();
    auto scanning = passes.recoverOrphanedRecordings(queue, capture);
    QCoro::waitFor(scanning);
    const double scanSeconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("orphan scan of 1000 session folders: %.3f s (limit 2 s), jobs queued: %zu\n", scanSeconds,
                queue.jobs().size() - 1);
    return 0;
}
