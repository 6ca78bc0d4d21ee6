#include "Pipeline/Passes/PipelineRecoveryPasses.h"

#include "Capture/CaptureSessionLease.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>

#include <QPointer>

#include <chrono>
#include <set>

TALLYHOLLOW_LOG(lcOrphans, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

// A WAV header and nothing after it.
constexpr std::uintmax_t orphanRecoveryHeaderOnlySize = 44;

struct Candidate {
    PairedRecordingResolver::Group group;
    std::shared_ptr<CaptureSessionLease> lease;  // shared by every group of one session folder
    std::optional<CaptureSessionManifest> manifest;  // never for a recording lying in the scanned folder
};

jsonenc::Timestamp orphanRecoverySystemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::vector<fs::path> listing(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        return {};
    }
    return entries;
}

// On a worker thread: every recording with audio that no job holds and the ledger does not
// know, in the folder and in each session folder no recorder holds.
std::vector<Candidate> scanOrphans(const std::shared_ptr<OpsDatabase>& ops, const fs::path& recordingsDir,
                                   const std::set<std::string>& known)
{
    std::set<std::string> processed;
    if (ops) {
        processed = ops->processedRecordingPaths().value_or(std::set<std::string> {});
    }
    const auto root = standardizedFolder(recordingsDir);
    std::vector<Candidate> candidates;
    for (auto& available : CaptureSessionLease::availableDirectories(recordingsDir)) {
        const std::shared_ptr<CaptureSessionLease> lease = std::move(available.lease);
        const bool isRoot = standardizedFolder(available.directory) == root;
        const auto manifest = isRoot ? std::nullopt : CaptureSessionManifest::load(available.directory);
        for (const auto& group : PairedRecordingResolver::resolve(listing(available.directory)).groups) {
            if (!group.mix) {
                continue;
            }
            const std::string key = ProcessedRecordingsLedger::standardPath(*group.mix);
            // A staged session still has a raw app file that waits to join its meeting.
            const bool staged = manifest && manifest->rawAppURL(group.directory, group.stem);
            if (known.contains(key) || (!staged && processed.contains(key))) {
                continue;
            }
            std::error_code error;
            const auto size = fs::file_size(*group.mix, error);
            if (error || size <= orphanRecoveryHeaderOnlySize) {
                continue;
            }
            candidates.push_back({group, lease, manifest});
        }
    }
    return candidates;
}

PipelineJob recoveredJob(const Candidate& candidate, const CaptureEvidence::SourceSet& retained)
{
    const auto& group = candidate.group;
    PipelineJob job = PipelineJob::make("Recovered Recording (" + group.stem + ")", "Unknown", orphanRecoverySystemNow());
    job.mixPath = group.mix;
    job.appPath = group.app;
    job.micPath = group.mic;
    if (candidate.manifest) {
        job.rawAppPath = candidate.manifest->rawAppURL(group.directory, group.stem);
        job.micDelay = candidate.manifest->micDelaySeconds.value_or(0);
        job.captureEvidence = candidate.manifest->evidence(retained);
    }
    job.workspaceID = WorkspaceID::personal();
    return job;
}

}  // namespace

QCoro::Task<void> PipelineRecoveryPasses::recoverOrphanedRecordings(PipelineQueue& queue, fs::path recordingsDir)
{
    QPointer<PipelineQueue> guard(&queue);
    const auto ops = queue.opsDatabase();
    if (standardizedFolder(recordingsDir) == standardizedFolder(m_captureDir)) {
        // Recordings from before the ledger existed are not offered again.
        auto seeding = runOnWorker([ops, recordingsDir] { return ProcessedRecordingsLedger {ops}.migrate(recordingsDir, orphanRecoverySystemNow()); });
        co_await seeding;
        if (!guard) {
            co_return;
        }
    }
    std::set<std::string> known;
    for (const auto& job : queue.jobs()) {
        if (job.mixPath) {
            known.insert(ProcessedRecordingsLedger::standardPath(*job.mixPath));
        }
    }
    auto scanning = runOnWorker([ops, recordingsDir, known] { return scanOrphans(ops, recordingsDir, known); });
    auto candidates = co_await scanning;
    if (!guard) {
        co_return;
    }
    auto placeholders = recoverManifestOnlySessions(queue, recordingsDir);
    co_await std::move(placeholders);
    if (!guard) {
        co_return;
    }
    // A failed lookup counts as no meeting: the recording is queued on its own.
    std::vector<std::optional<MeetingRow>> meetings(candidates.size());
    if (const auto database = queue.meetingsDatabase()) {
        std::vector<std::optional<QUuid>> sessions;
        for (const auto& candidate : candidates) {
            sessions.push_back(candidate.manifest ? std::optional(candidate.manifest->sessionID) : std::nullopt);
        }
        auto lookingUp = runOnWorker([database, sessions] {
            std::vector<std::optional<MeetingRow>> found;
            for (const auto& session : sessions) {
                if (!session) {
                    found.emplace_back();
                    continue;
                }
                const auto row = database->meetingForCaptureSession(*session);
                found.push_back(row ? *row : std::nullopt);
            }
            return found;
        });
        meetings = co_await lookingUp;
        if (!guard) {
            co_return;
        }
    }
    for (std::size_t index = 0; index < candidates.size() && guard; ++index) {
        auto& candidate = candidates[index];
        if (meetings[index]) {
            auto rejoining = rejoinStagedCapture(queue, candidate.group, *meetings[index], *candidate.manifest);
            co_await std::move(rejoining);
            candidate.lease.reset();
            continue;
        }
        CaptureEvidence::SourceSet retained;
        if (candidate.group.app) {
            retained.insert(CaptureEvidence::Source::app);
        }
        if (candidate.group.mic) {
            retained.insert(CaptureEvidence::Source::mic);
        }
        const PipelineJob job = recoveredJob(candidate, retained);
        queue.enqueue(job, candidate.lease);
        queue.appendEvent(job.id, "recovered", std::nullopt, JobState::waiting);
        candidate.lease.reset();
    }
    if (!candidates.empty()) {
        qCInfo(lcOrphans).noquote() << QStringLiteral("Recovered %1 orphaned recording(s)").arg(candidates.size());
    }
}
