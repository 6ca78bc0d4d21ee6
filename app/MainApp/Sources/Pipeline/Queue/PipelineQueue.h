#pragma once

#include "Meetings/Database/ProcessingHold.h"
#include "Meetings/Database/RecordingStoreIngested.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Pipeline/Queue/PipelineQueueServices.h"
#include "Pipeline/Queue/PipelineQueueSettings.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Support/CancellationToken.h"
#include "Support/SerialQueue.h"

#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CaptureSessionLease;
class MeetingsDatabase;
class NotificationBus;
class OpsDatabase;
class ProtocolGenerating;

// What the queue is built with; everything but the log folder may be left out.
struct PipelineQueueConfig {
    using SnapshotWriter = std::function<std::expected<void, std::string>(std::span<const PipelineJob>)>;

    std::filesystem::path logDir;
    std::optional<std::filesystem::path> outputDir {};
    std::shared_ptr<OpsDatabase> ops {};
    std::shared_ptr<MeetingsDatabase> meetings {};
    std::shared_ptr<TerminalJobStore> terminalJobStore {};
    bool stageTimingLog = true;  // kept in the operations database when there is one
    std::shared_ptr<TranscribingEngine> engine {};
    PipelineQueueSettings settings {};  // read by the stages
    std::chrono::milliseconds completedJobLifetime {60'000};
    std::function<WorkspaceID()> activeWorkspace {};  // none: "personal"
    std::function<jsonenc::Timestamp()> now {};  // none: the system clock
    std::function<std::chrono::steady_clock::time_point()> monotonicNow {};  // none: steady_clock
    SnapshotWriter snapshotWriter {};  // none: the snapshot over `ops` and `meetings`
    std::function<std::unique_ptr<ProcessingActivityToken>()> beginActivity {};  // none: nothing is held
    NotificationBus* notifications = nullptr;
    PipelineStageRunner* runner = nullptr;
    MeetingRowWriter* rowWriter = nullptr;
    PipelinePasses* passes = nullptr;
    // Services of other areas the stages and the naming session use; all may be left out.
    SpeakerMatcherFactory speakerMatcherFactory {};
    DiarizationFactory diarizationFactory {};
    DiarizationFactoryWithMode diarizationFactoryWithMode {};
    std::shared_ptr<SpeechGating> speechGate {};
    SpeakerNamingSessionFactory namingSessionFactory {};
    // The summary generator the settings name, for a meeting's language (none: the settings'
    // language); none, or a factory giving none: no summaries.
    using SummaryGeneratorFactory = std::function<std::shared_ptr<ProtocolGenerating>(std::optional<std::string> language)>;
    SummaryGeneratorFactory protocolGeneratorFactory {};
    // Told the job and its title when the built-in summary model could not be reached.
    using LocalModelUnavailable = std::function<void(const QUuid& jobID, const std::string& title)>;
    LocalModelUnavailable onLocalModelUnavailable {};
};

// The single processing queue: every job in order, their state changes and the records each
// change leaves, the persisted snapshot and the processing hold. Lives on the GUI thread;
// database work goes to serial queues and the GUI thread never waits for it.
class PipelineQueue : public QObject, public SpeakerNamingSessionDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(double activeJobElapsed READ activeJobElapsed NOTIFY activeJobElapsedChanged)

public:
    using StateChange = std::function<void(const PipelineJob&, JobState from, JobState to)>;
    using HoldProvider = std::function<std::optional<ProcessingHold>()>;

    explicit PipelineQueue(PipelineQueueConfig config, QObject* parent = nullptr);
    ~PipelineQueue() override;

    // Made once per process run; stage records of this run carry it.
    static const QUuid& appSession();

