#include "Pipeline/Passes/PipelineRecoveryPasses.h"

#include "Capture/CaptureSessionLease.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <array>
#include <future>
#include <system_error>
#include <utility>

TALLYHOLLOW_LOG(lcStoring, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

struct StoredTracks {
    RecordingStore::Ingested kept;
    RecordingStore::WAVCheck check = RecordingStore::WAVCheck::invalid;
    std::optional<fs::path> rawApp;  // the capture's raw app file, when it may be kept or deleted
};

// The file work of one pass, on a worker thread: seal the tracks, check the app track, and keep
// the raw app capture in the store when the app track is not known to be good.
StoredTracks storeTracks(const RecordingStore& store, const PipelineJob& job,
                         const std::vector<RecordingStore::Incoming>& incoming, const std::string& stem)
{
    using WAVCheck = RecordingStore::WAVCheck;
    // The check reads the stored app track back on its own thread as soon as it stands in the
    // store, while the tracks after it are sealed; the verdict is waited for before it is used.
    std::future<WAVCheck> appCheck;
    const auto check = [store](const fs::path& url) { return store.checkWAV(url); };
    const auto stored = store.ingest(incoming, stem, [&](const RecordingStore::Ingested::File& file) {
        if (file.kind == ArtifactKind::app && !appCheck.valid()) {
            try {
                appCheck = std::async(std::launch::async, check, store.outputDir() / file.relPath);
            } catch (const std::system_error&) {
                // No thread to spare: the track is checked below, once the sealing is done.
            }
        }
    });
    const auto app = stored.relPath(ArtifactKind::app);
    StoredTracks result;
    if (app) {
        result.check = appCheck.valid() ? appCheck.get() : check(store.outputDir() / *app);
    }
    if (result.check == WAVCheck::invalid && app) {
        (void)RecordingStore::removeObsolete(store.outputDir() / *app);
    }
    if (job.rawAppPath && job.mixPath && CaptureSessionManifest::rawFileName(*job.rawAppPath, job.mixPath->parent_path())) {
        result.rawApp = job.rawAppPath;
    }
    for (const auto& file : stored.files) {
        if (!(file.kind == ArtifactKind::app && result.check == WAVCheck::invalid)) {
            result.kept.files.push_back(file);
        }
    }
    if (result.check != WAVCheck::valid && result.rawApp) {
        const auto raw = store.ingest({{ArtifactKind::appRaw, *result.rawApp, true}}, stem);
        std::ranges::copy(raw.files, std::back_inserter(result.kept.files));
    }
    return result;
}

QString shortID(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).left(8).toLower();
}

// The job pointed at its stored files, and the tracks that could not be stored recorded.
void applyStoredFiles(PipelineJob& job, const fs::path& outputDir, const std::vector<RecordingStore::Incoming>& incoming,
                      const RecordingStore::Ingested& kept)
{
    for (const auto& file : kept.files) {
        const fs::path stored = outputDir / file.relPath;
        switch (file.kind) {
        case ArtifactKind::mix: job.mixPath = stored; break;
        case ArtifactKind::app: job.appPath = stored; break;
        case ArtifactKind::mic: job.micPath = stored; break;
        default: break;
        }
    }
    using Source = CaptureEvidence::Source;
    constexpr std::array<std::pair<ArtifactKind, Source>, 2> tracks {{{ArtifactKind::app, Source::app},
                                                                      {ArtifactKind::mic, Source::mic}}};
    for (const auto& [kind, source] : tracks) {
        const bool handedIn = std::ranges::any_of(incoming, [kind](const auto& in) { return in.kind == kind; });
        if (!handedIn || kept.relPath(kind)) {
            continue;
        }
        if (job.captureEvidence) {
            job.captureEvidence->retained.erase(source);
            const CaptureEvidence::Failure failure {source, CaptureEvidence::FailureKind::ingest, std::nullopt, std::nullopt};
            if (std::ranges::find(job.captureEvidence->failures, failure) == job.captureEvidence->failures.end()) {
                job.captureEvidence->failures.push_back(failure);
            }
        }
        (kind == ArtifactKind::app ? job.appPath : job.micPath).reset();
    }
}

}  // namespace

