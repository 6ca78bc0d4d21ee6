// The application state's own operations: processing holds and power, the update greeting, the
// active workspace's repair and switches, working-audio upkeep, the search palette, and the
// subsystems this build reaches only through their absence.
#include "App/AppState.h"

#include "App/SectionsComposition.h"
#include "Audio/Store/WorkingAudioCleanup.h"
#include "Capture/AudioInputProcessDiagnosticSpike.h"
#include "Inference/LlamaProcess.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Retention/RetentionSweeper.h"
#include "Search/MeetingSearchNavigator.h"
#include "Search/SearchPaletteWindowController.h"
#include "Storage/StorageActions.h"
#include "Storage/WorkingAudioActiveSet.h"
#include "Support/JsonEncoding.h"
#include "Support/SerialQueue.h"

#include "Ask/AskIndexer.h"

#include "ASR/EngineController.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Inference/LlamaServerSupervisor.h"
#include "Support/Platform/AppNotifying.h"
#include "Meetings/Operations/Workspaces.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Power/PowerFacts.h"
#include "Power/PowerStateMonitor.h"
#include "Power/SystemPowerFacts.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"
#include "Support/AppVersion.h"
#include "Support/ProductInfo.h"
#include "Updates/UpdateFeedConfig.h"
#include "Detection/WatchingController.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "UI/ToastCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include "Support/Platform/DesktopHandOff.h"

#include <QPointer>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <mutex>

#include <unistd.h>

TALLYHOLLOW_LOG(appStateOperationsLog, "AppState")

void AppState::skipAbsent(std::string_view subsystem)
{
    static std::mutex mutex;
    static std::set<std::string, std::less<>> logged;
    const std::scoped_lock lock(mutex);
    if (logged.insert(std::string(subsystem)).second) {
        qCInfo(appStateOperationsLog).noquote() << logging::Line("subsystem_absent").field("subsystem", subsystem).text();
    }
}

void AppState::buildPowerAndHolds(const Environment& environment)
{
    m_power = std::make_unique<PowerStateMonitor>(std::make_unique<SystemPowerFactsReader>(QDBusConnection::systemBus()));
    // The developer switch: the monitor reports the named facts for the whole run.
    if (const auto value = environment.find("TALLYHOLLOW_DEBUG_FORCE_HOLD"); value != environment.end()) {
        if (const auto forced = ProcessingHoldVerdict::forcedPowerFacts(value->second)) {
            m_power->setForcedFacts(*forced);
            // A developer switch: loud, so a forgotten one is noticed.
            qCWarning(appStateOperationsLog).noquote()
                << logging::Line("processing_hold_forced").field("name", value->second).text();
        }
    }
    m_pipeline->attachHoldProvider([self = QPointer<AppState>(this)]() -> std::optional<ProcessingHold> {
        return self ? self->currentProcessingHold() : std::nullopt;
    });
    // Each change is answered in a task of its own, after the change has been published.
    const auto changed = [this] { processingHoldDidChange(); };
    connect(m_power.get(), &PowerStateMonitor::factsChanged, this, changed, Qt::QueuedConnection);
    connect(m_settings.get(), &AppSettings::batteryRuleChanged, this, changed, Qt::QueuedConnection);
}

std::optional<ProcessingHold> AppState::currentProcessingHold() const
{
    // The monitor is built after the queue and goes before it at exit.
    const PowerFacts facts = m_power ? m_power->facts() : PowerFacts::mains();
    return ProcessingHoldVerdict::verdict(vaultLocked(), facts, m_settings->batteryRule());
}

void AppState::processingHoldDidChange()
{
    PipelineQueue* queue = m_pipeline->queue();
    if (queue) {
        queue->refreshHold();
        queue->resumeHoldWait();
        queue->triggerProcessing();
    }
    m_notifications.post(AppNotificationName::meetingStagesDidChange);
    if (m_askIndexer) {
        m_askIndexer->scheduleWake();
    }
    // A warm-up skipped under the hold runs once the hold is gone.
    if (m_enginePreload && !(queue ? queue->hold() : currentProcessingHold())) {
        m_enginePreload->holdChanged();
    }
}

void AppState::repairActiveWorkspaceIfMissing()
{
    const WorkspaceID active {m_settings->activeWorkspaceID().toStdString()};
    if (!m_workspaces->workspace(active)) {
        switchWorkspace(WorkspaceID::personal());
    }
}

