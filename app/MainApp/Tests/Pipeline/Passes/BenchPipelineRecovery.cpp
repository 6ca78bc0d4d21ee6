// The storing pass of a one-hour three-track session against its reference, sealing the same
// three files with the same store call the pass makes (RecordingStore::ingest, sources consumed),
// with the process's peak memory; and the orphan scan over 1,000 session folders that hold only
// recordings already processed.
//
// The pass and the reference run interleaved, in alternating order, on fresh copies of the same
// tracks that are on disk before the clock starts (as a finished recording is), each after the
// file system has settled; the figure is the median of the repetitions. While a pass runs the
// GUI thread sleeps in its event loop, as it does in the application.
//
// bench_pipeline_recovery [repetitions (default 7)]
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Passes/PipelineRecoveryPasses.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "Support/FileDescriptor.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Track {
    ArtifactKind kind;
    const char* name;
    int hertz;
};
constexpr std::array<Track, 3> tracks {{{ArtifactKind::mix, "s_mix.wav", 440},
                                        {ArtifactKind::app, "s_app.wav", 550},
                                        {ArtifactKind::mic, "s_mic.wav", 660}}};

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

// Copies of the three tracks in `folder`, synced like a recorder's finished files.
bool copyTracks(const fs::path& originals, const fs::path& folder)
{
    for (const Track& track : tracks) {
        std::error_code error;
        fs::copy_file(originals / track.name, folder / track.name, fs::copy_options::overwrite_existing, error);
        FileDescriptor copy(::open((folder / track.name).c_str(), O_RDONLY | O_CLOEXEC));
        if (error || !copy.valid() || ::fsync(copy.get()) != 0) {
            return false;
        }
    }
    return true;
}

// Commits what earlier steps left in the journal (the last run's removals) before the clock
// starts, so that neither side of the comparison pays for the other. A folder's fsync commits
// the file system's journal; the copies' data were synced when they were made.
void settle(const std::vector<fs::path>& folders)
{
    for (const auto& folder : folders) {
        FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.valid()) {
            ::fsync(directory.get());
        }
    }
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> pass;
    std::vector<double> reference;
    std::vector<double> ratio;  // per repetition, against the reference run beside it
    std::vector<double> check;
};

}  // namespace

