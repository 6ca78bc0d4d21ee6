#include "Pipeline/Queue/PipelineQueue.h"

#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Purge/MeetingRowsPurge.h"
#include "Meetings/Database/TranscriptTurnParser.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Queue/PipelineRules.h"
#include "Pipeline/Queue/QueueRestore.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <typeinfo>

TALLYHOLLOW_LOG(lcQueue, "PipelineQueue")
TALLYHOLLOW_LOG(lcHold, "PipelineQueueHold")
TALLYHOLLOW_LOG(lcSnapshotWriter, "SnapshotWriter")

namespace {

constexpr double stageAverageWindowSeconds = 2'592'000;  // 30 days

QString idText(const QUuid& id)
{
    return QString::fromStdString(jsonenc::formatUuid(id));
}

bool isRunningStage(JobState state)
{
    return StageRecordPolicy::timedStage(state).has_value();
}

}  // namespace

// Suspends the parked job until resumeHoldWait() schedules it again.
struct PipelineQueue::HoldAwaiter {
    PipelineQueue& queue;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { queue.m_holdContinuation = handle; }
    void await_resume() const noexcept {}
};

PipelineQueue::PipelineQueue(PipelineQueueConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_ledger {m_config.ops}
    , m_eventLog {m_config.ops}
    , m_snapshot {m_config.ops, m_config.meetings}
{
    if (m_config.stageTimingLog && m_config.ops) {
        m_stageTimingLog = StageTimingLog {m_config.ops};
    }
    if (!m_config.snapshotWriter) {
        m_config.snapshotWriter = [snapshot = m_snapshot](std::span<const PipelineJob> jobs) {
            return snapshot.save(jobs);
        };
    }
    if (!m_config.activeWorkspace) {
        m_config.activeWorkspace = [] { return WorkspaceID::personal(); };
    }
    trashImportedOriginal = [](const std::filesystem::path& file) {
        QFile original(QString::fromStdString(file.string()));
        return original.moveToTrash();
    };
    if (m_config.namingSessionFactory) {
        SpeakerNamingSessionServices services;
        services.delegate = this;
        services.meetings = m_config.meetings;
        services.outputDir = m_config.outputDir;
        services.matcherFactory = m_config.speakerMatcherFactory;
        services.diarizationFactory = m_config.diarizationFactory;
        services.diarizationFactoryWithMode = m_config.diarizationFactoryWithMode;
        services.diarizeMicTrack = m_config.settings.diarizeMicTrack;
        m_naming = m_config.namingSessionFactory(services);
    }
}

PipelineQueue::~PipelineQueue()
{
    m_processCancel.cancel();
    for (auto& [id, token] : m_storingTasks) {
        token.cancel();
    }
    if (m_elapsedTimer) {
        m_elapsedTimer->cancel();
    }
}

// --- Lookups -------------------------------------------------------------------------------------

PipelineJob* PipelineQueue::find(const QUuid& id)
{
    const auto found = std::ranges::find(m_jobs, id, &PipelineJob::id);
    return found == m_jobs.end() ? nullptr : &*found;
}

std::optional<PipelineJob> PipelineQueue::job(const QUuid& id) const
{
    const auto found = std::ranges::find(m_jobs, id, &PipelineJob::id);
    if (found == m_jobs.end()) {
        return std::nullopt;
    }
    return *found;
}

std::vector<PipelineJob> PipelineQueue::completedJobs() const
{
    std::vector<PipelineJob> result;
    std::ranges::copy_if(m_jobs, std::back_inserter(result), [](const auto& j) { return j.state == JobState::done; });
    return result;
}

std::vector<PipelineJob> PipelineQueue::pendingSpeakerNamingJobs() const
{
    std::vector<PipelineJob> result;
    std::ranges::copy_if(m_jobs, std::back_inserter(result),
                         [](const auto& j) { return j.state == JobState::speakerNamingPending; });
    return result;
}

std::optional<PipelineJob> PipelineQueue::menuBarJob() const
{
    return ::menuBarJob(m_jobs);
}

std::optional<JobState> PipelineQueue::menuBarJobState() const
{
    const auto shown = menuBarJob();
    return shown ? std::optional(shown->state) : std::nullopt;
}

jsonenc::Timestamp PipelineQueue::now() const
{
    if (m_config.now) {
        return m_config.now();
    }
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point PipelineQueue::monotonicNow() const
{
    return m_config.monotonicNow ? m_config.monotonicNow() : std::chrono::steady_clock::now();
}

void PipelineQueue::postNotification(const QString& name)
{
    if (m_config.notifications) {
        m_config.notifications->post(name);
    }
}

void PipelineQueue::record(std::move_only_function<void()> write)
{
    m_records.post(std::move(write));
}

// --- Enqueue, removal, cancellation --------------------------------------------------------------

bool PipelineQueue::audioIsAlreadyStored(const PipelineJob& job, const std::filesystem::path& outputDir)
{
    const auto recordings = QDir::cleanPath(QString::fromStdString((outputDir / "recordings").string()));
    for (const auto* path : {&job.mixPath, &job.appPath, &job.micPath}) {
        if (!*path) {
            continue;
        }
        const auto folder = QDir::cleanPath(QString::fromStdString((*path)->parent_path().string()));
        if (folder != recordings) {
            return false;
        }
    }
    return true;
}

bool PipelineQueue::enqueue(PipelineJob job, std::shared_ptr<CaptureSessionLease> stagingLease)
{
    if (find(job.id) != nullptr) {
        qCWarning(lcQueue) << "Refused a job that is already queued:" << idText(job.id);
        return false;
    }
    if (job.namingSlug) {
        markMeetingRegistered(job.id);
        m_rerunJobIDs.insert(job.id);
    } else {
        const auto slug = targetSlug(job);
        job.namingSlug = slug;
        m_provisionalMeetingJobIDs.insert(job.id);
        if (m_config.rowWriter && m_config.rowWriter->registerMeeting(*this, job, slug)) {
            markMeetingRegistered(job.id);
        }
    }
    bool mustStore = false;
    if (job.state == JobState::waiting && m_config.outputDir && !audioIsAlreadyStored(job, *m_config.outputDir)) {
        job.state = JobState::storing;
        mustStore = true;
    }
    m_jobs.push_back(job);
    record([log = m_eventLog, id = job.id, state = job.state, at = now()] {
        log.append(id, "enqueued", std::nullopt, state, at);
    });
    saveSnapshot();
    Q_EMIT jobsChanged();
    qCInfo(lcQueue) << "Enqueued job:" << logging::redacted.data() << idText(job.id);
    if (mustStore) {
        // Without a storing pass the job keeps its files and waits as storing.
        startStoringPass(job.id, std::move(stagingLease));
    } else {
        triggerProcessing();
    }
    return true;
}

bool PipelineQueue::startStoringPass(const QUuid& id, std::shared_ptr<CaptureSessionLease> stagingLease)
{
    const auto* job = find(id);
    if (!m_config.passes || !m_config.outputDir || job == nullptr || m_storingTasks.contains(id)) {
        return false;
    }
    CancellationToken token;
    m_storingTasks.emplace(id, token);
    runStoring(*job, std::move(stagingLease), token);
    return true;
}

bool PipelineQueue::changeJob(const QUuid& id, const std::function<void(PipelineJob&)>& change)
{
    auto* job = find(id);
    if (job == nullptr) {
        return false;
    }
    change(*job);
    Q_EMIT jobsChanged();
    return true;
}

void PipelineQueue::replaceJob(PipelineJob job)
{
    std::erase_if(m_jobs, [&](const PipelineJob& other) { return other.id == job.id; });
    m_jobs.push_back(std::move(job));
    Q_EMIT jobsChanged();
}

void PipelineQueue::appendEvent(const QUuid& id, std::string event, std::optional<JobState> from, JobState to)
{
    record([log = m_eventLog, id, event = std::move(event), from, to, at = now()] { log.append(id, event, from, to, at); });
}

QCoro::Task<void> PipelineQueue::runStoring(PipelineJob job, std::shared_ptr<CaptureSessionLease> lease,
                                            CancellationToken cancel)
{
    QPointer<PipelineQueue> self(this);
    const bool stored = co_await m_config.passes->storeIncomingAudio(*this, job, std::move(lease), cancel);
    if (!self) {
        co_return;
    }
    if (const auto task = m_storingTasks.find(job.id); task != m_storingTasks.end() && task->second == cancel) {
        m_storingTasks.erase(task);
    }
    if (cancel.isCancelled() || !stored) {
        co_return;
    }
    if (const auto* current = find(job.id); current && current->state == JobState::storing) {
        updateJobState(job.id, JobState::waiting);
    }
    triggerProcessing();
}

bool PipelineQueue::canMoveJob(const QUuid& id) const
{
    const auto found = std::ranges::find(m_jobs, id, &PipelineJob::id);
    return found != m_jobs.end() && !m_rerunJobIDs.contains(id)
        && (found->state == JobState::storing || found->state == JobState::waiting) && !found->usedDiarizerMode;
}

QCoro::Task<bool> PipelineQueue::moveJob(QUuid id, WorkspaceID to)
{
    if (!canMoveJob(id)) {
        co_return false;
    }
    const auto slug = find(id)->namingSlug;
    if (m_config.meetings && slug) {
        QPointer<PipelineQueue> self(this);
        QFuture<std::optional<MeetingMoveError>> moving =
            m_records.submit([meetings = m_config.meetings, slug = *slug, to, at = now()] {
                const auto moved = meetings->moveMeetings(std::span(&slug, 1), to, at);
                return moved ? std::optional<MeetingMoveError> {} : std::optional(moved.error());
            });
        const auto refused = co_await moving;
        if (!self || !canMoveJob(id)) {
            co_return false;
        }
        if (!refused) {
            postNotification(AppNotificationName::meetingsDidChange);
        } else if (refused->kind != MeetingMoveError::Kind::unknownMeeting
                   && refused->kind != MeetingMoveError::Kind::sameWorkspace) {
            qCCritical(lcQueue) << "Failed to move the meeting row of a queued job";
            co_return false;
        }
    }
    find(id)->workspaceID = to;
    saveSnapshot();
    Q_EMIT jobsChanged();
    triggerProcessing();
    co_return true;
}

void PipelineQueue::dropResults(const QUuid& id)
{
    m_stageStartByJob.erase(id);
    m_jobAudioSeconds.erase(id);
    m_summaryProviderByJob.erase(id);
    if (m_resultsByJob.erase(id) > 0) {
        Q_EMIT resultsChanged(id);
    }
    m_storedAudioByJob.erase(id);
    m_bypassHold.erase(id);
}

void PipelineQueue::removeJob(const QUuid& id)
{
    if (const auto found = std::ranges::find(m_jobs, id, &PipelineJob::id); found != m_jobs.end()) {
        record([ledger = m_ledger, mix = found->mixPath, at = now()] { ledger.markProcessed(mix, at); });
        m_jobs.erase(found);
        Q_EMIT jobsChanged();
    }
    m_registeredMeetingJobIDs.erase(id);
    dropResults(id);
    saveSnapshot();
}

void PipelineQueue::cancelJob(const QUuid& id)
{
    const auto* job = find(id);
    if (job == nullptr) {
        return;
    }
    // A job under re-analysis waits for names: no processing pass of the queue is its to stop.
    const JobState state = m_naming && m_naming->isReanalysing(id) ? JobState::speakerNamingPending : job->state;
    const auto slug = job->namingSlug;
    dropResults(id);
    switch (state) {
    case JobState::done:
    case JobState::error:
        return;
    case JobState::transcribing:
    case JobState::diarizing:
    case JobState::generatingProtocol:
        m_cancelledJobIDs.insert(id);
        m_processCancel.cancel();
        // Naming data saved under the meeting's slug outlives the cancelled run.
        if (m_naming && slug) {
            dropNamingDataUnlessSaved(id, *slug);
        } else if (m_naming) {
            m_naming->removeNamingData(id, std::nullopt);
        }
        break;
    case JobState::storing:
        // A cancelled import must never go on to trash the user's originals.
        if (const auto task = m_storingTasks.find(id); task != m_storingTasks.end()) {
            task->second.cancel();
            m_storingTasks.erase(task);
        }
        break;
    case JobState::speakerNamingPending:
        if (m_naming) {
            m_naming->removeNamingData(id, slug);
        }
        break;
    case JobState::waiting:
        break;
    }
    std::erase_if(m_jobs, [&](const PipelineJob& j) { return j.id == id; });
    m_registeredMeetingJobIDs.erase(id);
    saveSnapshot();
    Q_EMIT jobsChanged();
}

void PipelineQueue::setStoredAudio(const QUuid& id, RecordingStoreIngested ingested)
{
    m_storedAudioByJob.insert_or_assign(id, std::move(ingested));
}

void PipelineQueue::trashOriginals(const std::vector<std::filesystem::path>& files, const QUuid& jobID)
{
    if (find(jobID) == nullptr) {
        return;
    }
    for (const auto& file : files) {
        if (trashImportedOriginal && trashImportedOriginal(file)) {
            continue;
        }
        qCCritical(lcQueue).noquote() << QStringLiteral("[%1] original_not_trashed: %2")
                                             .arg(idText(jobID).left(8).toLower(), logging::redacted.data());
        if (onOriginalNotTrashed) {
            onOriginalNotTrashed(file);
        }
    }
}

// --- State changes -------------------------------------------------------------------------------

void PipelineQueue::updateJobState(const QUuid& id, JobState to, std::optional<std::string> error)
{
    auto* found = find(id);
    if (found == nullptr) {
        return;
    }
    if (found->state == to && !error) {
        return;
    }
    const JobState from = found->state;
    found->state = to;
    if (isRunningStage(to)) {
        m_activeStage = std::pair {id, now()};
    } else if (m_activeStage && m_activeStage->first == id) {
        m_activeStage.reset();
    }
    if (error) {
        found->error = std::move(error);
    }
    const PipelineJob job = *found;
    recordStageState(job, from, to);
    recordStageTransition(from, to, id);
    record([log = m_eventLog, id, from, to, at = now()] { log.append(id, "state_change", from, to, at); });
    saveSnapshot();
    Q_EMIT jobsChanged();
    if (to == JobState::done && m_config.rowWriter) {
        m_config.rowWriter->writeMeetingRow(*this, job);
    }
    if (m_onJobStateChange) {
        m_onJobStateChange(job, from, to);
    }
    if (!isTerminal(to)) {
        postNotification(AppNotificationName::meetingStagesDidChange);
        return;
    }
    record([ledger = m_ledger, mix = job.mixPath, at = now()] { ledger.markProcessed(mix, at); });
    if (m_config.terminalJobStore) {
        record(m_config.terminalJobStore->record(JobStatusDTO::from(job), now()));
    }
    if (to == JobState::error) {
        removeProvisionalMeeting(job);
        if (m_resultsByJob.erase(id) > 0) {
            Q_EMIT resultsChanged(id);
        }
        m_storedAudioByJob.erase(id);
    }
    m_bypassHold.erase(id);
    postNotification(AppNotificationName::meetingsDidChange);
    if (to != JobState::done) {
        return;
    }
    if (job.namingSlug && m_config.meetings) {
        record([meetings = m_config.meetings, slug = *job.namingSlug, at = now()] {
            const auto row = meetings->meetingBySlug(slug);
            if (row && *row) {
                (void)meetings->removeImport((*row)->id);
            }
        });
    }
    m_lastCompletedAt = now();
    Q_EMIT lastCompletedAtChanged();
    for (const auto& other : std::vector<PipelineJob>(m_jobs)) {
        if (other.state == JobState::error && other.opsKey == job.opsKey) {
            removeJob(other.id);
        }
    }
    removeAfterLifetime(id);
}

QCoro::Task<void> PipelineQueue::removeAfterLifetime(QUuid id)
{
    QPointer<PipelineQueue> self(this);
    co_await QCoro::sleepFor(m_config.completedJobLifetime);
    if (self) {
        removeJob(id);
    }
}

void PipelineQueue::recordStageState(const PipelineJob& job, JobState from, JobState to)
{
    if (!m_config.ops) {
        return;
    }
    const auto write = StageRecordPolicy::write(from, to);
    if (!write) {
        return;
    }
    StageStateRow row;
    row.opsKey = job.opsKey;
    row.stage = std::string(toString(write->stage));
    row.updatedAt = now();
    switch (write->kind) {
    case StageRecordWrite::Kind::clear:
        record([ops = m_config.ops, key = job.opsKey] {
            if (!ops->clearStageStates(key)) {
                qCCritical(lcQueue) << "Failed to record stage state";
            }
        });
        return;
    case StageRecordWrite::Kind::running:
        row.state = "running";
        row.sessionID = jsonenc::formatUuid(appSession());
        break;
    case StageRecordWrite::Kind::waiting:
        row.state = "waiting";  // no session: a restart finds nothing interrupted
        break;
    case StageRecordWrite::Kind::failed:
        row.state = "failed";
        row.errorCode = std::string(toString(StageRecordPolicy::failure(job.error)));
        break;
    }
    record([ops = m_config.ops, row = std::move(row)] {
        if (!ops->replaceStageState(row)) {
            qCCritical(lcQueue) << "Failed to record stage state";
        }
    });
}

const QUuid& PipelineQueue::appSession()
{
    static const QUuid session = QUuid::createUuid();
    return session;
}

void PipelineQueue::recordStageTransition(JobState from, JobState to, const QUuid& id)
{
    if (from == to) {
        return;
    }
    if (const auto stage = StageRecordPolicy::timedStage(from)) {
        if (const auto start = m_stageStartByJob.find(id); start != m_stageStartByJob.end()) {
            const std::chrono::duration<double> seconds = monotonicNow() - start->second;
            m_stageStartByJob.erase(start);
            logStageTiming(*stage, seconds.count(), id);
        }
    }
    if (isRunningStage(to)) {
        m_stageStartByJob[id] = monotonicNow();
    }
}

void PipelineQueue::logStageTiming(StageKind stage, double seconds, const QUuid& id)
{
    if (!m_stageTimingLog) {
        return;
    }
    StageTimingEvent event;
    event.ts = now();
    event.jobID = id;
    event.stage = stage;
    event.wallClockSeconds = seconds;
    const auto audio = m_jobAudioSeconds.find(id);
    event.audioSeconds = audio == m_jobAudioSeconds.end() ? 0 : audio->second;
    if (stage == StageKind::generatingProtocol) {
        event.engine = summaryProvider(id);  // the speech engine and diarizer write no summary
    } else {
        event.engine = activeEngineTag();
        if (const auto* job = find(id); job && job->usedDiarizerMode) {
            event.diarizerMode = std::string(rawValue(*job->usedDiarizerMode));
        }
    }
    record([log = *m_stageTimingLog, event] { log.append(std::span(&event, 1)); });
    reloadStageAverages();
}

std::optional<std::string> PipelineQueue::summaryProvider(const QUuid& id) const
{
    const auto found = m_summaryProviderByJob.find(id);
    return found == m_summaryProviderByJob.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> PipelineQueue::activeEngineTag() const
{
    if (!m_config.engine) {
        return std::nullopt;
    }
    return m_config.engine->engineTypeName();
}

void PipelineQueue::refreshStageAverages()
{
    reloadStageAverages();
}

QCoro::Task<void> PipelineQueue::reloadStageAverages()
{
    if (!m_stageTimingLog) {
        co_return;
    }
    QPointer<PipelineQueue> self(this);
    // Read behind the writes already asked for, so a just-logged timing counts.
    QFuture<std::vector<StageTimingEvent>> reading =
        m_records.submit([log = *m_stageTimingLog, at = now()] { return log.loadRecent(stageAverageWindowSeconds, at); });
    const auto events = co_await reading;
    if (!self) {
        co_return;
    }
    std::map<StageConfig, double> averages;
    for (const auto& [config, aggregate] : StageTimingStats::aggregateByConfig(events)) {
        averages.emplace(config, aggregate.avgWallClockSeconds);
    }
    if (averages != m_stageAverageByConfig) {
        m_stageAverageByConfig = std::move(averages);
        Q_EMIT stageAveragesChanged();
    }
}

void PipelineQueue::removeProvisionalMeeting(const PipelineJob& job)
{
    if (m_provisionalMeetingJobIDs.erase(job.id) == 0) {
        return;
    }
    if (m_storedAudioByJob.contains(job.id)) {
        return;  // its audio is in the vault already, so the meeting stays
    }
    if (job.namingSlug && m_config.meetings) {
        record([meetings = m_config.meetings, slug = *job.namingSlug, at = now()] {
            if (!meetingrows::purgeMeeting(*meetings, slug, at)) {
                qCCritical(lcQueue) << "Failed to remove the provisional meeting row of a failed job";
            }
        });
    }
}

void PipelineQueue::addWarning(const QUuid& id, const std::string& warning)
{
    auto* job = find(id);
    if (job == nullptr || std::ranges::find(job->warnings, warning) != job->warnings.end()) {
        return;
    }
    job->warnings.push_back(warning);
    Q_EMIT jobsChanged();
}

void PipelineQueue::removeWarnings(const QUuid& id, const std::set<std::string>& warnings)
{
    auto* job = find(id);
    if (job == nullptr) {
        return;
    }
    if (std::erase_if(job->warnings, [&](const std::string& w) { return warnings.contains(w); }) > 0) {
        Q_EMIT jobsChanged();
    }
}

std::optional<jsonenc::Timestamp> PipelineQueue::stageStartedAt(const QUuid& id) const
{
    if (m_activeStage && m_activeStage->first == id) {
        return m_activeStage->second;
    }
    return std::nullopt;
}

void PipelineQueue::excludeHeldTime(const QUuid& id, std::chrono::steady_clock::duration held)
{
    if (const auto start = m_stageStartByJob.find(id); start != m_stageStartByJob.end()) {
        start->second += held;
    }
    if (m_activeStage && m_activeStage->first == id) {
        m_activeStage->second += std::chrono::duration_cast<std::chrono::milliseconds>(held);
    }
}

std::optional<double> PipelineQueue::jobAudioSeconds(const QUuid& id) const
{
    const auto found = m_jobAudioSeconds.find(id);
    return found == m_jobAudioSeconds.end() ? std::nullopt : std::optional(found->second);
}

void PipelineQueue::startElapsedTimer()
{
    stopElapsedTimer();
    if (m_activeJobElapsed != 0) {
        m_activeJobElapsed = 0;
        Q_EMIT activeJobElapsedChanged();
    }
    CancellationToken token;
    m_elapsedTimer = token;
    runTicker(token);
}

void PipelineQueue::stopElapsedTimer()
{
    if (m_elapsedTimer) {
        m_elapsedTimer->cancel();
        m_elapsedTimer.reset();
    }
}

QCoro::Task<void> PipelineQueue::runTicker(CancellationToken cancel)
{
    QPointer<PipelineQueue> self(this);
    const auto start = std::chrono::steady_clock::now();
    while (!cancel.isCancelled()) {
        co_await QCoro::sleepFor(std::chrono::seconds(1));
        if (!self || cancel.isCancelled()) {
            co_return;
        }
        m_activeJobElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Q_EMIT activeJobElapsedChanged();
    }
}

void PipelineQueue::triggerProcessing()
{
    if (m_isProcessing) {
        return;
    }
    refreshHold();
    if (!nextAdmissibleJob()) {
        return;
    }
    m_isProcessing = true;
    Q_EMIT isProcessingChanged();
    m_processCancel = CancellationToken {};
    runProcessing(m_processCancel);
}

QCoro::Task<void> PipelineQueue::runProcessing(CancellationToken cancel)
{
    QPointer<PipelineQueue> self(this);
    if (m_config.runner) {
        co_await m_config.runner->processNext(*this, cancel);
    } else if (self) {
        processingEnded();
    }
}

void PipelineQueue::processingEnded()
{
    if (m_isProcessing) {
        m_isProcessing = false;
        Q_EMIT isProcessingChanged();
    }
}

void PipelineQueue::ensureLogDir()
{
    if (m_logDirCreated) {
        return;
    }
    if (auto made = ensurePrivateFolder(m_config.logDir); !made) {
        qCWarning(lcQueue, "%s", made.error().userMessage().c_str());
    }
    m_logDirCreated = true;
}

// --- Snapshot ------------------------------------------------------------------------------------

void PipelineQueue::saveSnapshot()
{
    ensureLogDir();
    m_pendingSnapshotJobs = m_jobs;
    // A re-analysis shows its job as diarizing, yet the job waits for names on its stored working
    // audio: saved so, a restart brings the wait back instead of processing the job again.
    for (auto& job : *m_pendingSnapshotJobs) {
        if (job.state == JobState::diarizing && m_naming && m_naming->isReanalysing(job.id)) {
            job.state = JobState::speakerNamingPending;
        }
    }
    if (m_snapshotWorker || m_snapshotWritesHeld) {
        return;  // the running worker, or the end of the restore, picks up the newest list
    }
    m_snapshotWorker = true;
    runSnapshotWorker();
}

QCoro::Task<void> PipelineQueue::runSnapshotWorker()
{
    QPointer<PipelineQueue> self(this);
    while (self) {
        if (!m_pendingSnapshotJobs) {
            m_snapshotWorker = false;
            co_return;
        }
        auto jobs = std::move(*m_pendingSnapshotJobs);
        m_pendingSnapshotJobs.reset();
        QFuture<void> writing = m_snapshotWriterQueue.submit([writer = m_config.snapshotWriter, jobs = std::move(jobs)] {
            if (const auto written = writer(jobs); !written) {
                qCCritical(lcSnapshotWriter) << "Failed to write queue snapshot:" << QString::fromStdString(written.error());
            }
        });
        co_await writing;
        if (self) {
            ++m_snapshotWrites;
        }
    }
}

QCoro::Task<void> PipelineQueue::loadSnapshot()
{
    struct Loaded {
        std::expected<QueueRestore::Plan, std::string> plan;
        std::set<QUuid> reruns;
    };
    QPointer<PipelineQueue> self(this);
    // Nothing may overwrite the saved queue before it has been read.
    holdSnapshotWrites();
    // Every read of the restore (saved rows, import records, meetings, mix files) runs here, off
    // the GUI thread; the decisions are QueueRestore's.
    QFuture<Loaded> loading = m_records.submit([snapshot = m_snapshot, meetings = m_config.meetings] {
        auto saved = snapshot.load();
        if (!saved) {
            return Loaded {std::unexpected(saved.error()), {}};
        }
        std::vector<QueueRestore::ImportWithMeeting> imports;
        if (meetings) {
            auto records = meetings->imports();
            if (!records) {
                return Loaded {std::unexpected(records.error().userMessage()), {}};
            }
            for (auto& record : *records) {
                auto meeting = meetings->meetingByID(record.meetingID);
                if (!meeting) {
                    return Loaded {std::unexpected(meeting.error().userMessage()), {}};
                }
                imports.push_back({std::move(record), std::move(*meeting)});
            }
        }
        const QueueRestore::Facts facts {
            .fileExists = [](const std::filesystem::path& path) {
                std::error_code ignored;
                return std::filesystem::exists(path, ignored);
            },
            .completedAt = [&](const std::string& slug) -> std::optional<jsonenc::Timestamp> {
                if (!meetings) {
                    return std::nullopt;
                }
                const auto row = meetings->meetingBySlug(slug);
                return row && *row ? (*row)->completedAt : std::nullopt;
            },
        };
        Loaded loaded {QueueRestore::plan(saved->value_or(std::vector<PipelineJob> {}), imports, facts), {}};
        if (meetings) {
            for (const auto& meetingID : loaded.plan->importsToRemove) {
                if (const auto removed = meetings->removeImport(meetingID); !removed) {
                    return Loaded {std::unexpected(removed.error().userMessage()), {}};
                }
            }
            // A job whose slug names another job's meeting processes that meeting again.
            for (const auto& job : loaded.plan->jobs) {
                if (!job.namingSlug) {
                    continue;
                }
                const auto row = meetings->meetingBySlug(*job.namingSlug);
                if (row && *row && (*row)->id != jsonenc::formatUuid(job.id)) {
                    loaded.reruns.insert(job.id);
                }
            }
        }
        return loaded;
    });
    auto loaded = co_await loading;
    if (!self) {
        co_return;
    }
    m_snapshotWritesHeld = false;
    if (!loaded.plan) {
        qCCritical(lcQueue).noquote() << QStringLiteral("Failed to load pipeline snapshot: %1").arg(QString::fromStdString(loaded.plan.error()));
        if (m_pendingSnapshotJobs) {
            saveSnapshot();
        }
        co_return;
    }
    auto& plan = *loaded.plan;
    // A job added while the saved queue was read (the first file added after launch, say) may
    // already have written an unfinished import record: that is its own storing pass at work,
    // not an import an earlier run left behind.
    std::set<QUuid> live;
    for (const auto& job : m_jobs) {
        live.insert(job.id);
    }
    QueueRestore::leaveOutLiveJobs(plan, live);
    std::erase_if(loaded.reruns, [&](const QUuid& id) { return live.contains(id); });
    std::vector<PipelineJob> restored = std::move(plan.jobs);
    const std::size_t restoredCount = restored.size();
    // Jobs enqueued while the snapshot was being read stay, after the restored ones.
    for (auto& job : m_jobs) {
        if (std::ranges::find(restored, job.id, &PipelineJob::id) == restored.end()) {
            restored.push_back(std::move(job));
        }
    }
    if (restoredCount == 0) {
        qCInfo(lcQueue) << "Snapshot loaded but no recoverable jobs";
        m_jobs = std::move(restored);
        saveSnapshot();
        co_return;
    }
    m_jobs = std::move(restored);
    restoreMeetingRegistration(m_jobs);
    m_rerunJobIDs.merge(loaded.reruns);
    for (auto& [id, stored] : plan.storedAudio) {
        m_storedAudioByJob.insert_or_assign(id, std::move(stored));
    }
    for (auto& [id, stem] : plan.storedStems) {
        m_storedStemByJob.insert_or_assign(id, std::move(stem));
    }
    m_provisionalMeetingJobIDs.merge(plan.provisional);
    Q_EMIT jobsChanged();
    // Naming data lives only in the naming session of the run that made it; a job whose data
    // is gone cannot be named here, and finishing it as done would hide that.
    bool namingLost = false;
    for (auto& job : m_jobs) {
        if (job.state != JobState::speakerNamingPending) {
            continue;
        }
        if (job.namingSlug && m_naming && (m_naming->namingData(job.id) || m_naming->restore(job.id, *job.namingSlug))) {
            continue;
        }
        qCCritical(lcQueue).noquote() << QStringLiteral("Naming data not found for job %1, marking as failed").arg(idText(job.id));
        job.state = JobState::error;
        job.error = QueueRestore::namingLostText;
        namingLost = true;
    }
    if (namingLost) {
        Q_EMIT jobsChanged();
    }
    saveSnapshot();
    if (m_naming) {
        // A job left waiting for names longer than a day goes on with the names it has.
        m_naming->cleanupStalePending(pendingSpeakerNamingJobs(), 86'400.0);
    }
    qCInfo(lcQueue).noquote() << QStringLiteral("Restored %1 jobs from snapshot").arg(restoredCount);
    resumeStoringJobs();
    triggerProcessing();
    if (!pendingSpeakerNamingJobs().empty()) {
        postNotification(AppNotificationName::showSpeakerNaming);
    }
}

void PipelineQueue::resumeStoringJobs()
{
    for (const auto& job : std::vector<PipelineJob>(m_jobs)) {
        if (job.state != JobState::storing) {
            continue;
        }
        if (!job.mixPath || !CaptureSessionManifest::load(job.mixPath->parent_path())) {
            startStoringPass(job.id);
            continue;
        }
        // A capture session folder: its recorder may still hold it, and then the job waits for a
        // later restore.
        std::shared_ptr<CaptureSessionLease> lease = CaptureSessionLease::claim(job.mixPath->parent_path());
        if (lease) {
            startStoringPass(job.id, std::move(lease));
        }
    }
}

QCoro::Task<void> PipelineQueue::flushed()
{
    QPointer<PipelineQueue> self(this);
    // A list held until the restore has read the saved queue is the restore's to write: waiting
    // for it here would never end when no restore runs.
    while (self && (m_snapshotWorker || (m_pendingSnapshotJobs && !m_snapshotWritesHeld))) {
        QFuture<void> barrier = m_snapshotWriterQueue.submit([] {});
        co_await barrier;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    if (!self) {
        co_return;
    }
    QFuture<void> records = m_records.submit([] {});
    co_await records;
}

// --- Processing hold -----------------------------------------------------------------------------

void PipelineQueue::setHoldProvider(HoldProvider provider)
{
    m_holdProvider = std::move(provider);
    refreshHold();
}

void PipelineQueue::refreshHold()
{
    const auto next = m_holdProvider ? m_holdProvider() : std::nullopt;
    if (next != m_hold) {
        m_hold = next;
        Q_EMIT holdChanged();
    }
}

bool PipelineQueue::isBypassed(const QUuid& id) const
{
    return m_hold && m_hold->kind() != ProcessingHold::Kind::vaultLocked && m_bypassHold.contains(id);
}

bool PipelineQueue::isHeld(const QUuid& id) const
{
    if (!m_hold || isBypassed(id)) {
        return false;
    }
    const auto found = std::ranges::find(m_jobs, id, &PipelineJob::id);
    if (found == m_jobs.end()) {
        return false;
    }
    return found->state == JobState::waiting || m_heldJobID == id;
}

std::vector<PipelineJob> PipelineQueue::heldJobs() const
{
    std::vector<PipelineJob> held;
    if (!m_hold) {
        return held;
    }
    std::ranges::copy_if(m_jobs, std::back_inserter(held), [&](const PipelineJob& j) { return isHeld(j.id); });
    return held;
}

std::optional<std::size_t> PipelineQueue::nextAdmissibleJobIndex() const
{
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
        const auto& job = m_jobs[i];
        if (job.state != JobState::waiting || !job.workspaceID) {
            continue;
        }
        if (!m_hold || isBypassed(job.id)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<PipelineJob> PipelineQueue::nextAdmissibleJob() const
{
    const auto index = nextAdmissibleJobIndex();
    return index ? std::optional(m_jobs[*index]) : std::nullopt;
}

bool PipelineQueue::writeUpNow(const QUuid& id)
{
    if (m_hold && m_hold->kind() == ProcessingHold::Kind::vaultLocked) {
        return false;
    }
    m_bypassHold.insert(id);
    if (m_heldJobID && *m_heldJobID != id) {
        // The parked job holds the single processing slot, so it goes too.
        m_bypassHold.insert(*m_heldJobID);
    }
    Q_EMIT heldJobChanged();
    refreshHold();
    resumeHoldWait();
    triggerProcessing();
    postNotification(AppNotificationName::meetingStagesDidChange);
    return true;
}

void PipelineQueue::resumeHoldWait()
{
    if (!m_holdContinuation) {
        return;
    }
    const auto handle = std::exchange(m_holdContinuation, nullptr);
    // Resumed from the event loop, never inside the caller's own call.
    QTimer::singleShot(0, this, [handle] { handle.resume(); });
}

void PipelineQueue::setHeld(std::optional<QUuid> id, std::optional<JobState> stage)
{
    if (id == m_heldJobID && stage == m_heldStage) {
        return;
    }
    m_heldJobID = id;
    m_heldStage = stage;
    Q_EMIT heldJobChanged();
}

void PipelineQueue::beginProcessingActivity()
{
    if (!m_processingActivity && m_config.beginActivity) {
        m_processingActivity = m_config.beginActivity();
    }
}

QCoro::Task<bool> PipelineQueue::waitWhileHeld(QUuid id, CancellationToken cancel)
{
    refreshHold();
    if (!m_hold || isBypassed(id)) {
        co_return true;
    }
    const auto* job = find(id);
    setHeld(id, job ? std::optional(job->state) : std::nullopt);
    m_processingActivity.reset();
    const auto parkedAt = monotonicNow();
    qCInfo(lcHold) << "Job" << idText(id) << "parked between stages by the power hold";
    QPointer<PipelineQueue> self(this);
    const auto onCancel = cancel.onCancel([self] {
        if (!self) {
            return;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->resumeHoldWait();
                }
            },
            Qt::QueuedConnection);
    });
    while (true) {
        refreshHold();
        if (!m_hold || isBypassed(id) || cancel.isCancelled()) {
            break;
        }
        co_await HoldAwaiter {*this};
        if (!self) {
            co_return false;
        }
    }
    setHeld(std::nullopt, std::nullopt);
    excludeHeldTime(id, monotonicNow() - parkedAt);
    beginProcessingActivity();
    co_return !cancel.isCancelled();
}