PipelineRecoveryPasses::PipelineRecoveryPasses(std::shared_ptr<const VaultKeyProvider> keys, fs::path captureDir)
    : m_keys(std::move(keys)), m_captureDir(std::move(captureDir))
{
}

std::string PipelineRecoveryPasses::newStem()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16).toLower().toStdString();
}

std::optional<RecordingStore> PipelineRecoveryPasses::store(const PipelineQueue& queue) const
{
    if (!queue.outputDir()) {
        return std::nullopt;
    }
    return RecordingStore(*queue.outputDir(), m_keys);
}

QCoro::Task<bool> PipelineRecoveryPasses::storeIncomingAudio(PipelineQueue& queue, PipelineJob job,
                                                             std::shared_ptr<CaptureSessionLease> stagingLease,
                                                             CancellationToken cancel)
{
    // The lease is a parameter so that it stays held, with the folder locked, until the pass ends.
    const auto maybeStore = store(queue);
    const auto current = queue.job(job.id);
    if (!maybeStore || !current) {
        co_return false;
    }
    const RecordingStore recordingStore = *maybeStore;
    if (current->sourceIsUserFile) {
        auto importing = runImportPass(queue, *current, recordingStore, cancel);
        co_return co_await std::move(importing);
    }
    std::vector<RecordingStore::Incoming> incoming;
    for (const auto& [path, kind] : {std::pair {current->mixPath, ArtifactKind::mix},
                                     std::pair {current->appPath, ArtifactKind::app},
                                     std::pair {current->micPath, ArtifactKind::mic}}) {
        if (path) {
            incoming.push_back({kind, *path, false});
        }
    }
    if (incoming.empty()) {
        co_return true;
    }
    const std::string stem = newStem();
    QPointer<PipelineQueue> guard(&queue);
    auto sealing = runOnWorker([recordingStore, job = *current, incoming, stem] {
        return storeTracks(recordingStore, job, incoming, stem);
    });
    const StoredTracks tracks = co_await sealing;
    if (!guard) {
        co_return false;
    }
    const fs::path outputDir = recordingStore.outputDir();
    const QUuid id = job.id;
    const auto earlierMix = current->mixPath;
    const bool gone = cancel.isCancelled() || !queue.job(id);
    if (gone) {
        // Sealed files nobody registers could never be reached again: the meeting gets them
        // even though its job was removed meanwhile.
        if (!tracks.kept.files.empty() && queue.rowWriter()) {
            PipelineJob registered = *current;
            applyStoredFiles(registered, outputDir, incoming, tracks.kept);
            queue.setStoredAudio(id, tracks.kept);
            queue.setStoredStem(id, stem);
            if (!queue.rowWriter()->registerMeeting(queue, registered, targetSlug(registered))) {
                qCCritical(lcStoring).noquote() << QStringLiteral("[%1] audio_store_failed").arg(shortID(id));
            }
        }
        co_return false;
    }
    queue.changeJob(id, [&](PipelineJob& queued) { applyStoredFiles(queued, outputDir, incoming, tracks.kept); });
    queue.setStoredAudio(id, tracks.kept);
    queue.setStoredStem(id, stem);
    const PipelineJob registered = *queue.job(id);
    const bool ok = queue.rowWriter() && queue.rowWriter()->registerMeeting(queue, registered, targetSlug(registered));
    if (ok) {
        const bool rawStored = tracks.kept.relPath(ArtifactKind::appRaw).has_value();
        if (tracks.rawApp && (tracks.check == RecordingStore::WAVCheck::valid || rawStored)) {
            std::error_code ignored;
            fs::remove(*tracks.rawApp, ignored);
        }
        queue.saveSnapshot();
    } else {
        qCCritical(lcStoring).noquote() << QStringLiteral("[%1] audio_store_failed").arg(shortID(id));
    }
    if (earlierMix) {
        // A recorder's folder is in the registry; a recovered one is held by the lease passed in.
        CaptureSessionLease::release(*earlierMix, stagingLease.get());
    }
    co_return true;
}
