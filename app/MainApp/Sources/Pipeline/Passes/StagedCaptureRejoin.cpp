#include "Pipeline/Passes/PipelineRecoveryPasses.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>

#include <QPointer>

#include <algorithm>
#include <tuple>

TALLYHOLLOW_LOG(lcRejoin, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

using Source = CaptureEvidence::Source;
using SourceSet = CaptureEvidence::SourceSet;
using WAVCheck = RecordingStore::WAVCheck;

// One rejoin, whole, on a worker thread: the checks, the repairs, the sealing, the database
// write and the removals would each hold the window up.
bool rejoin(const RecordingStore& store, MeetingsDatabase& database, const PairedRecordingResolver::Group& group,
            const MeetingRow& meeting, const CaptureSessionManifest& manifest)
{
    const auto rows = database.artifacts(meeting.id);
    if (!rows) {
        return false;
    }
    const auto localFile = [&](ArtifactKind kind) -> std::optional<fs::path> {
        const auto row = std::ranges::find_if(*rows, [kind](const ArtifactRow& r) { return r.kind == kind && !r.destinationID; });
        return row == rows->end() ? std::nullopt : std::optional(store.outputDir() / row->relPath);
    };
    // A file moved to a storage destination is still the meeting's: it is neither checked
    // here nor ever replaced.
    const auto offloaded = [&](ArtifactKind kind) {
        return std::ranges::any_of(*rows, [kind](const ArtifactRow& r) { return r.kind == kind && r.destinationID; });
    };
    const auto storedMixURL = localFile(ArtifactKind::mix);
    std::optional<fs::path> storedMix;
    std::optional<fs::path> storedMic;
    for (const auto& [kind, value] : {std::pair {ArtifactKind::mix, &storedMix}, std::pair {ArtifactKind::mic, &storedMic}}) {
        const auto url = localFile(kind);
        if (!url) {
            continue;
        }
        const auto check = store.checkWAV(*url);
        if (check == WAVCheck::unverifiable) {
            qCCritical(lcRejoin) << "Staged capture rejoin deferred: a stored track could not be read";
            return false;
        }
        if (check == WAVCheck::valid) {
            *value = url;
        }
    }
    const auto meetingEvidence = CaptureEvidenceCodec::decode(meeting.captureEvidenceJSON);
    const bool mixFromMicAlone = meetingEvidence && meetingEvidence->mixSources == SourceSet {Source::mic};
    const auto validOrNone = [&](const std::optional<fs::path>& file) {
        return file && store.isValidWAV(*file) ? file : std::nullopt;
    };
    const auto sessionMic = validOrNone(group.mic);
    const auto micSource = sessionMic ? sessionMic : storedMic ? storedMic : (mixFromMicAlone ? storedMix : std::nullopt);
    const auto raw = manifest.rawAppURL(group.directory, group.stem);
    const auto sessionApp = validOrNone(group.app);
    const bool expectsMic = manifest.expected.contains(Source::mic);
    bool replaceMix = true;
    if (offloaded(ArtifactKind::mix)) {
        replaceMix = false;
    } else if (!storedMixURL) {
        replaceMix = true;
    } else if (storedMix && !mixFromMicAlone) {
        replaceMix = false;
    } else {
        replaceMix = !(expectsMic && !micSource);
    }

    std::vector<RecordingStoreIngested::File> files;
    const auto micArgument = replaceMix ? micSource : std::nullopt;
    const double micDelay = manifest.micDelaySeconds.value_or(0);
    std::optional<std::expected<RecordingStoreIngested, RecordingStoreError>> repaired;
    if (sessionApp) {
        repaired = store.repairAppWAV(*sessionApp, micArgument, micDelay, replaceMix);
    } else if (raw) {
        repaired = store.repairAppRaw(*raw, micArgument, micDelay, expectsMic, replaceMix);
    }
    if (repaired && *repaired) {
        for (const auto& file : (*repaired)->files) {
            if (offloaded(file.kind)) {
                (void)RecordingStore::removeObsolete(store.outputDir() / file.relPath);
            } else {
                files.push_back(file);
            }
        }
    }
    const auto has = [&](ArtifactKind kind) {
        return std::ranges::any_of(files, [kind](const auto& file) { return file.kind == kind; });
    };
    const auto storeAsIs = [&](ArtifactKind kind, const fs::path& source) {
        const auto stored = store.ingest({{kind, source, true}}, PipelineRecoveryPasses::newStem());
        std::ranges::copy(stored.files, std::back_inserter(files));
    };
    if (!has(ArtifactKind::app) && sessionApp && !offloaded(ArtifactKind::app)) {
        storeAsIs(ArtifactKind::app, *sessionApp);
    }
    if (!has(ArtifactKind::mix) && !storedMixURL && !offloaded(ArtifactKind::mix) && validOrNone(group.mix)) {
        storeAsIs(ArtifactKind::mix, *group.mix);
    }
    if (sessionMic && !offloaded(ArtifactKind::mic)) {
        storeAsIs(ArtifactKind::mic, *sessionMic);
    }
    if (!has(ArtifactKind::app) && raw && !offloaded(ArtifactKind::appRaw)) {
        storeAsIs(ArtifactKind::appRaw, *raw);
    }
    if (files.empty()) {
        return false;
    }

    SourceSet retained;
    if (has(ArtifactKind::app)) {
        retained.insert(Source::app);
    }
    if (has(ArtifactKind::mic)) {
        retained.insert(Source::mic);
    }
    CaptureEvidence evidence = manifest.evidence(retained);
    if (has(ArtifactKind::mix) && has(ArtifactKind::app)) {
        evidence.mixSources = micSource ? SourceSet {Source::app, Source::mic} : SourceSet {Source::app};
    } else if (has(ArtifactKind::mix)) {
        evidence.mixSources = manifest.mixSources;
    } else {
        evidence.mixSources = meetingEvidence ? meetingEvidence->mixSources : std::nullopt;
    }
    for (const auto& [file, source, kind] : {std::tuple {group.app, Source::app, ArtifactKind::app},
                                             std::tuple {group.mic, Source::mic, ArtifactKind::mic}}) {
        if (!file || retained.contains(source) || offloaded(kind)) {
            continue;
        }
        const CaptureEvidence::Failure failure {source, CaptureEvidence::FailureKind::ingest, std::nullopt, std::nullopt};
        if (std::ranges::find(evidence.failures, failure) == evidence.failures.end()) {
            evidence.failures.push_back(failure);
        }
    }
    if (!database.registerRawAppRepair(meeting.id, RecordingStoreIngested {files}, evidence)) {
        qCCritical(lcRejoin) << "Staged capture could not rejoin its meeting";
        return false;
    }
    std::error_code ignored;
    if (raw && (retained.contains(Source::app) || has(ArtifactKind::appRaw))) {
        fs::remove(*raw, ignored);
    }
    if (sessionApp && retained.contains(Source::app)) {
        fs::remove(*sessionApp, ignored);
    }
    if (group.mic && retained.contains(Source::mic)) {
        fs::remove(*group.mic, ignored);
    }
    if (has(ArtifactKind::mix) && storedMixURL) {
        (void)RecordingStore::removeObsolete(*storedMixURL);
    }
    if (group.mix && (storedMix || has(ArtifactKind::mix) || offloaded(ArtifactKind::mix))) {
        fs::remove(*group.mix, ignored);
    }
    return true;
}

}  // namespace

QCoro::Task<bool> PipelineRecoveryPasses::rejoinStagedCapture(PipelineQueue& queue, PairedRecordingResolver::Group group,
                                                             MeetingRow meeting, CaptureSessionManifest manifest)
{
    const auto recordingStore = store(queue);
    const auto database = queue.meetingsDatabase();
    if (!recordingStore || !database) {
        co_return false;
    }
    QPointer<PipelineQueue> guard(&queue);
    auto rejoining = runOnWorker([store = *recordingStore, database, group, meeting, manifest] {
        return rejoin(store, *database, group, meeting, manifest);
    });
    const bool rewritten = co_await rejoining;
    if (rewritten && guard) {
        queue.announce(AppNotificationName::meetingsDidChange);
    }
    co_return rewritten;
}
