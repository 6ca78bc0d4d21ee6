// The application state's own operations: processing holds and power, the update greeting, the
// active workspace's repair, and the subsystems this build reaches only through their absence.
#include "App/AppState.h"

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
