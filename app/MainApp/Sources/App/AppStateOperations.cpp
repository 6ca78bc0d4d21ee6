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
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/ProductInfo.h"
#include "UI/ToastCenter.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <mutex>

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
    m_power = std::make_unique<PowerStateMonitor>();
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

void AppState::observeRecordingForUpdates()
{
    // No updater host in this build: nothing to defer.
    skipAbsent("updater");
}

void AppState::announceUpdatedVersion()
{
    const QString version = QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?")
                                                                             : QCoreApplication::applicationVersion();
    const auto previous = m_settings->lastLaunchedAppVersion();
    if (previous && *previous != version) {
        Toast toast;
        toast.message = QStringLiteral("Updated to ") + version;
        toast.action = ToastAction {QStringLiteral("What's New"), [version] {
                                        const QUrl url(QString::fromStdString(ProductInfo::releaseNotesURL(version.toStdString())));
                                        if (url.isValid()) {
                                            QDesktopServices::openUrl(url);
                                        }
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

void AppState::stopPersistentLogStreamer()
{
    skipAbsent("persistentLog");
}

void AppState::observeQuit()
{
    // No persistent log yet: its orphan reaper at start has nothing to do either.
    skipAbsent("persistentLog");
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
