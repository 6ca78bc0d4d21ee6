#pragma once

#include "Audio/Store/RecordingStore.h"
#include "DSP/MicLeakConfiguration.h"
#include "Diarization/DiarizationProvider.h"
#include "Diarization/VoiceActivity.h"
#include "Naming/SpeakerNamingSession.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Stages/PassRoomPolicy.h"
#include "Pipeline/Stages/PipelineStageTypes.h"

#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

class VaultKeyProvider;
struct ProtocolError;

struct PipelineStagesConfig {
    // Work folders of the passes go here (the application's private work folder).
    std::filesystem::path workRoot;
    std::shared_ptr<const VaultKeyProvider> keyProvider;
    std::string appVersion;
    // Leak cleaning of the microphone track; none: the raw track is transcribed.
    std::optional<MicLeakConfiguration> micLeakSuppression {};
    // The detector that trims a single-track recording to its speech (with the queue's
    // threshold); none: no trimming even when the queue asks for it.
    std::function<std::shared_ptr<SpeechGating>(float threshold)> makeVAD {};
    // Where a finished transcription is kept, sealed, until its job ends, so a pass cut off later
    // goes on from it; empty: nothing is kept.
    std::filesystem::path checkpointRoot {};
};

// The stages of the processing queue: one pass takes the next admissible job through
// transcription, speaker labelling, the dictionary and finishing, then hands over to the next
// pass. Runs on the GUI thread; decoding, sealing and recognition run on workers.
class PipelineStages final : public PipelineStageRunner {
public:
    explicit PipelineStages(PipelineStagesConfig config);

    QCoro::Task<void> processNext(PipelineQueue& queue, CancellationToken cancel) override;
    bool isDraining() const noexcept { return m_isDraining; }

    // The summary and suggested title of a job with the generator the settings name; failures
    // become job warnings. Sets generatingProtocol while a generator works; the caller closes.
    QCoro::Task<void> generateProtocol(PipelineQueue& queue, QUuid jobID, std::string transcript,
                                       std::string title) override;
    QCoro::Task<void> retryProtocolGeneration(PipelineQueue& queue, QUuid jobID) override;
    QCoro::Task<void> sweepLeftovers(std::set<QUuid> queuedJobs) override;
    // Blocking: the work folders of jobs not queued and samples spilled into the work root
    // itself (a run killed mid-conversion), made before `madeBefore`; the count removed.
    static int sweepWorkRoot(const std::filesystem::path& workRoot, const std::set<QUuid>& queuedJobs,
                             std::filesystem::file_time_type madeBefore = std::filesystem::file_time_type::max());
    // Blocking: the volume a pass of this job would fill, if any.
    static std::optional<PassRoomPolicy::Shortfall> missingRoom(const JobContext& context,
                                                                const std::filesystem::path& workRoot,
                                                                const std::filesystem::path& recordingsDir);
    // How often a job waiting for room looks at the free space again.
    static constexpr std::chrono::milliseconds roomRecheckInterval {2000};
    // The warning of a failed summary: "no local model" only when the built-in runtime could not
    // be reached.
    static std::string summaryFailureWarning(const ProtocolError& error, bool usesLocalRuntime);
    // Both 16 kHz tracks of a job diarized apart and merged ("R_" and "M_" keys); when one track
    // fails, a job warning and the other track alone; fails when both fail or an exact count is missed.
    static QCoro::Task<std::expected<DiarizationRun, DiarizerFailure>> runDualTrackDiarization(
        QPointer<PipelineQueue> queue, std::shared_ptr<DiarizationProvider> engine, std::filesystem::path app,
        std::filesystem::path mic, SpeakerCountConstraint speakerCount, JobContext context, CancellationToken cancel);
    // The same for the naming session's re-analysis of a waiting job.
    static SpeakerNamingSession::DiarizeTwoTracks twoTrackDiarization(QPointer<PipelineQueue> queue);
    // The workspace's dictionary applied to the final text; the text unchanged when it cannot be read.
    static std::string applyTranscriptTerminology(PipelineQueue& queue, const std::string& transcript,
                                                  const JobContext& context);