void AppState::observeRecordingForUpdates(const Environment& environment)
{
    m_updates = UpdateFeedConfig::makeUpdateController(environment, AppVersion::version(), *m_settings);
    if (!m_updates) {
        skipAbsent("updater");
        return;
    }
    // No check and no install while a recording runs; a check refused then runs after it.
    const auto follow = [this] {
        const bool recording = m_watching->isRecording();
        m_updates->model().setRecording(recording);
        if (m_wasRecordingForUpdates && !recording) {
            m_updates->recordingDidEnd();
        }
        m_wasRecordingForUpdates = recording;
    };
    connect(m_watching.get(), &WatchingController::stateChanged, this, follow);
    follow();
}

std::function<void(const DesktopHandOffError&)> AppState::handOffFailed()
{
    return [toasts = QPointer<ToastCenter>(m_toasts.get())](const DesktopHandOffError& error) {
        if (toasts) {
            toasts->show(QString::fromStdString(error.userMessage()));
        }
    };
}

std::function<void(const std::vector<std::filesystem::path>&)> AppState::revealReporting()
{
    return [failed = handOffFailed()](const std::vector<std::filesystem::path>& items) {
        DesktopHandOff::showItems(items, failed);
    };
}

void AppState::announceUpdatedVersion()
{
    const QString version = QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?")
                                                                             : QCoreApplication::applicationVersion();
    const auto previous = m_settings->lastLaunchedAppVersion();
    if (previous && *previous != version) {
        Toast toast;
        toast.message = QStringLiteral("Updated to ") + version;
        toast.action = ToastAction {QStringLiteral("What's New"), [version, failed = handOffFailed()] {
                                        const QUrl url(QString::fromStdString(ProductInfo::releaseNotesURL(version.toStdString())));
                                        DesktopHandOff::open(url, failed);
                                    }};
        m_toasts->show(std::move(toast));
    }
    // Only a new version is written: rewriting the same value is a synchronous write and sync of
    // the settings file on every launch.
    if (previous != version) {
        (void)m_settings->setLastLaunchedAppVersion(version);  // a failed write is announced by the settings
    }
}

void AppState::observeDownloadAndRetry()
{
    m_notifications.observe(AppNotificationName::downloadModelAndRetryProtocol, this, [this](const NotificationUserInfo& info) {
        const QUuid jobID(info.value(AppNotificationKey::jobID));
        if (jobID.isNull()) {
            return;
        }
        QCoro::Task<void> retrying = downloadModelAndRetryProtocol(jobID);
        (void)retrying;  // runs on by itself
    });
}

QCoro::Task<void> AppState::downloadModelAndRetryProtocol(QUuid jobID)
{
    const QPointer<AppState> self(this);
    const auto entry = LlamaModelCatalog::entry(m_settings->localModel().toStdString());
    if (entry) {
        const auto state = [self, id = entry->id]() -> std::optional<LlamaModelState> {
            const auto& states = self->m_localModels->states();
            const auto found = states.find(id);
            return found == states.end() ? std::nullopt : std::optional(found->second);
        };
        const auto before = state();
        if (!before || before->kind != LlamaModelState::Kind::downloaded) {
            QCoro::Task<> downloading = m_localModels->download(*entry);
            co_await std::move(downloading);
            if (!self) {
                co_return;
            }
            if (const auto after = state(); after && after->kind == LlamaModelState::Kind::failed) {
                const NotificationInfo noInfo;
                notifier().notify(QStringLiteral("Model Download Failed"), QString::fromStdString(after->message),
                                  NotificationCategoryKind::openSettings, noInfo);
                co_return;
            }
        }
    }
    if (PipelineQueue* queue = m_pipeline->queue()) {
        QCoro::Task<void> retrying = queue->retryProtocolGeneration(jobID);
        co_await std::move(retrying);
    }
}

namespace {

// The speech package's messages reach the day files as well as the journal.
class DiagnosticLogSpeechSink final : public vocalbrook::LogSink {
public:
    explicit DiagnosticLogSpeechSink(std::shared_ptr<vocalbrook::LogSink> previous) : m_previous(std::move(previous)) {}
    bool isEnabled(vocalbrook::UnifiedLogType type) const override
    {
        return type != vocalbrook::UnifiedLogType::debug || (m_previous && m_previous->isEnabled(type));
    }
    void write(std::string_view subsystem, std::string_view category, vocalbrook::UnifiedLogType type,
               std::string_view message) override
    {
        if (type != vocalbrook::UnifiedLogType::debug) {
            DiagnosticLogHandler::write(vocalbrook::toString(type), std::string(subsystem) + "." + std::string(category), message);
        }
        if (m_previous && m_previous->isEnabled(type)) {
            m_previous->write(subsystem, category, type, message);
        }
    }

private:
    std::shared_ptr<vocalbrook::LogSink> m_previous;
};

}  // namespace