int main(int argc, char** argv)
{
    TemporaryFolder folder;
    const fs::path data = folder / "data";
    fs::create_directories(data);
    ::setenv("TALLYHOLLOW_DATA_DIR", data.c_str(), 1);
    QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    const auto keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    const fs::path capture = folder / "capture";
    const fs::path storeDir = folder / "store";
    const fs::path hourTracks = folder / "hour";
    const fs::path shortTracks = folder / "short";
    const fs::path referenceDir = folder / "reference";
    for (const auto& path : {capture, hourTracks, shortTracks, referenceDir}) fs::create_directories(path);
    auto ops = OpsDatabase::open(folder / "ops.sqlite").value();
    const MeetingsDatabase::DatabaseKey key {7, 7, 7};
    auto meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    PipelineMeetingRows rows;
    PipelineRecoveryPasses passes(keys, capture);

    for (const Track& track : tracks) {
        if (!tone(hourTracks / track.name, track.hertz, 3600) || !tone(shortTracks / track.name, track.hertz, 5)) {
            std::fprintf(stderr, "could not write the fixture (sox)\n");
            return 1;
        }
    }

    PipelineQueueConfig config;
    config.logDir = folder / "logs";
    config.outputDir = storeDir;
    config.ops = ops;
    config.meetings = meetings;
    config.rowWriter = &rows;
    config.passes = &passes;
    PipelineQueue queue(config);
    const RecordingStore store(storeDir, keys);

    // The reference: the store call the pass makes, on its own.
    const auto runReference = [&](const fs::path& originals, Figures& figures) {
        if (!copyTracks(originals, referenceDir)) return false;
        std::vector<RecordingStore::Incoming> incoming;
        for (const Track& track : tracks) incoming.push_back({track.kind, referenceDir / track.name, false});
        settle({store.recordingsDir(), referenceDir});
        QElapsedTimer timer;
        timer.start();
        const auto sealed = store.ingest(incoming, PipelineRecoveryPasses::newStem());
        figures.reference.push_back(seconds(timer));
        // The pass's check of the sealed app track, alone: decrypted block by block, nothing written.
        timer.restart();
        const auto appCheck = store.checkWAV(storeDir / sealed.relPath(ArtifactKind::app).value_or("missing"));
        figures.check.push_back(seconds(timer));
        for (const auto& file : sealed.files) fs::remove(storeDir / file.relPath);
        return sealed.files.size() == 3 && appCheck == RecordingStore::WAVCheck::valid;
    };

    // The pass, from enqueueing a finished capture until its storing task has ended.
    const auto runPass = [&](const fs::path& originals, Figures& figures) {
        auto lease = CaptureSessionLease::begin(capture);
        if (!lease) return false;
        const fs::path session = (*lease)->directory();
        CaptureSessionManifest manifest;
        manifest.sessionID = QUuid::createUuid();
        if (!manifest.save(session) || !copyTracks(originals, session)) return false;
        auto job = PipelineJob::make("Bench", "Zoom", now());
        job.mixPath = session / tracks[0].name;
        job.appPath = session / tracks[1].name;
        job.micPath = session / tracks[2].name;
        settle({store.recordingsDir(), session});

        QEventLoop loop;
        const auto stopWhenStored = [&] {
            if (!queue.hasStoringTasks()) loop.quit();
        };
        const auto connection = QObject::connect(&queue, &PipelineQueue::jobsChanged, &loop, stopWhenStored);
        QTimer fallback;  // a pass that fails ends without a state change
        QObject::connect(&fallback, &QTimer::timeout, &loop, stopWhenStored);
        fallback.start(50);
        QElapsedTimer timer;
        timer.start();
        queue.enqueue(job, std::move(*lease));
        if (queue.hasStoringTasks()) loop.exec();
        figures.pass.push_back(seconds(timer));
        QObject::disconnect(connection);

        const auto stored = queue.job(job.id);
        if (!stored) return false;
        for (const auto& path : {stored->mixPath, stored->appPath, stored->micPath}) {
            if (path && path->parent_path() == store.recordingsDir()) fs::remove(*path);
        }
        return stored->state == JobState::waiting;
    };

    // One short session each way first, so that neither side pays for first use (threads,
    // database statements, folders).
    if (Figures warmUp; !runReference(shortTracks, warmUp) || !runPass(shortTracks, warmUp)) {
        std::fprintf(stderr, "the warm-up failed\n");
        return 1;
    }
    const long beforeKiB = peakKiB();

    Figures figures;
    for (int i = 0; i < repetitions; ++i) {
        // Alternating order, so that neither side always runs right after the other's removals.
        const bool referenceFirst = i % 2 == 0;
        const bool ok = referenceFirst ? runReference(hourTracks, figures) && runPass(hourTracks, figures)
                                       : runPass(hourTracks, figures) && runReference(hourTracks, figures);
        if (!ok) {
            std::fprintf(stderr, "repetition %d failed\n", i + 1);
            return 1;
        }
        figures.ratio.push_back(figures.pass.back() / figures.reference.back());
        std::printf("  repetition %d: pass %.2f s, reference %.2f s, %.2fx\n", i + 1, figures.pass.back(),
                    figures.reference.back(), figures.ratio.back());
        std::fflush(stdout);
    }
    std::printf("storing pass of a one-hour three-track session, median of %d: %.2f s (best %.2f s)\n", repetitions,
                median(figures.pass), std::ranges::min(figures.pass));
    std::printf("reference (RecordingStore::ingest of the same three files, sources consumed), median: %.2f s "
                "(best %.2f s)\n",
                median(figures.reference), std::ranges::min(figures.reference));
    std::printf("pass / reference: median of the repetitions' ratios %.2fx (best %.2fx, worst %.2fx), ratio of the "
                "medians %.2fx (limit 1.6x)\n",
                median(figures.ratio), std::ranges::min(figures.ratio), std::ranges::max(figures.ratio),
                median(figures.pass) / median(figures.reference));
    std::printf("app-track check alone, median: %.3f s, %.2fx the sealing\n", median(figures.check),
                median(figures.check) / median(figures.reference));
    std::printf("peak memory: %.1f MiB (before the repetitions %.1f MiB; limit 64 MiB)\n", double(peakKiB()) / 1024,
                double(beforeKiB) / 1024);
    const benchlines::Printer bench("pipeline_recovery");
    bench.figure("storing_pass", median(figures.pass), "s");
    bench.ratio("storing_pass", median(figures.pass) / median(figures.reference), "RecordingStore::ingest of the same files",
                benchlines::atMost(1.6));
    bench.ratio("app_track_check", median(figures.check) / median(figures.reference), "RecordingStore::ingest of the same files");
    bench.figure("peak_memory", double(peakKiB()) / 1024, "MiB", benchlines::atMost(64));
    std::fflush(stdout);
    fs::remove_all(storeDir);
    fs::remove_all(hourTracks);

    // 1,000 session folders whose recordings were all processed: nothing is queued.
    const std::size_t jobsBefore = queue.jobs().size();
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
    QElapsedTimer timer;
    timer.start();
    auto scanning = passes.recoverOrphanedRecordings(queue, capture);
    QCoro::waitFor(scanning);
    const double scanSeconds = seconds(timer);
    std::printf("orphan scan of 1000 session folders: %.3f s (limit 2 s), jobs queued: %zu\n", scanSeconds,
                queue.jobs().size() - jobsBefore);
    benchlines::Printer("pipeline_recovery").figure("orphan_scan_1000_folders", scanSeconds, "s", benchlines::atMost(2));
    return 0;
}