    // --- Jobs ----------------------------------------------------------------------------------
    const std::vector<PipelineJob>& jobs() const noexcept { return m_jobs; }
    std::optional<PipelineJob> job(const QUuid& id) const;
    std::vector<PipelineJob> completedJobs() const;
    std::vector<PipelineJob> pendingSpeakerNamingJobs() const;
    std::optional<PipelineJob> menuBarJob() const;
    std::optional<JobState> menuBarJobState() const;
    std::optional<jsonenc::Timestamp> lastCompletedAt() const noexcept { return m_lastCompletedAt; }
    const PipelineQueueSettings& settings() const noexcept { return m_config.settings; }
    // None without an operations database.
    const std::optional<StageTimingLog>& stageTimingLog() const noexcept { return m_stageTimingLog; }

    // Refuses (false) a job whose identifier is already queued. The lease goes to the storing
    // pass, when the job's audio has to be stored.
    bool enqueue(PipelineJob job, std::shared_ptr<CaptureSessionLease> stagingLease = nullptr);
    void removeJob(const QUuid& id);
    // Only a job not yet past storing or waiting, never separated into speakers, and not
    // processing a stored meeting again.
    bool canMoveJob(const QUuid& id) const;
    // Moves the job and its meeting row to another workspace; false when refused or failed.
    QCoro::Task<bool> moveJob(QUuid id, WorkspaceID to);
    void cancelJob(const QUuid& id);
    // True when every mix, app and mic path the job has lies directly in the store's "recordings".
    static bool audioIsAlreadyStored(const PipelineJob& job, const std::filesystem::path& outputDir);

    // --- State changes -------------------------------------------------------------------------
    void updateJobState(const QUuid& id, JobState to, std::optional<std::string> error = std::nullopt);
    void addWarning(const QUuid& id, const std::string& warning);
    void removeWarnings(const QUuid& id, const std::set<std::string>& warnings);
    void triggerProcessing();
    // Called by the stage runner when it stops.
    void processingEnded();
    bool isProcessing() const noexcept { return m_isProcessing; }
    bool hasStoringTasks() const noexcept { return !m_storingTasks.empty(); }
    bool hasEngine() const noexcept { return m_config.engine != nullptr; }
    void setJobAudioSeconds(const QUuid& id, double seconds) { m_jobAudioSeconds[id] = seconds; }
    // The provider writing a job's summary ("openAICompatible"): the summary stage's timings
    // are kept under it, not under the speech engine.
    void setSummaryProvider(const QUuid& id, std::string provider) { m_summaryProviderByJob[id] = std::move(provider); }
    std::optional<std::string> summaryProvider(const QUuid& id) const;
    std::optional<jsonenc::Timestamp> stageStartedAt(const QUuid& id) const;
    void excludeHeldTime(const QUuid& id, std::chrono::steady_clock::duration held);
    void startElapsedTimer();
    void stopElapsedTimer();
    double activeJobElapsed() const noexcept { return m_activeJobElapsed; }
    std::optional<std::string> activeEngineTag() const;
    void refreshStageAverages();
    const std::map<StageConfig, double>& stageAverageByConfig() const noexcept { return m_stageAverageByConfig; }
    void setOnJobStateChange(StateChange callback) { m_onJobStateChange = std::move(callback); }
    bool isCancelled(const QUuid& id) const { return m_cancelledJobIDs.contains(id); }
    bool takeCancelled(const QUuid& id) { return m_cancelledJobIDs.erase(id) > 0; }

    // --- Meeting rows --------------------------------------------------------------------------
    void markMeetingRegistered(const QUuid& id) { m_registeredMeetingJobIDs.insert(id); }
    bool isMeetingRegistered(const QUuid& id) const { return m_registeredMeetingJobIDs.contains(id); }
    bool isProvisional(const QUuid& id) const { return m_provisionalMeetingJobIDs.contains(id); }
    bool isRerun(const QUuid& id) const { return m_rerunJobIDs.contains(id); }
    void setStoredAudio(const QUuid& id, RecordingStoreIngested ingested);
    std::optional<RecordingStoreIngested> storedAudio(const QUuid& id) const;
    void setStoredStem(const QUuid& id, std::string stem) { m_storedStemByJob.insert_or_assign(id, std::move(stem)); }
    std::optional<std::string> storedStem(const QUuid& id) const;
    // The registered set becomes the given jobs that have a meeting slug.
    void restoreMeetingRegistration(const std::vector<PipelineJob>& jobs);
    // The stored meeting row of the job's slug; none without a database, job or slug, or when
    // the read fails.
    QCoro::Task<std::optional<MeetingRow>> persistedMeetingRow(QUuid jobID);
    // Drops the settled files from the job's stored-audio record (which may become empty).
    void workingAudioSettled(const QUuid& jobID, const std::set<std::string>& relativePaths) override;

