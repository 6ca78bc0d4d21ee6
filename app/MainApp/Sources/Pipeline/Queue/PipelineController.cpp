#include "Pipeline/Queue/PipelineController.h"

#include "Audio/PairedRecordingResolver.h"
#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

TALLYHOLLOW_LOG(lcController, "PipelineController")

namespace {

constexpr int terminalJobCap = 200;

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

jsonenc::Timestamp systemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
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
    } else {
        config.stageTimingLog = false;
    }
    auto queue = std::make_unique<PipelineQueue>(std::move(config));
    queue->setHoldProvider(m_holdProvider);
    return queue;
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
        m_queue->refreshStageAverages();
        // Let the old queue finish its writes before it goes; the new one reads them back.
        [](std::unique_ptr<PipelineQueue> old, PipelineController* self, PipelineQueue* fresh) -> QCoro::Task<void> {
            co_await old->flushed();
            old.reset();
            QPointer<PipelineController> guard(self);
            co_await fresh->loadSnapshot();
            if (guard) {
                co_await guard->reconcileInterruptedStages();
            }
            if (guard) {
                co_await guard->launchWork(fresh);
            }
        }(std::move(previous), this, m_queue.get());
        Q_EMIT queueChanged();
    }
    configureCallbacks();
}

QCoro::Task<void> PipelineController::launchWork(PipelineQueue* queue)
{
    if (!m_parts.passes || queue != m_queue.get()) {
        co_return;
    }
    QPointer<PipelineQueue> guard(queue);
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
    const auto row = co_await lookup;
    if (!self) {
        co_return;
    }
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
        m_notifier.notify(QStringLiteral("Processing Failed"),
                          quoted(title) + QStringLiteral(": ") + QString::fromStdString(message),
                          NotificationCategoryKind::openApp, {}, NotificationPresentation {Level::active, true, {}});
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
    case JobState::speakerNamingPending:
        m_notifier.notify(QStringLiteral("Review Speakers"),
                          QStringLiteral("Speakers in ") + quoted(title) + QStringLiteral(" are waiting to be named."),
                          NotificationCategoryKind::nameSpeakers, {}, NotificationPresentation {Level::active, false, {}});
        break;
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
    QPointer<PipelineController> self(this);
    QFuture<Found> reconciling = m_lookups.submit([ops = m_ops, meetings = m_meetings] {
        Found found;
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

std::vector<QUuid> PipelineController::enqueueFiles(const std::vector<std::filesystem::path>& urls, bool autoSkipNaming,
                                                    std::optional<WorkspaceID> workspaceID,
                                                    std::optional<std::string> title, bool deleteOriginals)
{
    if (m_vaultLocked) {
        qCInfo(lcController) << "File import refused: meetings vault locked";
        return {};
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
    std::vector<QUuid> created;
    const auto now = systemNow();
    for (const auto& group : resolution.groups) {
        const auto& primary = group.mix ? *group.mix : group.app ? *group.app : *group.mic;
        std::optional<MeetingRow> existing;
        if (const auto relative = MeetingRecordMapping::relativePath(primary, storeDir); relative && m_meetings) {
            if (auto row = m_meetings->meetingForArtifactRelPath(*relative)) {
                existing = std::move(*row);
            }
        }
        auto job = PipelineJob::make(existing ? existing->title : override.value_or(group.stem),
                                     existing && existing->appName ? *existing->appName : "File", now);
        job.mixPath = group.mix;
        job.appPath = group.app;
        job.micPath = group.mic;
        if (existing) {
            job.captureEvidence = existing->captureEvidence();
        }
        if (job.captureEvidence && job.captureEvidence->micDelaySeconds) {
            job.micDelay = *job.captureEvidence->micDelaySeconds;
        } else if (m_ops) {
            if (const auto delay = m_ops->pendingRecordingMicDelay(group.stem); delay && *delay) {
                job.micDelay = **delay;
            }
        }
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
    return created;
}

int PipelineController::enqueueExistingFiles(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::filesystem::path> existing;
    for (const auto& url : urls) {
        std::error_code error;
        if (std::filesystem::exists(url, error)) {
            existing.push_back(url);
        }
    }
    if (existing.empty()) {
        return 0;
    }
    const auto created = enqueueFiles(existing, false, std::nullopt, std::nullopt, false);
    return created.empty() ? 0 : static_cast<int>(existing.size());
}

QCoro::Task<void> PipelineController::settled()
{
    QFuture<void> barrier = m_lookups.submit([] {});
    co_await barrier;
    co_await m_queue->flushed();
}
