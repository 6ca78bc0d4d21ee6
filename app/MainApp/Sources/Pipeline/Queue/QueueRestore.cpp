#include "Pipeline/Queue/QueueRestore.h"

#include "Audio/Store/RecordingStoreError.h"
#include "Support/Logging.h"

#include <algorithm>

TALLYHOLLOW_LOG(lcRestore, "PipelineQueue")

namespace QueueRestore {

namespace {

bool inFlight(JobState state)
{
    return state == JobState::transcribing || state == JobState::diarizing || state == JobState::generatingProtocol;
}

}  // namespace

void restoreImports(Plan& plan, const std::vector<ImportWithMeeting>& imports)
{
    for (const auto& [record, meeting] : imports) {
        if (!meeting) {
            continue;
        }
        if (meeting->completedAt) {
            plan.importsToRemove.push_back(record.meetingID);
            continue;
        }
        auto decoded = PipelineJobCodec::fromJson(record.job);
        if (!decoded) {
            // One unreadable record must not keep every other job from coming back.
            qCWarning(lcRestore) << "Skipped an import record whose job does not decode";
            continue;
        }
        PipelineJob job = std::move(*decoded);
        const auto files = record.files();
        plan.storedAudio.insert_or_assign(job.id, RecordingStoreIngested {files});
        plan.storedStems.insert_or_assign(job.id, record.stem);
        const auto queued = std::ranges::find(plan.jobs, job.id, &PipelineJob::id);
        if (record.ready && queued != plan.jobs.end() && queued->state != JobState::storing) {
            continue;
        }
        job.meetingTitle = meeting->title;
        job.workspaceID = WorkspaceID {meeting->workspaceID};
        job.deleteOriginals = false;
        if (files.empty()) {
            plan.provisional.insert(job.id);
        }
        const bool waitedForRoom = job.error && job.error->starts_with(RecordingStoreError::noRoomToSaveOpening);
        if (record.ready || waitedForRoom) {
            // A finished import stores its meeting; one that waited for room goes on copying.
            job.state = JobState::storing;
            job.error.reset();
        } else {
            job.state = JobState::error;
            job.error = importInterruptedText;
        }
        std::erase_if(plan.jobs, [&](const PipelineJob& other) { return other.id == job.id; });
        plan.jobs.push_back(std::move(job));
    }
}

void prune(std::vector<PipelineJob>& jobs, const Facts& facts)
{
    for (auto& job : jobs) {
        if (inFlight(job.state)) {
            job.state = JobState::waiting;
        }
    }
    std::erase_if(jobs, [&](const PipelineJob& job) {
        if (job.state == JobState::done) {
            return true;
        }
        if (job.mixPath && !job.sourceIsUserFile && job.state != JobState::speakerNamingPending
            && !facts.fileExists(*job.mixPath)) {
            return true;
        }
        if (job.state == JobState::error && job.namingSlug) {
            const auto completed = facts.completedAt(*job.namingSlug);
            return completed && *completed > job.enqueuedAt;
        }
        return false;
    });
}

Plan plan(std::vector<PipelineJob> loaded, const std::vector<ImportWithMeeting>& imports, const Facts& facts)
{
    Plan result;
    for (auto& job : loaded) {
        job.deleteOriginals = false;
    }
    result.jobs = std::move(loaded);
    restoreImports(result, imports);
    prune(result.jobs, facts);
    return result;
}

void leaveOutLiveJobs(Plan& plan, const std::set<QUuid>& live)
{
    std::erase_if(plan.jobs, [&](const PipelineJob& job) { return live.contains(job.id); });
    for (const QUuid& id : live) {
        plan.storedAudio.erase(id);
        plan.storedStems.erase(id);
        plan.provisional.erase(id);
    }
}

}  // namespace QueueRestore
