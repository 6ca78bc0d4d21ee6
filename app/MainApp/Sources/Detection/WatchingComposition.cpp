#include "Detection/WatchingComposition.h"

#include "Capture/ChannelHealthController.h"
#include "Capture/DualSourceRecorder.h"
#include "Permissions/PermissionsController.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"

#include <QLocale>
#include <QPointer>

#include <unistd.h>

namespace {

std::optional<std::string> sourceName(const MicrophoneSelection& selection)
{
    if (selection.kind == MicrophoneSelection::Kind::device && !selection.uid.empty()) return selection.uid;
    return std::nullopt;
}

// Here "access" is the sound server accepting us; there is no prompt to show.
QCoro::Task<bool> requestMicrophoneAccess()
{
    co_return co_await runOnWorker(
        [] { return PermissionHealthCheck::microphoneAuthorization() == MicrophoneAuthorization::authorized; });
}

}  // namespace

WatchingControllerServices makeWatchingControllerServices(const WatchingWiring& wiring)
{
    AppSettings* settings = &wiring.settings;
    PipelineController* pipeline = &wiring.pipeline;
    PermissionsController* permissions = &wiring.permissions;
    PermissionDebugLog* permissionLog = &wiring.permissionLog;
    ChannelHealthController* channelHealth = &wiring.channelHealth;
    NotificationBus* notifications = &wiring.notifications;
    AppNotifying* notifier = &wiring.notifier;

    WatchingControllerServices services;
    services.vaultLocked = wiring.vaultLocked;
    services.callDetectionStartAllowed = [settings] {
        return settings->watchStartRequirement() == RecordingStartRequirement::satisfied;
    };
    services.recordingResponsibilityGiven = [settings] { return settings->recordingResponsibility().acknowledgedTextVersion >= 1; };
    services.microphoneWanted = [settings] { return settings->microphoneSelection().kind != MicrophoneSelection::Kind::none; };
    services.ensureMicAccess = requestMicrophoneAccess;
    services.rebuildPipeline = [pipeline] { pipeline->rebuild(); };
    services.pipelineHasEngine = [pipeline] { return pipeline->queue() && pipeline->queue()->engine(); };
    services.runPermissionCheck = [settings, permissionLog](bool requiresMicrophone) {
        return PermissionsController::liveProbe(*permissionLog, sourceName(settings->microphoneSelection()))(
            requiresMicrophone, MicrophoneHealthCheckMode::liveStream);
    };
    services.handlePermissionResult = [permissions](const HealthCheckResult& result, bool requiresMicrophone) {
        permissions->handle(result, requiresMicrophone);
    };
    services.updateSystemAudioStatus = [permissions](PermissionStatus status, bool requiresMicrophone) {
        permissions->updateSystemAudioStatus(status, requiresMicrophone);
    };
    services.startChannelHealth = [channelHealth](std::function<RecordingProvider*()> provider) {
        channelHealth->start(std::move(provider));
    };
    services.stopChannelHealth = [channelHealth] { channelHealth->stop(); };
    services.recordingWorkspaceLabel = wiring.recordingWorkspaceLabel;
    services.notifier = notifier;
    services.flushLiveCaptions = wiring.flushLiveCaptions;
    services.makeLoop = [settings, pipeline, notifier, notifications, captureDir = wiring.captureDir,
                         storage = wiring.storage, attach = wiring.attachLiveSinks](WatchLoopKind kind) {
        WatchLoopServices loop;
        loop.processMonitor = std::make_unique<AudioInputProcessMonitor>("com.tallyhollow.audio-input-process-monitor", nullptr,
                                                                         std::chrono::duration<double>(2.0));
        loop.recorderFactory = [captureDir, attach]() -> QCoro::Task<std::unique_ptr<RecordingProvider>> {
            auto recorder = std::make_unique<DualSourceRecorder>(captureDir);
            if (attach) {
                auto attaching = attach(*recorder);
                co_await std::move(attaching);
            }
            co_return recorder;
        };
        // The queue of the moment the loop is built; a replaced queue still takes its job.
        if (QPointer<PipelineQueue> queue = pipeline->queue()) {
            loop.enqueueJob = [queue](PipelineJob job) { return queue && queue->enqueue(std::move(job)); };
        }
        loop.ensureAutoRecordingMicrophoneAccess = requestMicrophoneAccess;
        loop.ignoredBundleIdentifiers = [settings] {
            std::set<std::string> ignored;
            for (const QString& bundle : settings->ignoredBundleIDs()) ignored.insert(bundle.toStdString());
            return ignored;
        };
        loop.onIgnoreApp = [settings](const std::string& bundle, const std::string& name) {
            (void)settings->ignore(QString::fromStdString(bundle), QString::fromStdString(name));  // a failed write is announced by the settings
        };
        auto resolver = std::make_shared<CallAppResolver>(DesktopApplicationIndex::load(QLocale::system().name().toStdString()),
                                                          int32_t(::getpid()));
        loop.resolveApp = [resolver](const AudioProcessActivity& activity, const std::set<std::string>& ignored) {
            return resolver->resolve(activity, ignored);
        };
        loop.endGracePeriod = kind == WatchLoopKind::manualRecording ? 15.0 : settings->endGrace();
        loop.maxDuration = 14'400;
        loop.microphoneSelection = settings->microphoneSelection();
        loop.verboseDiagnostics = [] { return true; };
        loop.recordOnly = [settings] { return settings->recordOnly(); };
        loop.activeWorkspace = [settings] { return WorkspaceID{settings->activeWorkspaceID().toStdString()}; };
        loop.storage = storage;
        loop.notifier = notifier;
        loop.meetingsDidChange = [notifications] { notifications->post(AppNotificationName::meetingsDidChange); };
        return std::make_unique<WatchLoop>(std::move(loop));
    };
    return services;
}
