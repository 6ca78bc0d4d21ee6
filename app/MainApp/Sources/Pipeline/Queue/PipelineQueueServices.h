#pragma once

// What the queue is handed by the controller: the parts of the pipeline that other areas build
// (stage runner, meeting-row writer, storing and recovery passes, engine) as small interfaces,
// so the queue runs and is tested without them.

#include "ASR/TranscribingEngine.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"
#include "Support/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <set>
#include <string>

class CaptureSessionLease;
class MeetingsDatabase;
class PipelineQueue;

// Runs the stages of the queued jobs, one at a time, until no job may start; clears the
// queue's processing flag when it stops.
class PipelineStageRunner {
public:
    virtual ~PipelineStageRunner() = default;
    virtual QCoro::Task<void> processNext(PipelineQueue& queue, CancellationToken cancel) = 0;
    // The summary and suggested title of a job; a runner without summaries does nothing.
    virtual QCoro::Task<void> generateProtocol(PipelineQueue& queue, QUuid jobID, std::string transcript,
                                               std::string title);
    virtual QCoro::Task<void> retryProtocolGeneration(PipelineQueue& queue, QUuid jobID);
    // Once the saved queue is back: removes what passes of jobs no longer queued left on disk
    // (work folders, kept transcriptions). A runner that keeps nothing does nothing.
    virtual QCoro::Task<void> sweepLeftovers(std::set<QUuid> queuedJobs);
};

// Writes the meeting row a job's outputs go to.
class MeetingRowWriter {
public:
    virtual ~MeetingRowWriter() = default;
    // Writes or updates the row of `slug`; false (logged) when that failed.
    virtual bool registerMeeting(PipelineQueue& queue, const PipelineJob& job, const std::string& slug) = 0;
    virtual void writeMeetingRow(PipelineQueue& queue, const PipelineJob& job) = 0;
    // Writes the job's final transcript into its meeting when that meeting exists; logs its
    // own failures.
    virtual void persistRetainedTranscript(PipelineQueue& queue, const QUuid& jobID) = 0;
    // The rows to store for a transcript text of `existingMeeting` (its manual corrections kept).
    // Runs on a worker thread: it reads nothing of the queue but what it is given.
    virtual std::expected<StructuredTranscript, MeetingsDatabaseError> structuredTranscript(
        const std::string& text, const QUuid& jobID, const MeetingRow& existingMeeting, MeetingsDatabase& database,
        std::shared_ptr<const TerminologyProcessedTranscript> terminology) const = 0;
};

// The storing, import and recovery passes.
class PipelinePasses {
public:
    virtual ~PipelinePasses() = default;
    // Stores the job's audio, holding the capture folder's lease (if any) until done; the queue
    // moves a job still storing to waiting afterwards. False when storing failed (the pass
    // fails the job itself).
    virtual QCoro::Task<bool> storeIncomingAudio(PipelineQueue& queue, PipelineJob job,
                                                 std::shared_ptr<CaptureSessionLease> stagingLease,
                                                 CancellationToken cancel) = 0;
    virtual QCoro::Task<void> recoverOrphanedRecordings(PipelineQueue& queue, std::filesystem::path recordingsDir) = 0;
    virtual QCoro::Task<void> repairStoredRawApps(PipelineQueue& queue) = 0;
};

// Held while a job is being written up; released when the object goes.
class ProcessingActivityToken {
public:
    virtual ~ProcessingActivityToken() = default;
};