    using Transcribed = std::expected<TranscriptionOutput, StageFailure>;

private:
    using Queue = QPointer<PipelineQueue>;

    QCoro::Task<void> runPass(Queue queue, CancellationToken cancel);
    void endPass(Queue queue, const std::optional<std::filesystem::path>& workDir);
    // The job stays waiting, says what it needs, and the next pass starts once there is room.
    void waitForRoom(Queue queue, QUuid jobID, PassRoomPolicy::Shortfall shortfall);
    void failJob(Queue queue, const JobContext& context, const StageFailure& failure);
    // A write of the pass failed: when the disk is now short of what the pass needs, the job
    // goes back to waiting for room (true); else nothing changes (false).
    QCoro::Task<bool> waitIfOutOfRoom(Queue queue, JobContext context, RecordingStore store);
    // A failed stage of a pass that ran out of room waits for room instead of failing.
    QCoro::Task<void> failOrWaitForRoom(Queue queue, JobContext context, StageFailure failure, RecordingStore store);
    QCoro::Task<void> reportEmptyTranscript(Queue queue, JobContext context, RecordingStore store);

    QCoro::Task<Transcribed> transcribe(Queue queue, JobContext context, std::filesystem::path workDir,
                                        RecordingStore store, CancellationToken cancel);
    QCoro::Task<std::expected<std::string, StageFailure>> diarize(Queue queue, TranscriptionOutput transcription,
                                                                  JobContext context, std::filesystem::path workDir,
                                                                  RecordingStore store, CancellationToken cancel);
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, StageFailure>> transcribeDualSource(
        Queue queue, JobContext context, std::filesystem::path workDir, RecordingStore store, CancellationToken cancel);
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, StageFailure>> transcribeSingleSource(
        Queue queue, JobContext context, std::filesystem::path workDir, RecordingStore store, CancellationToken cancel);
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, StageFailure>> recognise(
        Queue queue, std::filesystem::path audio, CancellationToken cancel);
    QCoro::Task<std::vector<TimestampedSegment>> gateNonSpeech(Queue queue, std::vector<TimestampedSegment> segments,
                                                               std::filesystem::path audio, std::string track,
                                                               std::string shortID,
                                                               std::optional<std::filesystem::path> fallback);
    QCoro::Task<std::filesystem::path> leakCleanedMic(JobContext context, std::filesystem::path workDir,
                                                      std::filesystem::path mic16k, std::filesystem::path app16k);
    QCoro::Task<std::expected<DiarizationRun, DiarizerFailure>> runDiarization(
        Queue queue, std::shared_ptr<DiarizationProvider> engine, bool useDualTrack, SpeakerCountConstraint speakerCount,
        std::filesystem::path workDir, JobContext context, CancellationToken cancel);
    // The names of the diarized speakers from the workspace's saved voices; leaves the naming
    // payload with the session when a speaker still needs a name.
    QCoro::Task<std::map<std::string, std::string>> resolveSpeakerNames(Queue queue, DiarizationResult diarization,
                                                                        JobContext context,
                                                                        SpeakerNameResolution::Input input);
    QCoro::Task<void> generateAndSaveProtocol(Queue queue, std::string finalTranscript,
                                              TranscriptionOutput transcription, JobContext context,
                                              std::filesystem::path workDir, RecordingStore store);
    void closeJob(Queue queue, const JobContext& context);

    PipelineStagesConfig m_config;
    bool m_isDraining = false;
    // Shared with the wait, which may outlive a pass.
    std::shared_ptr<bool> m_waitingForRoom = std::make_shared<bool>(false);
    std::optional<QUuid> m_passJob;  // the job of the pass in progress
    std::shared_ptr<SpeechGating> m_vad;
};