void AppState::startPersistentLog(const std::filesystem::path& logFolder)
{
    const std::filesystem::path writer =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "tallyhollow-log";
    // Only an installed application reaps, and only writers of its own log folder. Both may
    // overlap: this run's own writer has this process as its parent and is never reaped.
    if (::access(writer.c_str(), X_OK) == 0) {
        QThreadPool::globalInstance()->start([logFolder] { PersistentDiagnosticLog::reapOrphans(logFolder); });
    }
    auto started = PersistentDiagnosticLog::startForToday(logFolder, writer);
    if (!started) {
        qCWarning(appStateOperationsLog).noquote() << logging::Line("persistent_log_streamer_failed_to_start")
                                                          .field("error", started.error().userMessage())
                                                          .text();
        return;
    }
    m_persistentLog = std::make_unique<DiagnosticLogService>(std::move(*started));
    auto previous = vocalbrook::AppLogger::replaceSink(nullptr);
    vocalbrook::AppLogger::replaceSink(std::make_shared<DiagnosticLogSpeechSink>(std::move(previous)));
}

std::optional<std::filesystem::path> AppState::diagnosticLogDirectory() const
{
    return m_persistentLog ? std::optional(m_persistentLog->logDirectory) : std::nullopt;
}

void AppState::stopPersistentLogStreamer()
{
    if (m_persistentLog) {
        DiagnosticLogHandler::uninstall();
        m_persistentLog->streamer->stop();
    }
}

void AppState::observeQuit()
{
    auto* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    // Both at once, in this order: the log first, then the local model server, so it is gone
    // before the process is.
    connect(application, &QCoreApplication::aboutToQuit, this, [this] {
        stopPersistentLogStreamer();
        m_localRuntime->shutdownNow();
    });
}

void AppState::preloadActiveModelUnlessHeld()
{
    m_enginePreload->preloadUnlessHeld();
}

void AppState::setUpLocalRuntimeAtLaunch()
{
    if (std::exchange(m_localRuntimeSetUp, true)) {
        return;
    }
    LlamaRuntimeReaper::reapStrays();
    m_localModels->refresh();
    // Installed after the refresh, so the launch's own refresh stops nothing. A new or removed
    // model: the next lease starts a runtime that serves the new set.
    m_localModels->onInventoryChanged = [self = QPointer<AppState>(this)] {
        if (self) {
            self->m_localRuntime->resetAfterInventoryChange();
        }
    };
    m_pipeline->setLocalRuntimeGate(m_localRuntime);
}

void AppState::startRecordingStoreUpkeep()
{
    // Working audio needs the real meetings database; a degraded start has only a stand-in.
    if (m_meetingsStoreFailure) {
        return;
    }
    // The root application's launch tasks reconcile the working audio, now and every 60 s.
}

void AppState::reconcileWorkingAudio()
{
    if (m_reconcileRunning->exchange(true)) {
        return;  // the previous pass is still going
    }
    // The meetings of unfinished jobs keep their working audio; a job that has written no
    // meeting yet keeps its own identifier.
    std::vector<WorkingAudioActiveSet::Job> jobs;
    for (const auto& job : m_pipeline->queue()->jobs()) {
        if (!isTerminal(job.state)) {
            jobs.push_back({jsonenc::formatUuid(job.id), job.namingSlug});
        }
    }
    m_storeUpkeep->post([db = m_meetingsDB, outputDir = m_settings->storeDir(), cancel = m_storeUpkeepCancel,
                         running = m_reconcileRunning, jobs = std::move(jobs), logged = m_reconcileUnresolvedLogged] {
        const auto active = WorkingAudioActiveSet::compute(jobs, [&db](const std::string& slug) -> std::optional<std::string> {
            const auto row = db->meetingBySlug(slug);
            return row && *row ? std::optional((*row)->id) : std::nullopt;
        });
        for (const std::string& jobID : active.unresolvedJobIDs) {
            if (logged->insert(jobID).second) {
                qCWarning(appStateOperationsLog).noquote()
                    << logging::Line("working_audio_job_without_meeting").field("job", jobID).text();
            }
        }
        WorkingAudioCleanup::reconcile(*db, outputDir, active.activeMeetingIDs, cancel);
        running->store(false);
    });
}

void AppState::showSearchPalette(QQmlEngine& engine, const WindowFocus& focus)
{
    (void)m_settings->markSearchPaletteUsed();  // a failed write is announced by the settings
    if (!m_searchPalette) {
        auto dependencies = searchPaletteDependencies(SearchPaletteWiring {
            .settings = *m_settings,
            .meetingsDB = m_meetingsDB,
            .workspaces = *m_workspaces,
            .notifications = m_notifications,
            .navigator = *m_searchNavigator,
            .focusMain = focus.main,
            .focusMeeting = focus.meeting,
        });
        m_searchPalette = std::make_unique<SearchPaletteWindowController>(engine, std::move(dependencies));
        m_searchPalette->model().listenForWorkspaceChanges(m_notifications);
    }
    m_searchPalette->show();
}