    // --- Per-job results -----------------------------------------------------------------------
    // None when the job has produced nothing (or its results were dropped).
    const PipelineJobResults* results(const QUuid& id) const;
    // Changes the job's results; notifies only when they changed.
    void updateResults(const QUuid& id, const std::function<void(PipelineJobResults&)>& change);

    // --- Speaker naming ------------------------------------------------------------------------
    SpeakerNamingCoordinator* naming() const noexcept { return m_naming.get(); }
    // The first job waiting for names, with the naming session's data for it.
    std::optional<SpeakerNamingData> pendingSpeakerNaming() const;
    // That job's data; else (or with no job given) the first pending job's.
    std::optional<SpeakerNamingData> speakerNamingData(const std::optional<QUuid>& jobID) const;
    std::optional<DiarizerMode> usedDiarizerMode(const QUuid& id) const;
    // The first pending job's workspace, else the active one.
    WorkspaceID knownNamesWorkspace() const;
    const std::vector<std::string>& knownSpeakerNames() const noexcept { return m_knownSpeakerNames; }
    void setKnownSpeakerNames(std::vector<std::string> names);
    const SpeakerMatcherFactory& speakerMatcherFactory() const noexcept { return m_config.speakerMatcherFactory; }
    const DiarizationFactory& diarizationFactory() const noexcept { return m_config.diarizationFactory; }
    const DiarizationFactoryWithMode& diarizationFactoryWithMode() const noexcept
    {
        return m_config.diarizationFactoryWithMode;
    }
    const std::shared_ptr<SpeechGating>& speechGate() const noexcept { return m_config.speechGate; }
    // A matcher factory over a new, empty in-memory voice store (threshold 0.4, margin 0.1), for
    // a queue without a meetings database. Stops the program when that store cannot be opened.
    static SpeakerMatcherFactory throwawayMatcherFactory(SpeakerMatcherMaker make);

    // --- Speaker naming hand-over (called by the naming session) -------------------------------
    void setTranscript(const std::string& transcript, const QUuid& jobID) override;
    void setNamingMetadata(const QUuid& jobID, const std::optional<std::string>& slug,
                           std::optional<DiarizerMode> usedDiarizerMode) override;
    void setDiarizationRun(DiarizationRun run, const QUuid& jobID) override;
    QCoro::Task<std::expected<void, SpeakerReviewSaveError>> saveSpeakerReview(
        QUuid jobID, std::vector<SpeakerReviewRecord> records) override;
    QCoro::Task<std::expected<std::string, SpeakerReviewSaveError>> commitSpeakerConfirmation(
        QUuid jobID, std::string transcript, std::vector<SpeakerReviewRecord> records) override;

    // --- Storing -------------------------------------------------------------------------------
    // Moves the user's originals of a job to the Trash; nothing for a job no longer queued.
    void trashOriginals(const std::vector<std::filesystem::path>& files, const QUuid& jobID);
    std::function<bool(const std::filesystem::path&)> trashImportedOriginal;
    std::function<void(const std::filesystem::path&)> onOriginalNotTrashed;

