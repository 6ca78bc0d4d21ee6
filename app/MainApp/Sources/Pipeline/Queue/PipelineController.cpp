#include "Pipeline/Queue/PipelineController.h"

#include "Audio/Store/PairedRecordingResolver.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/DualSourceRecorder.h"
#include "Capture/WavHeaderRepair.h"
#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"
#include "Support/ModelFailure.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

TALLYHOLLOW_LOG(lcController, "PipelineController")

namespace {

constexpr int terminalJobCap = 200;
constexpr std::chrono::seconds launchRepairMinAge {30};

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

jsonenc::Timestamp systemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// On a worker: whether a recording with audio lies in the capture folder, or in a session
// folder no recorder holds, that the ledger does not list as processed.
bool recordingsAwaitRecovery(const std::filesystem::path& captureDir, const std::set<std::string>& processed)
{
    constexpr std::uintmax_t headerOnly = 44;
    for (const auto& available : CaptureSessionLease::availableDirectories(captureDir)) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(available.directory, error), end; !error && it != end;
             it.increment(error)) {
            const auto& path = it->path();
            std::error_code ignored;
            if (path.extension() != ".wav" || !it->is_regular_file(ignored)) {
                continue;
            }
            const auto size = std::filesystem::file_size(path, ignored);
            if (!ignored && size > headerOnly && !processed.contains(ProcessedRecordingsLedger::standardPath(path))) {
                return true;
            }
        }
    }
    return false;
}

QString quoted(const std::string& text)
{
    return QStringLiteral("\"") + QString::fromStdString(text) + QStringLiteral("\"");
}

}  // namespace

