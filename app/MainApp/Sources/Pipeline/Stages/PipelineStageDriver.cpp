#include "Pipeline/Stages/PipelineStages.h"

#include "Pipeline/Stages/TranscriptionCheckpoint.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Support/DiskSpace.h"
#include "Support/FileSystem.h"
#include "Support/JsonEncoding.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroTimer>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

TALLYHOLLOW_LOG(lcStages, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

QString idText(const QUuid& id)
{
    return QString::fromStdString(jsonenc::formatUuid(id));
}

// The input level of a transcript that came out empty, for the log; NaN when unreadable.
float inputLevel(const RecordingStore& store, const fs::path& mix)
{
    auto copy = store.readableCopy(mix);
    if (!copy) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    auto file = AudioFileReader::open(copy->path());
    if (!file) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const auto samples = AudioMixer::readSamplesFromAudioFile(*file);
    if (!samples) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return AudioMixer::rmsDecibels(*samples);
}

// Removes the work folder on every way out of a pass, also when the queue went away.
struct WorkFolder {
    fs::path path;
    ~WorkFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

PipelineStages::PipelineStages(PipelineStagesConfig config) : m_config(std::move(config)) {}

QCoro::Task<void> PipelineStages::processNext(PipelineQueue& queue, CancellationToken cancel)
{
    Queue guard(&queue);
    // The pass that asked for this one is still ending: start once it has returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!guard) {
        co_return;
    }
    co_await runPass(guard, cancel);
}

QCoro::Task<void> PipelineStages::runPass(Queue queue, CancellationToken cancel)
{
    if (m_isDraining) {
        co_return;
    }
    m_isDraining = true;
    queue->refreshHold();

    // No job starts while audio is still being stored.
    while (queue && queue->hasStoringTasks()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    const auto index = queue->nextAdmissibleJobIndex();
    if (!index) {
        queue->processingEnded();
        m_isDraining = false;
        co_return;
    }
    if (!queue->engine() || !queue->outputDir()) {
        qCCritical(lcStages) << "Processing dependencies not configured — skipping";
        queue->processingEnded();
        m_isDraining = false;
        co_return;
    }
    const RecordingStore store(*queue->outputDir(), m_config.keyProvider);
    const PipelineJob job = queue->jobs()[*index];
    if (*m_waitingForRoom) {
        // The job that waits for room is first in line: its wait starts the next pass.
        queue->processingEnded();
        m_isDraining = false;
        co_return;
    }
    auto checking = runOnWorker([context = JobContext::from(job), workRoot = m_config.workRoot, recordings = store.recordingsDir()] {
        return missingRoom(context, workRoot, recordings);
    });
    const auto missing = co_await checking;
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    if (missing) {
        waitForRoom(queue, job.id, *missing);
        queue->processingEnded();
        m_isDraining = false;
        co_return;
    }
    if (job.error) {
        // What it waited for, before this launch: there is room now.
        queue->changeJob(job.id, [](PipelineJob& resumed) { resumed.error.reset(); });
    }
    queue->beginProcessingActivity();

    const JobContext context = JobContext::from(job);
    m_passJob = job.id;
    const fs::path workDir = m_config.workRoot / TranscriptLines::workFolderName(job.id);
    // A run that was killed mid-pass leaves the job's folder behind; its files would block this one.
    std::error_code leftover;
    fs::remove_all(workDir, leftover);
    // Owner-only from the first mkdir, the work root included: it holds decrypted audio.
    if (auto made = ensurePrivateFolder(workDir, ExistingFolder::makeOwnerOnly); !made) {
        failJob(queue, context, StageFailure::failed(made.error().userMessage()));
        endPass(queue, std::nullopt);
        co_return;
    }
    const WorkFolder folder {workDir};

    Transcribed transcription = co_await transcribe(queue, context, workDir, store, cancel);
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    if (!transcription) {
        co_await failOrWaitForRoom(queue, context, transcription.error(), store);
        if (!queue) {
            m_isDraining = false;
            co_return;
        }
        endPass(queue, workDir);
        co_return;
    }
    if (isBlank(transcription->transcript)) {
        co_await reportEmptyTranscript(queue, context, store);
        endPass(queue, workDir);
        co_return;
    }

    const QUuid id = context.jobID;
    const bool goOn = co_await queue->waitWhileHeld(id, cancel);
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    if (!goOn || cancel.isCancelled()) {
        failJob(queue, context, StageFailure::cancelled());
        endPass(queue, workDir);
        co_return;
    }

    auto labelled = co_await diarize(queue, *transcription, context, workDir, store, cancel);
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    if (!labelled) {
        co_await failOrWaitForRoom(queue, context, labelled.error(), store);
        if (!queue) {
            m_isDraining = false;
            co_return;
        }
        endPass(queue, workDir);
        co_return;
    }
    std::string finalTranscript = applyTranscriptTerminology(*queue, *labelled, context);

    const bool stillOn = co_await queue->waitWhileHeld(id, cancel);
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    if (!stillOn || cancel.isCancelled()) {
        failJob(queue, context, StageFailure::cancelled());
        endPass(queue, workDir);
        co_return;
    }

    co_await generateAndSaveProtocol(queue, finalTranscript, *transcription, context, workDir, store);
    if (!queue) {
        m_isDraining = false;
        co_return;
    }
    endPass(queue, workDir);
}

std::optional<PassRoomPolicy::Shortfall> PipelineStages::missingRoom(const JobContext& context, const fs::path& workRoot,
                                                                     const fs::path& recordingsDir)
{
    std::vector<std::int64_t> tracks;
    for (const auto& track : {context.mixPath, context.appPath, context.micPath}) {
        std::error_code error;
        const auto bytes = track ? fs::file_size(*track, error) : 0;
        if (track && !error) {
            tracks.push_back(std::int64_t(bytes));
        }
    }
    auto demands = PassRoomPolicy::demands(tracks, workRoot, RecordingStore::scratchRoot(), recordingsDir);
    std::uint64_t unknownVolume = std::numeric_limits<std::uint64_t>::max();
    for (auto& demand : demands) {
        // Folders not made yet are measured where they will be made.
        fs::path at = demand.folder;
        std::error_code error;
        while (at.has_parent_path() && at != at.parent_path() && !fs::exists(at, error)) {
            at = at.parent_path();
        }
        struct stat info {};
        demand.volume = ::stat(at.c_str(), &info) == 0 ? std::uint64_t(info.st_dev) : unknownVolume--;
        const VolumeCapacities capacities = DiskSpace::readVolume(at);
        demand.free = DiskSpace::effectiveAvailable(capacities.important, capacities.plain);
    }
    return PassRoomPolicy::shortfall(demands);
}

void PipelineStages::waitForRoom(Queue queue, QUuid jobID, PassRoomPolicy::Shortfall shortfall)
{
    qCWarning(lcStages).noquote() << logging::Line("job_waiting_for_space")
                                         .field("job", jsonenc::formatUuid(jobID))
                                         .field("needs", shortfall.needs)
                                         .field("free", shortfall.free)
                                         .text();
    queue->changeJob(jobID, [&](PipelineJob& job) { job.error = shortfall.userMessage(); });
    *m_waitingForRoom = true;
    [](std::shared_ptr<bool> waiting, Queue queue, QUuid jobID, fs::path workRoot) -> QCoro::Task<void> {
        for (;;) {
            co_await QCoro::sleepFor(roomRecheckInterval);
            if (!queue) {
                *waiting = false;  // a queue built anew checks again
                co_return;
            }
            const auto job = queue->job(jobID);
            if (!job || job->state != JobState::waiting) {
                break;
            }
            const RecordingStore store(queue->outputDir().value_or(fs::path()), nullptr);
            auto checking = runOnWorker([context = JobContext::from(*job), workRoot, recordings = store.recordingsDir()] {
                return missingRoom(context, workRoot, recordings);
            });
            const auto missing = co_await checking;
            if (!queue) {
                co_return;
            }
            if (!missing) {
                qCInfo(lcStages).noquote()
                    << logging::Line("job_resumed_with_space").field("job", jsonenc::formatUuid(jobID)).text();
                queue->changeJob(jobID, [](PipelineJob& resumed) { resumed.error.reset(); });
                break;
            }
        }
        *waiting = false;
        queue->triggerProcessing();
    }(m_waitingForRoom, queue, jobID, m_config.workRoot);
}

int PipelineStages::sweepWorkRoot(const fs::path& workRoot, const std::set<QUuid>& queuedJobs,
                                  fs::file_time_type madeBefore)
{
    std::set<std::string> keeping;
    for (const auto& id : queuedJobs) {
        keeping.insert(TranscriptLines::workFolderName(id));
    }
    std::error_code error;
    if (workRoot.empty() || !fs::is_directory(workRoot, error)) {
        return 0;
    }
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(workRoot, error)) {
        const std::string name = entry.path().filename().string();
        const bool passFolder = name.starts_with("pipeline_") && !keeping.contains(name);
        const bool spilledSamples = name.starts_with("vocalbrook-streaming-") && name.ends_with(".raw");
        if (!passFolder && !spilledSamples) {
            continue;
        }
        std::error_code unknown;
        if (entry.last_write_time(unknown) >= madeBefore && !unknown) {
            continue;  // a pass of a job queued since the sweep began
        }
        std::error_code ignored;
        if (fs::remove_all(entry.path(), ignored) > 0) {
            ++removed;
        }
    }
    return removed;
}

QCoro::Task<void> PipelineStages::sweepLeftovers(std::set<QUuid> queuedJobs)
{
    auto sweeping = runOnWorker([workRoot = m_config.workRoot, checkpoints = m_config.checkpointRoot, queuedJobs,
                                 began = fs::file_time_type::clock::now()] {
        return std::pair {sweepWorkRoot(workRoot, queuedJobs, began), TranscriptionCheckpoint::sweep(checkpoints, queuedJobs)};
    });
    const auto [work, kept] = co_await sweeping;
    if (work > 0 || kept > 0) {
        qCInfo(lcStages).noquote() << logging::Line("pipeline_leftovers_swept")
                                          .field("work", std::int64_t(work))
                                          .field("checkpoints", std::int64_t(kept))
                                          .text();
    }
}

QCoro::Task<bool> PipelineStages::waitIfOutOfRoom(Queue queue, JobContext context, RecordingStore store)
{
    if (!queue->job(context.jobID)) {
        co_return false;  // cancelled meanwhile
    }
    auto checking = runOnWorker([context, workRoot = m_config.workRoot, recordings = store.recordingsDir()] {
        return missingRoom(context, workRoot, recordings);
    });
    const auto missing = co_await checking;
    if (!queue || !missing || !queue->job(context.jobID)) {
        co_return false;
    }
    qCWarning(lcStages).noquote() << logging::Line("job_out_of_space")
                                         .field("job", jsonenc::formatUuid(context.jobID))
                                         .field("needs", missing->needs)
                                         .field("free", missing->free)
                                         .text();
    queue->stopElapsedTimer();
    // Back to waiting: the pass runs again from the start once there is room, this launch or the next.
    queue->updateJobState(context.jobID, JobState::waiting, missing->userMessage());
    waitForRoom(queue, context.jobID, *missing);
    co_return true;
}

QCoro::Task<void> PipelineStages::failOrWaitForRoom(Queue queue, JobContext context, StageFailure failure,
                                                    RecordingStore store)
{
    if (!failure.isCancellation()) {
        const bool waits = co_await waitIfOutOfRoom(queue, context, store);
        if (!queue || waits) {
            co_return;
        }
    }
    failJob(queue, context, failure);
}

void PipelineStages::failJob(Queue queue, const JobContext& context, const StageFailure& failure)
{
    queue->stopElapsedTimer();
    if (failure.isCancellation()) {
        qCInfo(lcStages).noquote() << QStringLiteral("Job %1 cancelled").arg(idText(context.jobID));
        return;
    }
    // A stage that failed because its job was cancelled counts as cancelled.
    if (queue->takeCancelled(context.jobID)) {
        qCInfo(lcStages).noquote() << QStringLiteral("Job %1 cancelled").arg(idText(context.jobID));
        return;
    }
    qCCritical(lcStages).noquote() << QStringLiteral("Pipeline error for job %1: %2")
                                          .arg(idText(context.jobID), QString::fromStdString(failure.description));
    queue->updateJobState(context.jobID, JobState::error, failure.description);
}

void PipelineStages::endPass(Queue queue, const std::optional<fs::path>& workDir)
{
    if (workDir) {
        std::error_code ignored;
        fs::remove_all(*workDir, ignored);
    }
    if (m_passJob) {
        // The pass ended (done, failed or waiting for names): nothing will resume its transcription.
        TranscriptionCheckpoint::remove(m_config.checkpointRoot, *std::exchange(m_passJob, std::nullopt));
    }
    queue->processingEnded();
    queue->triggerProcessing();
    queue->endProcessingActivity();
    m_isDraining = false;
}

QCoro::Task<void> PipelineStages::reportEmptyTranscript(Queue queue, JobContext context, RecordingStore store)
{
    float level = std::numeric_limits<float>::quiet_NaN();
    if (context.mixPath) {
        auto work1 = runOnWorker([store, mix = *context.mixPath] { return inputLevel(store, mix); });
        level = co_await work1;
    }
    if (!queue) {
        co_return;
    }
    qCCritical(lcStages).noquote()
        << QString::asprintf("[%s] transcription_empty inputRMSdBFS=%f. Likely silent input or ASR misconfiguration "
                             "— check microphone level and engine settings.",
                             context.shortID.c_str(), double(level));
    queue->updateJobState(context.jobID, JobState::error, std::string("Empty transcript"));
}