    // --- What the storing, import and recovery passes use ----------------------------------------
    const std::shared_ptr<OpsDatabase>& opsDatabase() const noexcept { return m_config.ops; }
    // Changes the queued job in place; false when it is no longer queued.
    bool changeJob(const QUuid& id, const std::function<void(PipelineJob&)>& change);
    // Drops every job with the job's id and appends the job.
    void replaceJob(PipelineJob job);
    bool isStoring(const QUuid& id) const { return m_storingTasks.contains(id); }
    // Starts the job's storing pass; false without passes or output folder, for a job not
    // queued, or while its pass runs. The pass holds the lease until it ends.
    bool startStoringPass(const QUuid& id, std::shared_ptr<CaptureSessionLease> stagingLease = nullptr);
    // The job's meeting row is provisional again (an import with nothing stored).
    void enterProvisional(const QUuid& id) { m_provisionalMeetingJobIDs.insert(id); }
    void appendEvent(const QUuid& id, std::string event, std::optional<JobState> from, JobState to);

    // --- Snapshot ------------------------------------------------------------------------------
    void saveSnapshot();
    // Restores the saved queue: running jobs wait again, done jobs are dropped.
    QCoro::Task<void> loadSnapshot();
    // Until the restore has read the saved queue, saves only remember the newest list.
    void holdSnapshotWrites() noexcept { m_snapshotWritesHeld = true; }
    int snapshotWritesMade() const noexcept { return m_snapshotWrites; }
    bool isSnapshotWriting() const noexcept { return m_snapshotWorker; }
    // Finishes when every side record and snapshot asked for so far is written, except a
    // snapshot held for the restore, which the restore writes.
    QCoro::Task<void> flushed();

    // --- Processing hold -----------------------------------------------------------------------
    void setHoldProvider(HoldProvider provider);
    void refreshHold();
    std::optional<ProcessingHold> hold() const noexcept { return m_hold; }
    std::optional<QUuid> heldJobID() const noexcept { return m_heldJobID; }
    std::optional<JobState> heldStage() const noexcept { return m_heldStage; }
    bool isHeld(const QUuid& id) const;
    std::vector<PipelineJob> heldJobs() const;
    std::optional<std::size_t> nextAdmissibleJobIndex() const;
    std::optional<PipelineJob> nextAdmissibleJob() const;
    bool writeUpNow(const QUuid& id);
    void resumeHoldWait();
    // Parks the running job while the hold lasts; false when the wait ended by cancellation.
    QCoro::Task<bool> waitWhileHeld(QUuid id, CancellationToken cancel);
    // Begun by the stage runner when a job starts.
    void beginProcessingActivity();
    void endProcessingActivity() { m_processingActivity.reset(); }
    bool holdsProcessingActivity() const noexcept { return m_processingActivity != nullptr; }

    // --- What the stages read and post -----------------------------------------------------------
    const std::optional<std::filesystem::path>& outputDir() const noexcept { return m_config.outputDir; }
    const std::shared_ptr<TranscribingEngine>& engine() const noexcept { return m_config.engine; }
    const std::shared_ptr<MeetingsDatabase>& meetingsDatabase() const noexcept { return m_config.meetings; }
    MeetingRowWriter* rowWriter() const noexcept { return m_config.rowWriter; }
    // None when the job has no audio length yet.
    std::optional<double> jobAudioSeconds(const QUuid& id) const;
    void announce(const QString& notificationName) { postNotification(notificationName); }
    // The job's meeting row now holds its recording's files.
    void leaveProvisional(const QUuid& id) { m_provisionalMeetingJobIDs.erase(id); }

    // --- Summaries -----------------------------------------------------------------------------
    const PipelineQueueConfig::SummaryGeneratorFactory& protocolGeneratorFactory() const noexcept
    {
        return m_config.protocolGeneratorFactory;
    }
    const PipelineQueueConfig::LocalModelUnavailable& onLocalModelUnavailable() const noexcept
    {
        return m_config.onLocalModelUnavailable;
    }
    // The summary of a job whose transcript is final (named speakers); the caller sets the state.
    QCoro::Task<void> generateProtocol(QUuid jobID, std::string transcript, std::string title);
    // After the summary model was downloaded: summarises the job's transcript again.
    QCoro::Task<void> retryProtocolGeneration(QUuid jobID);

Q_SIGNALS:
    void jobsChanged();
    void isProcessingChanged();
    void activeJobElapsedChanged();
    void lastCompletedAtChanged();
    void holdChanged();
    void heldJobChanged();
    void stageAveragesChanged();
    void resultsChanged(const QUuid& id);
    void knownSpeakerNamesChanged();

private:
    struct HoldAwaiter;