void AppState::setSelectedNamingJobID(std::optional<QUuid> jobID)
{
    if (jobID == m_selectedNamingJobID) {
        return;
    }
    m_selectedNamingJobID = jobID;
    Q_EMIT selectedNamingJobIDChanged();
}

void AppState::setHasTransferCode(bool value)
{
    if (value == m_hasTransferCode) {
        return;
    }
    m_hasTransferCode = value;
    Q_EMIT hasTransferCodeChanged();
}

void AppState::startAudioInputDiagnosticSpike()
{
    if (m_audioInputDiagnosticSpike) {
        return;
    }
    m_audioInputSpikeMonitor = std::make_unique<AudioInputProcessDiagnosticSpike>();
    m_audioInputSpikeMonitor->start();  // events are ignored: the records are what this mode is for
    m_audioInputDiagnosticSpike = true;
    Q_EMIT audioInputDiagnosticSpikeChanged();
    qCInfo(appStateOperationsLog, "Audio-input diagnostic spike started (recording disabled)");
}

void AppState::switchOnLiveCaptions()
{
    if (std::exchange(m_liveCaptionsOn, true)) return;
    *m_captionModelsInUse = true;
    m_liveCaptions.coordinator->settingsChanged();
}

bool AppState::requestRemoveAllData(const std::function<bool()>& relaunch)
{
    // Capture and the queue stop with the quit that the relaunch asks for; the next launch
    // deletes the folders before it opens any database.
    return StorageRemoval::request(
        m_paths.dataDir, [this] { m_retention->stopPeriodicSweeps(); }, [this] { m_retention->startPeriodicSweeps(); },
        relaunch);
}

std::set<std::string> AppState::jobsWaitingForNames() const
{
    std::set<std::string> waiting;
    if (const auto* queue = m_pipeline ? m_pipeline->queue() : nullptr) {
        for (const auto& job : queue->pendingSpeakerNamingJobs()) {
            if (job.namingSlug) {
                waiting.insert(*job.namingSlug);
            }
        }
    }
    return waiting;
}

std::expected<WorkspaceRecord, WorkspacePersistenceError> AppState::createWorkspace(const std::string& name,
                                                                                   WorkspaceColor color)
{
    const WorkspaceID id {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()};
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto created = Workspaces::createWorkspace(*m_meetingsDB, name, color, id, now);
    if (!created) {
        return created;
    }
    // A failed read leaves an empty list rather than a stale one.
    auto all = Workspaces::workspaces(*m_meetingsDB);
    m_workspaces->setWorkspaces(all ? std::move(*all) : std::vector<WorkspaceRecord> {});
    switchWorkspace(created->id);
    return created;
}

void AppState::switchWorkspace(const WorkspaceID& id)
{
    const QString next = QString::fromStdString(id.rawValue);
    if (next == m_settings->activeWorkspaceID()) {
        return;
    }
    // The meetings store refreshes on the setting's change; a failed write is announced there.
    (void)m_settings->setActiveWorkspaceID(next);
    // The names offered for naming follow the workspace; read off the GUI thread and stored
    // when the queue is still the one asked.
    if (PipelineQueue* queue = m_pipeline->queue(); queue && queue->speakerMatcherFactory()) {
        // The upkeep queue stops before this object goes, so `this` outlives the task.
        m_storeUpkeep->post([this, factory = queue->speakerMatcherFactory(), workspace = queue->knownNamesWorkspace(),
                             guard = QPointer<PipelineQueue>(queue)] {
            const auto matcher = factory(workspace);
            std::vector<std::string> names = matcher ? matcher->allSpeakerNames() : std::vector<std::string> {};
            QMetaObject::invokeMethod(this, [guard, names = std::move(names)]() mutable {
                if (guard) {
                    guard->setKnownSpeakerNames(std::move(names));
                }
            });
        });
    }
    QTimer::singleShot(0, this, [this] { m_notifications.post(AppNotificationName::activeWorkspaceDidChange); });
}

void AppState::reconcileWorkingAudioThen(std::function<void()> done)
{
    // Working audio needs the real meetings database; a degraded start has only a stand-in.
    if (m_meetingsStoreFailure) {
        done();
        return;
    }
    reconcileWorkingAudio();
    // The queue is first in, first out: this runs once the pass above has finished.
    m_storeUpkeep->post([self = QPointer<AppState>(this), done = std::move(done)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done] {
                if (self) {
                    done();
                }
            },
            Qt::QueuedConnection);
    });
}