PipelineController::PipelineController(AppSettings& settings, AppNotifying& notifier,
                                       std::shared_ptr<TerminalJobStore> terminalJobStore,
                                       std::shared_ptr<MeetingsDatabase> meetings, std::shared_ptr<OpsDatabase> ops,
                                       bool vaultLocked, PipelineControllerParts parts, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_notifier(notifier)
    , m_terminalJobStore(std::move(terminalJobStore))
    , m_meetings(std::move(meetings))
    , m_ops(std::move(ops))
    , m_vaultLocked(vaultLocked)
    , m_parts(std::move(parts))
{
    if (!m_terminalJobStore) {
        m_terminalJobStore = std::make_shared<TerminalJobStore>(m_ops, m_meetings, terminalJobCap);
    }
    m_holdProvider = [locked = m_vaultLocked]() -> std::optional<ProcessingHold> {
        if (locked) {
            return ProcessingHold::vaultLocked();
        }
        return std::nullopt;
    };
    m_queue = makeQueue(false);
    configureCallbacks();
}

PipelineController::~PipelineController() = default;

void PipelineController::attachHoldProvider(PipelineQueue::HoldProvider provider)
{
    m_holdProvider = std::move(provider);
    m_queue->setHoldProvider(m_holdProvider);
}

std::unique_ptr<PipelineQueue> PipelineController::makeQueue(bool withEngine)
{
    PipelineQueueConfig config;
    config.logDir = m_parts.logDir;
    config.notifications = m_parts.notifications;
    config.beginActivity = m_parts.beginActivity;
    config.completedJobLifetime = m_parts.completedJobLifetime;
    config.namingSessionFactory = m_parts.makeNamingSession;
    if (withEngine && m_meetings && m_parts.makeMatcherFactory) {
        config.speakerMatcherFactory = m_parts.makeMatcherFactory(m_settings, m_meetings);
    } else {
        // Recognition runs against an empty voice store.
        config.speakerMatcherFactory = PipelineQueue::throwawayMatcherFactory(m_parts.makeMatcher);
    }
    if (withEngine) {
        // The placeholder has no databases, so it neither saves nor restores anything.
        config.engine = m_engineProvider();
        config.settings = PipelineQueueSettingsPolicy::from(m_settings);
        config.outputDir = m_settings.storeDir();
        config.ops = m_ops;
        config.meetings = m_meetings;
        config.terminalJobStore = m_terminalJobStore;
        config.runner = m_parts.runner;
        config.rowWriter = m_parts.rowWriter;
        config.passes = m_parts.passes;
        config.activeWorkspace = [settings = QPointer<AppSettings>(&m_settings)] {
            return settings ? WorkspaceID {settings->activeWorkspaceID().toStdString()} : WorkspaceID::personal();
        };
        // The mode and tuning are read at each call, so a job's diarizer sees the current settings.
        QPointer<const PipelineController> self(this);
        config.diarizationFactory = [self]() -> std::shared_ptr<DiarizationProvider> {
            return self ? self->makeBrookDiarizer(self->m_settings.diarizerMode()) : nullptr;
        };
        config.diarizationFactoryWithMode = [self](DiarizerMode mode) -> std::shared_ptr<DiarizationProvider> {
            return self ? self->makeBrookDiarizer(mode) : nullptr;
        };
        if (m_parts.makeSpeechGate) {
            config.speechGate = m_parts.makeSpeechGate(m_settings.vadThreshold());
        }
        // Made at each summary, so a job's summary follows the settings of that moment.
        config.protocolGeneratorFactory = [self](std::optional<std::string> language) -> std::shared_ptr<ProtocolGenerating> {
            return self ? self->makeProtocolGenerator(std::move(language)) : nullptr;
        };
    } else {
        config.stageTimingLog = false;
    }
    auto queue = std::make_unique<PipelineQueue>(std::move(config));
    queue->setHoldProvider(m_holdProvider);
    return queue;
}

std::shared_ptr<DiarizationProvider> PipelineController::makeBrookDiarizer(DiarizerMode mode) const
{
    if (!m_parts.makeDiarizer) {
        return nullptr;
    }
    return m_parts.makeDiarizer(candidateMode(mode), PipelineQueueSettingsPolicy::from(m_settings).diarizerTuning);
}

void PipelineController::rebuild()
{
    if (m_queue->isProcessing() || m_queue->hasStoringTasks() || !m_queue->pendingSpeakerNamingJobs().empty()) {
        qCInfo(lcController) << "Skipping queue rebuild: a job is in flight or awaiting speaker naming";
        return;
    }
    if (m_engineProvider && m_engineProvider()) {
        auto previous = std::move(m_queue);
        m_queue = makeQueue(true);
        m_queue->holdSnapshotWrites();  // released by its restore, once the old queue's writes are done
        m_queue->refreshStageAverages();
        // Let the old queue finish its writes before it goes; the new one reads them back.
        // The controller, and with it the new queue, may be gone by the time the old one is done.
        // (Named guards: GCC 12 may destroy a temporary passed to a coroutine twice.)
        const QPointer<PipelineController> self(this);
        const QPointer<PipelineQueue> fresh(m_queue.get());
        // settled() waits for this chain too: the names it reads arrive at its end. A promise
        // dropped unfinished finishes as cancelled, so no waiter hangs.
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        m_rebuilt = done->future();
        [](std::unique_ptr<PipelineQueue> old, QPointer<PipelineController> guard, QPointer<PipelineQueue> fresh,
           std::shared_ptr<QPromise<void>> done) -> QCoro::Task<void> {
            co_await old->flushed();
            old.reset();
            if (fresh) {
                co_await fresh->loadSnapshot();
            }
            if (guard && fresh && guard->m_parts.runner) {
                std::set<QUuid> queued;
                for (const auto& job : fresh->jobs()) {
                    queued.insert(job.id);
                }
                auto sweeping = guard->m_parts.runner->sweepLeftovers(std::move(queued));
                co_await std::move(sweeping);
            }
            if (guard && fresh) {
                co_await guard->reconcileInterruptedStages();
            }
            if (guard && fresh) {
                co_await guard->refreshKnownSpeakerNames(fresh.data());
            }
            if (guard && fresh) {
                co_await guard->launchWork(fresh.data());
            }
            done->finish();
        }(std::move(previous), self, fresh, done);
        Q_EMIT queueChanged();
    }
    configureCallbacks();
}

QCoro::Task<PipelineLaunchPolicy::Decision> PipelineController::resumeAtLaunch()
{
    QPointer<PipelineController> self(this);
    const bool locked = m_vaultLocked;
    struct Probe {
        PipelineLaunchState state;
        std::set<QUuid> saved;  // the jobs of the saved queue, when it could be read
    };
    QFuture<Probe> probing = m_lookups.submit([ops = m_ops, captureDir = m_parts.captureDir, locked] {
        Probe probe;
        PipelineLaunchState& state = probe.state;
        state.vaultLocked = locked;
        if (locked) {
            return probe;  // nothing is built while locked: no need to look
        }
        std::set<std::string> processed;
        if (ops) {
            if (const auto rows = ops->queueJobs()) {
                std::vector<JobState> states;
                for (const auto& row : *rows) {
                    states.push_back(row.state);
                    probe.saved.insert(QUuid::fromString(QString::fromStdString(row.jobID)));
                }
                state.unfinishedJobs = PipelineLaunchPolicy::unfinished(states);
            } else {
                // An unreadable saved queue is read again, and reported, by the restore.
                state.unfinishedJobs = 1;
            }
            processed = ops->processedRecordingPaths().value_or(std::set<std::string> {});
        }
        if (!captureDir.empty()) {
            state.recordingsToRecover = recordingsAwaitRecovery(captureDir, processed);
        }
        return probe;
    });
    const Probe probe = co_await probing;
    const PipelineLaunchState& state = probe.state;
    const auto decision = PipelineLaunchPolicy::decide(state);
    if (!self) {
        co_return decision;
    }
    qCInfo(lcController).noquote() << logging::Line("pipeline_launch")
                                          .field("decision", PipelineLaunchPolicy::toString(decision))
                                          .field("unfinished", state.unfinishedJobs)
                                          .field("recordings", state.recordingsToRecover)
                                          .text();
    if (decision == PipelineLaunchPolicy::Decision::buildNow && !m_queue->hasEngine()) {
        rebuild();  // sweeps once the saved queue is back
    } else if (!state.vaultLocked && state.unfinishedJobs == 0 && m_parts.runner) {
        // Nothing is restored now, so nothing waits to go on: what passes left is swept at once.
        auto sweeping = m_parts.runner->sweepLeftovers(probe.saved);
        co_await std::move(sweeping);
    }
    co_return decision;
}

QCoro::Task<void> PipelineController::refreshKnownSpeakerNames(PipelineQueue* queue)
{
    if (queue != m_queue.get()) {
        co_return;  // replaced meanwhile
    }
    const auto& factory = queue->speakerMatcherFactory();
    if (!factory) {
        co_return;
    }
    QPointer<PipelineQueue> guard(queue);
    QFuture<std::vector<std::string>> reading =
        m_lookups.submit([factory, workspace = queue->knownNamesWorkspace()] {
            const auto matcher = factory(workspace);
            return matcher ? matcher->allSpeakerNames() : std::vector<std::string> {};
        });
    auto names = co_await reading;
    if (guard) {
        guard->setKnownSpeakerNames(std::move(names));
    }
}

QCoro::Task<void> PipelineController::launchWork(PipelineQueue* queue)
{
    if (queue != m_queue.get()) {
        co_return;
    }
    QPointer<PipelineQueue> guard(queue);
    QPointer<PipelineController> self(this);
    // Touches only capture session folders; the leases of the folders it repairs go when done.
    QFuture<void> repairing = m_launchRepairs.submit([captureDir = m_parts.captureDir] {
        int repaired = 0;
        for (const auto& available : CaptureSessionLease::availableDirectories(captureDir)) {
            repaired += WavHeaderRepair::repairUnfinalized(available.directory, launchRepairMinAge);
        }
        if (repaired > 0) {
            qCInfo(lcController).noquote() << QStringLiteral("Repaired %1 unfinalized recording(s) on launch").arg(repaired);
        }
        const int recovered = DualSourceRecorder::recoverCrashedRecordings(captureDir, launchRepairMinAge);
        if (recovered > 0) {
            qCInfo(lcController).noquote() << QStringLiteral("Recovered %1 crashed recording(s) on launch").arg(recovered);
        }
    });
    co_await repairing;
    if (!guard || !self || !m_parts.passes) {
        co_return;
    }
    co_await m_parts.passes->recoverOrphanedRecordings(*queue, m_parts.captureDir);
    if (guard) {
        co_await m_parts.passes->repairStoredRawApps(*queue);
    }
}

void PipelineController::configureCallbacks()
{
    QPointer<PipelineController> self(this);
    m_queue->setOnJobStateChange([self](const PipelineJob& job, JobState, JobState to) {
        if (self) {
            self->notifyStateChange(job, to);
        }
    });
}

QCoro::Task<void> PipelineController::notifyStateChange(PipelineJob job, JobState to)
{
    if (to != JobState::error && to != JobState::done && to != JobState::speakerNamingPending) {
        co_return;
    }
    if (to == JobState::error && !job.error) {
        co_return;
    }
    QPointer<PipelineController> self(this);
    // The title may have changed since the job began: announce the meeting as it is stored now.
    QFuture<std::optional<MeetingRow>> lookup = m_lookups.submit([meetings = m_meetings, slug = targetSlug(job)] {
        if (!meetings) {
            return std::optional<MeetingRow> {};
        }
        auto row = meetings->meetingBySlug(slug);
        return row ? *row : std::optional<MeetingRow> {};
    });
    // A lookup already finished resumes at once while an earlier one still waits for its turn on
    // this thread, so each result waits for the announcements asked before it.
    const std::uint64_t ticket = m_announcementsAsked++;
    auto row = co_await lookup;
    if (!self) {
        co_return;
    }
    m_readyAnnouncements.emplace(ticket, ReadyAnnouncement {std::move(job), to, std::move(row)});
    for (auto next = m_readyAnnouncements.find(m_announcementsMade); next != m_readyAnnouncements.end();
         next = m_readyAnnouncements.find(m_announcementsMade)) {
        const ReadyAnnouncement ready = std::move(next->second);
        m_readyAnnouncements.erase(next);
        ++m_announcementsMade;
        announce(ready.job, ready.to, ready.row);
    }
}

void PipelineController::announce(const PipelineJob& job, JobState to, const std::optional<MeetingRow>& row)
{
    const std::string title = row && !row->title.empty() ? row->title : job.meetingTitle;
    using Level = NotificationInterruptionLevel;
    switch (to) {
    case JobState::error: {
        std::string message = *job.error;
        if (message == "Empty transcript") {
            message = "No speech detected";
        } else if (message == "Transcript unavailable. Reprocess this recording") {
            message = "Transcript unavailable. Transcribe this recording again.";
        }
        // A model that could not be made ready may be there next time: offer to try again.
        const bool retryable = ModelFailureText::parse(message).has_value() && row;
        NotificationInfo info;
        if (retryable) {
            info.insert(QStringLiteral("meetingSlug"), QString::fromStdString(row->slug));
        }
        m_notifier.notify(QStringLiteral("Processing Failed"),
                          quoted(title) + QStringLiteral(": ") + QString::fromStdString(message),
                          retryable ? NotificationCategoryKind::processingFailed : NotificationCategoryKind::openApp,
                          info, NotificationPresentation {Level::active, true, {}});
        break;
    }
    case JobState::done: {
        const bool hasSummary = row && row->protocolMD && !row->protocolMD->empty();
        NotificationInfo info;
        info.insert(QStringLiteral("meetingSlug"), QString::fromStdString(targetSlug(job)));
        m_notifier.notify(hasSummary ? QStringLiteral("Summary ready") : QStringLiteral("Transcript Saved"),
                          QString::fromStdString(title), NotificationCategoryKind::openMeeting, info,
                          hasSummary ? NotificationPresentation {Level::active, true, {}}
                                     : NotificationPresentation {Level::passive, false, {}});
        if (row && row->transcriptMD && onTranscriptCompleted) {
            onTranscriptCompleted();
        }
        break;
    }
    case JobState::speakerNamingPending: {
        // The job goes with it, so answering shows this meeting's speakers, not another's.
        NotificationInfo info;
        info.insert(QStringLiteral("jobID"), job.id.toString(QUuid::WithoutBraces).toUpper());
        m_notifier.notify(QStringLiteral("Review Speakers"),
                          QStringLiteral("Speakers in ") + quoted(title) + QStringLiteral(" are waiting to be named."),
                          NotificationCategoryKind::nameSpeakers, info, NotificationPresentation {Level::active, false, {}});
        break;
    }
    default:
        break;
    }
}

QCoro::Task<void> PipelineController::reconcileInterruptedStages()
{
    if (!m_ops) {
        co_return;
    }
    struct Found {
        std::vector<std::string> keys;
        std::optional<MeetingRow> first;
        bool failed = false;
    };
    // A job restored as waiting for names was not interrupted, whatever an older run left in its
    // record: its wait is written first. A restored job that still has work goes on by itself,
    // so nobody is asked to continue it: its record starts again with its next stage.
    std::vector<std::string> waitingForNames;
    std::vector<std::string> goingOn;
    for (const auto& job : m_queue->jobs()) {
        if (job.state == JobState::speakerNamingPending) {
            waitingForNames.push_back(job.opsKey);
        } else if (!isTerminal(job.state)) {
            goingOn.push_back(job.opsKey);
        }
    }
    QPointer<PipelineController> self(this);
    QFuture<Found> reconciling = m_lookups.submit([ops = m_ops, meetings = m_meetings, waitingForNames, goingOn] {
        Found found;
        for (const auto& key : waitingForNames) {
            if (!ops->markStageWaiting(key, MeetingStage::speakers, systemNow())) {
                found.failed = true;
                return found;
            }
        }
        for (const auto& key : goingOn) {
            if (!ops->clearStagesRunningElsewhere(key, PipelineQueue::appSession())) {
                found.failed = true;
                return found;
            }
        }
        const auto closed = ops->reconcileInterruptedStages(PipelineQueue::appSession(), systemNow());
        if (!closed) {
            found.failed = true;
            return found;
        }
        if (*closed == 0) {
            return found;
        }
        auto keys = ops->interruptedOpsKeys();
        if (!keys) {
            found.failed = true;
            return found;
        }
        found.keys = std::move(*keys);
        if (!found.keys.empty() && meetings) {
            if (auto row = meetings->meetingByOpsKey(found.keys.front())) {
                found.first = std::move(*row);
            }
        }
        return found;
    });
    const auto found = co_await reconciling;
    if (!self) {
        co_return;
    }
    if (found.failed) {
        qCCritical(lcController) << "Failed to reconcile interrupted stages";
        co_return;
    }
    if (found.keys.empty()) {
        co_return;
    }
    qCInfo(lcController).noquote() << QStringLiteral("stage_state_interrupted count=%1").arg(found.keys.size());
    const std::string name = found.first ? found.first->title : "A meeting";
    QString body = quoted(name);
    if (found.keys.size() == 1) {
        body += QStringLiteral(" stopped part-way. Continue processing?");
    } else {
        body += QStringLiteral(" and %1 more stopped part-way. Continue processing?").arg(found.keys.size() - 1);
    }
    NotificationInfo info;
    if (found.first) {
        info.insert(QStringLiteral("meetingSlug"), QString::fromStdString(found.first->slug));
    }
    m_notifier.notify(QStringLiteral("Processing Interrupted"), body, NotificationCategoryKind::processingInterrupted,
                      info, NotificationPresentation {NotificationInterruptionLevel::active, false, {}});
}

QCoro::Task<std::vector<QUuid>> PipelineController::enqueueFiles(std::vector<std::filesystem::path> urls,
                                                                 bool autoSkipNaming,
                                                                 std::optional<WorkspaceID> workspaceID,
                                                                 std::optional<std::string> title, bool deleteOriginals)
{
    if (m_vaultLocked) {
        qCInfo(lcController) << "File import refused: meetings vault locked";
        co_return std::vector<QUuid> {};
    }
    if (!m_queue->hasEngine()) {
        rebuild();
    }
    const auto resolution = PairedRecordingResolver::resolve(urls);
    const auto storeDir = m_settings.storeDir();
    const WorkspaceID workspace =
        workspaceID.value_or(WorkspaceID {m_settings.activeWorkspaceID().toStdString()});
    std::optional<std::string> override;
    if (title && resolution.meetingCount() == 1 && !trimmed(*title).empty()) {
        override = trimmed(*title);
    }

    // What the databases know of each group: the stored meeting owning its primary file, and
    // the microphone delay its capture measured. Read off the GUI thread.
    struct Known {
        std::optional<MeetingRow> existing;
        std::optional<double> micDelay;
    };
    std::vector<std::pair<std::filesystem::path, std::string>> lookups;  // primary file, stem
    for (const auto& group : resolution.groups) {
        lookups.emplace_back(group.mix ? *group.mix : group.app ? *group.app : *group.mic, group.stem);
    }
    QPointer<PipelineController> self(this);
    QFuture<std::vector<Known>> reading =
        m_lookups.submit([meetings = m_meetings, ops = m_ops, storeDir, lookups = std::move(lookups)] {
            std::vector<Known> known;
            for (const auto& [primary, stem] : lookups) {
                Known k;
                if (const auto relative = MeetingRecordMapping::relativePath(primary, storeDir); relative && meetings) {
                    if (auto row = meetings->meetingForArtifactRelPath(*relative)) {
                        k.existing = std::move(*row);  // a failed read counts as no meeting
                    }
                }
                const auto evidence = k.existing ? k.existing->captureEvidence() : std::nullopt;
                if (evidence && evidence->micDelaySeconds) {
                    k.micDelay = *evidence->micDelaySeconds;
                } else if (ops) {
                    if (const auto delay = ops->pendingRecordingMicDelay(stem); delay && *delay) {
                        k.micDelay = **delay;
                    }
                }
                known.push_back(std::move(k));
            }
            return known;
        });
    const auto known = co_await reading;
    if (!self) {
        co_return std::vector<QUuid> {};
    }

    std::vector<QUuid> created;
    const auto now = systemNow();
    for (std::size_t i = 0; i < resolution.groups.size(); ++i) {
        const auto& group = resolution.groups[i];
        const auto& existing = known[i].existing;
        auto job = PipelineJob::make(existing ? existing->title : override.value_or(group.stem),
                                     existing && existing->appName ? *existing->appName : "File", now);
        job.mixPath = group.mix;
        job.appPath = group.app;
        job.micPath = group.mic;
        if (existing) {
            job.captureEvidence = existing->captureEvidence();
        }
        job.micDelay = known[i].micDelay.value_or(0);
        job.autoSkipNaming = autoSkipNaming;
        if (existing) {
            // Processed again into the meeting that owns these files, never a second meeting
            // over the same stored audio.
            job.meetingStartTime = existing->startedAt;
            job.namingSlug = existing->slug;
            job.workspaceID = WorkspaceID {existing->workspaceID};
        } else {
            job.titleIsUserChosen = override.has_value();
            job.sourceIsUserFile = true;
            job.deleteOriginals = deleteOriginals;
            job.workspaceID = workspace;
        }
        created.push_back(job.id);
        m_queue->enqueue(std::move(job));
    }
    for (const auto& single : resolution.singles) {
        auto job = PipelineJob::make(override.value_or(single.stem().string()), "File", now);
        job.mixPath = single;
        job.autoSkipNaming = autoSkipNaming;
        job.titleIsUserChosen = override.has_value();
        job.sourceIsUserFile = true;
        job.deleteOriginals = deleteOriginals;
        job.workspaceID = workspace;
        created.push_back(job.id);
        m_queue->enqueue(std::move(job));
    }
    co_return created;
}

QCoro::Task<int> PipelineController::enqueueExistingFiles(std::vector<std::filesystem::path> urls)
{
    QPointer<PipelineController> self(this);
    QFuture<std::vector<std::filesystem::path>> checking = m_lookups.submit([urls = std::move(urls)] {
        std::vector<std::filesystem::path> existing;
        for (const auto& url : urls) {
            std::error_code error;
            if (std::filesystem::exists(url, error)) {
                existing.push_back(url);
            }
        }
        return existing;
    });
    auto existing = co_await checking;
    if (!self || existing.empty()) {
        co_return 0;
    }
    const int count = static_cast<int>(existing.size());
    const auto created = co_await enqueueFiles(std::move(existing), false, std::nullopt, std::nullopt, false);
    co_return created.empty() ? 0 : count;
}

QCoro::Task<void> PipelineController::settled()
{
    // A rebuild started while waiting replaces the future; wait for the newest one.
    while (!m_rebuilt.isFinished()) {
        QFuture<void> rebuilt = m_rebuilt;
        co_await rebuilt;
    }
    QFuture<void> barrier = m_lookups.submit([] {});
    co_await barrier;
    co_await m_queue->flushed();
}