    PipelineJob* find(const QUuid& id);
    jsonenc::Timestamp now() const;
    std::chrono::steady_clock::time_point monotonicNow() const;
    void postNotification(const QString& name);
    void record(std::move_only_function<void()> write);
    void dropResults(const QUuid& id);
    void recordStageState(const PipelineJob& job, JobState from, JobState to);
    void recordStageTransition(JobState from, JobState to, const QUuid& id);
    void logStageTiming(StageKind stage, double seconds, const QUuid& id);
    void removeProvisionalMeeting(const PipelineJob& job);
    void ensureLogDir();
    bool isBypassed(const QUuid& id) const;
    void setHeld(std::optional<QUuid> id, std::optional<JobState> stage);
    QCoro::Task<void> runSnapshotWorker();
    QCoro::Task<void> reloadStageAverages();
    QCoro::Task<void> removeAfterLifetime(QUuid id);
    QCoro::Task<void> runProcessing(CancellationToken cancel);
    void resumeStoringJobs();
    QCoro::Task<void> runStoring(PipelineJob job, std::shared_ptr<CaptureSessionLease> lease, CancellationToken cancel);
    QCoro::Task<void> dropNamingDataUnlessSaved(QUuid id, std::string slug);
    QCoro::Task<void> runTicker(CancellationToken cancel);

    PipelineQueueConfig m_config;
    std::vector<PipelineJob> m_jobs;
    std::optional<jsonenc::Timestamp> m_lastCompletedAt;
    ProcessedRecordingsLedger m_ledger;
    PipelineEventLog m_eventLog;
    std::optional<StageTimingLog> m_stageTimingLog;
    PipelineSnapshot m_snapshot;

    std::set<QUuid> m_registeredMeetingJobIDs;
    std::set<QUuid> m_provisionalMeetingJobIDs;
    std::set<QUuid> m_rerunJobIDs;
    std::map<QUuid, RecordingStoreIngested> m_storedAudioByJob;
    std::map<QUuid, CancellationToken> m_storingTasks;
    std::set<QUuid> m_cancelledJobIDs;
    std::map<QUuid, std::string> m_storedStemByJob;
    std::map<QUuid, PipelineJobResults> m_resultsByJob;
    std::vector<std::string> m_knownSpeakerNames;
    std::unique_ptr<SpeakerNamingCoordinator> m_naming;

    bool m_isProcessing = false;
    CancellationToken m_processCancel;
    std::optional<std::pair<QUuid, jsonenc::Timestamp>> m_activeStage;
    std::map<QUuid, std::chrono::steady_clock::time_point> m_stageStartByJob;
    std::map<QUuid, double> m_jobAudioSeconds;
    std::map<QUuid, std::string> m_summaryProviderByJob;
    std::map<StageConfig, double> m_stageAverageByConfig;
    double m_activeJobElapsed = 0;
    std::optional<CancellationToken> m_elapsedTimer;
    StateChange m_onJobStateChange;

    HoldProvider m_holdProvider;
    std::optional<ProcessingHold> m_hold;
    std::optional<QUuid> m_heldJobID;
    std::optional<JobState> m_heldStage;
    std::set<QUuid> m_bypassHold;
    std::coroutine_handle<> m_holdContinuation;
    std::unique_ptr<ProcessingActivityToken> m_processingActivity;

    bool m_logDirCreated = false;
    std::optional<std::vector<PipelineJob>> m_pendingSnapshotJobs;
    bool m_snapshotWorker = false;
    bool m_snapshotWritesHeld = false;
    int m_snapshotWrites = 0;
    // Last: destroyed first, so queued writes finish while everything they use still exists.
    SerialQueue m_snapshotWriterQueue {"pipeline.snapshot"};
    SerialQueue m_records {"pipeline.records"};
};
