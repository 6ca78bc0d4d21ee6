#include "Detection/RecordOnlyCaptureStore.h"

#include "Audio/Store/RecordingStore.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Support/Logging.h"
#include "Support/SerialQueue.h"

#include <QUuid>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <system_error>

TALLYHOLLOW_LOG(recordOnlyLog, "WatchLoop")

namespace {

std::string newStem()
{
    std::string text = QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
    return text.substr(0, 16);
}

bool holds(const std::vector<RecordingStoreIngested::File>& files, ArtifactKind kind)
{
    return std::ranges::any_of(files, [kind](const auto& file) { return file.kind == kind; });
}

void removeQuietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

RecordOnlyCaptureStore::RecordOnlyCaptureStore(Services services)
    : m_services(std::move(services))
    , m_worker(std::make_unique<SerialQueue>("record-only-storage"))
{
    if (!m_services.now) m_services.now = [] { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
}

RecordOnlyCaptureStore::~RecordOnlyCaptureStore() = default;

QCoro::Task<RecordOnlyStorageOutcome> RecordOnlyCaptureStore::persistRecordOnlyCapture(std::string title, std::string appName,
                                                                                      RecordingResult recording,
                                                                                      WorkspaceID workspace)
{
    auto storing = m_worker->submit([this, title, appName, recording, workspace] {
        return storeRecordOnly(title, appName, recording, workspace);
    });
    co_return co_await storing;
}

QCoro::Task<bool> RecordOnlyCaptureStore::persistUnusableCapture(std::string title, std::string appName, WorkspaceID workspace,
                                                                 UnusableCapture failure, bool recordOnly)
{
    auto storing = m_worker->submit([this, title, appName, workspace, failure, recordOnly] {
        return storeUnusable(title, appName, workspace, failure, recordOnly);
    });
    co_return co_await storing;
}

RecordOnlyStorageOutcome RecordOnlyCaptureStore::storeRecordOnly(const std::string& title, const std::string& appName,
                                                                 const RecordingResult& recording, const WorkspaceID& workspace) const
{
    namespace fs = std::filesystem;
    RecordOnlyStorageOutcome outcome;
    const jsonenc::Timestamp startedAt = recording.recordingStartDate;
    const jsonenc::Timestamp stoppedAt = std::max(startedAt, m_services.now());
    // The capture stays in its session folder, unlocked, for recovery at the next start.
    const auto fail = [&](std::string why) {
        CaptureSessionLease::release(recording.mixPath);
        outcome.failure = std::move(why);
        return outcome;
    };
    // Checked before anything moves: without a database a stored file would belong to nothing.
    if (!m_services.meetings) return fail(RecordOnlyPersistenceError{}.userMessage());

    const std::string mixName = recording.mixPath.filename().string();
    const auto split = RecordingFileSuffix::stripSuffix(mixName);
    const std::string fallbackStem = split && !split->stem.empty() ? split->stem : recording.mixPath.stem().string();

    const fs::path outputDir = m_services.outputDir();
    const RecordingStore store(outputDir, m_services.vaultKeys);
    // Copies: the session keeps its files until the meeting row exists.
    std::vector<RecordingStore::Incoming> incoming{{ArtifactKind::mix, recording.mixPath, true}};
    if (recording.appPath) incoming.push_back({ArtifactKind::app, *recording.appPath, true});
    if (recording.micPath) incoming.push_back({ArtifactKind::mic, *recording.micPath, true});
    const RecordingStoreIngested ingested = store.ingest(incoming, newStem());

    enum class AppTrack { good, unverifiable, missing };
    AppTrack app = AppTrack::missing;
    if (const auto relPath = ingested.relPath(ArtifactKind::app)) {
        switch (store.checkWAV(outputDir / *relPath)) {
        case RecordingStore::WAVCheck::valid: app = AppTrack::good; break;
        case RecordingStore::WAVCheck::unverifiable: app = AppTrack::unverifiable; break;
        case RecordingStore::WAVCheck::invalid: (void)RecordingStore::removeObsolete(outputDir / *relPath); break;
        }
    }
    std::optional<fs::path> rawSource;
    if (recording.rawAppPath && CaptureSessionManifest::rawFileName(*recording.rawAppPath, recording.rawAppPath->parent_path())) {
        rawSource = recording.rawAppPath;
    }
    std::vector<RecordingStoreIngested::File> stored;
    for (const auto& file : ingested.files) {
        if (file.kind == ArtifactKind::app && app == AppTrack::missing) continue;
        stored.push_back(file);
    }
    if (app != AppTrack::good && rawSource) {
        const auto raw = store.ingest({{ArtifactKind::appRaw, *rawSource, true}}, newStem());
        stored.insert(stored.end(), raw.files.begin(), raw.files.end());
    }
    const auto removeStored = [&] {
        for (const auto& file : stored) removeQuietly(outputDir / file.relPath);
    };
    if (!holds(stored, ArtifactKind::mix)) {
        removeStored();
        return fail(RecordOnlyPersistenceError{}.userMessage());
    }

    std::optional<CaptureEvidence> evidence = recording.captureEvidence;
    for (const auto& file : incoming) {
        if (holds(stored, file.kind)) continue;
        outcome.droppedKinds.push_back(file.kind);
        if (!evidence || (file.kind != ArtifactKind::app && file.kind != ArtifactKind::mic)) continue;
        const auto source = file.kind == ArtifactKind::app ? CaptureEvidence::Source::app : CaptureEvidence::Source::mic;
        evidence->retained.erase(source);
        const CaptureEvidence::Failure failure{source, CaptureEvidence::FailureKind::ingest, std::nullopt, std::nullopt};
        if (std::ranges::find(evidence->failures, failure) == evidence->failures.end()) evidence->failures.push_back(failure);
    }

    const auto written = m_services.meetings->upsertRecordOnlyMeeting(
        {title, appName}, {startedAt, stoppedAt}, stored, workspace, evidence, MeetingOrigin::recordOnly, QUuid::createUuid(),
        m_services.now());
    if (!written) {
        removeStored();
        return fail(written.error().userMessage());
    }
    outcome.meetingWritten = true;

    for (const auto& file : incoming) removeQuietly(file.source);
    if (rawSource && (app == AppTrack::good || holds(stored, ArtifactKind::appRaw))) removeQuietly(*rawSource);
    CaptureSessionLease::release(recording.mixPath);

    if (m_services.ops) {
        std::string pendingStem = fallbackStem;
        for (const auto& file : stored) {
            if (file.kind != ArtifactKind::mix) continue;
            const auto storedSplit = RecordingFileSuffix::stripSuffix(fs::path(file.relPath).filename().string());
            if (storedSplit && !storedSplit->stem.empty()) pendingStem = storedSplit->stem;
            break;
        }
        // The meeting and its audio are saved; only the microphone alignment hint is lost.
        if (const auto pending = m_services.ops->recordPendingRecording(pendingStem, recording.micDelay, m_services.now()); !pending) {
            qCWarning(recordOnlyLog, "Record-only: pending recording not kept: %s", pending.error().userMessage().c_str());
        }
    }
    return outcome;
}

bool RecordOnlyCaptureStore::storeUnusable(const std::string& title, const std::string& appName, const WorkspaceID& workspace,
                                           const UnusableCapture& failure, bool recordOnly) const
{
    if (!m_services.meetings) return false;
    const jsonenc::Timestamp startedAt = failure.startedAt;
    const jsonenc::Timestamp stoppedAt = std::max(startedAt, m_services.now());
    const auto written = m_services.meetings->upsertRecordOnlyMeeting(
        {title, appName}, {startedAt, stoppedAt}, {}, workspace, failure.evidence,
        recordOnly ? MeetingOrigin::recordOnly : MeetingOrigin::pipeline, QUuid::createUuid(), m_services.now());
    if (!written) {
        qCCritical(recordOnlyLog, "Could not retain failed capture evidence: %s", written.error().userMessage().c_str());
        return false;
    }
    return true;
}
