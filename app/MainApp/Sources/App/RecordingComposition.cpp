#include "App/RecordingComposition.h"

#include "App/SectionsComposition.h"
#include "Audio/Store/RecordingStore.h"
#include "Capture/ChannelHealthController.h"
#include "Detection/WatchingController.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastCenter.h"

#include <QDBusConnection>
#include <QDir>

std::unique_ptr<ChannelHealthController> makeChannelHealth(AppNotifying& notifier, AppSettings& settings,
                                                           const Environment& environment)
{
    auto channelHealth = std::make_unique<ChannelHealthController>(
        notifier, [&settings] { return settings.asymmetricSilenceWarningSeconds(); },
        [&settings] { return settings.perChannelIndicatorEnabled(); });
    // Developer switches that force the channel-health indicators, read once at start.
    const auto forced = ForcedSilenceFlags::fromEnvironment([&environment](const char* name) -> const char* {
        const auto value = environment.find(name);
        return value == environment.end() ? nullptr : value->second.c_str();
    });
    channelHealth->applyForcedFlagsForE2E(forced.micSilent, forced.appSilent, forced.recordingSilent);
    return channelHealth;
}

std::unique_ptr<RecordingGateCoordinator> makeRecordingGate(RecordingGateWiring wiring)
{
    AppSettings& settings = wiring.settings;
    const bool vaultLocked = wiring.vaultLocked;
    return std::make_unique<RecordingGateCoordinator>(
        &settings,
        RecordingGateCoordinator::Actions{
            .onNeedsGate = [&notifications = wiring.notifications] {
                notifications.post(AppNotificationName::showRecordingGate);
            },
            .startCallDetection = [watchingOf = wiring.watching] {
                if (WatchingController* watching = watchingOf()) watching->toggleWatching();
            },
            .startManualRecording =
                [&settings, watchingOf = wiring.watching](const ManualRecordingRequest& request) {
                    (void)settings.markManualRecordingUsed();  // a failed write is announced by the settings
                    WatchingController* watching = watchingOf();
                    if (!watching) return;
                    watching->startManualRecording(
                        request.pid, request.appName, request.title,
                        request.workspaceID.empty() ? std::nullopt : std::optional(WorkspaceID{request.workspaceID}),
                        request.titleIsUserChosen);
                },
            .canStartCallDetection = [vaultLocked, watchingOf = wiring.watching] {
                WatchingController* watching = watchingOf();
                if (vaultLocked || (watching && watching->isWatching())) return false;
                return !watching || !watching->watchLoop() || !watching->watchLoop()->isManualRecording();
            },
            .canStartManualRecording = [vaultLocked] { return !vaultLocked; },
        });
}

std::unique_ptr<OffloadServices> makeRecordingOffload(const RecordingOffloadWiring& wiring)
{
    AppSettings& settings = wiring.settings;
    const AppPaths& paths = wiring.paths;
    ToastCenter* toasts = &wiring.toasts;
    return std::make_unique<OffloadServices>(makeOffloadServices(OffloadWiring {
        .settings = settings,
        .meetings = wiring.meetingsDB,
        .keys = wiring.keys,
        .toast = [toasts](const std::string& text) { toasts->show(QString::fromStdString(text)); },
        .meetingsDidChange = [&notifications = wiring.notifications] {
            notifications.post(AppNotificationName::meetingsDidChange);
        },
        .exportAudio = [&settings, &paths, toasts, db = wiring.meetingsDB,
                        store = &wiring.recordingStore](MeetingRecord record) -> QCoro::Task<> {
            const std::filesystem::path folder = exportFolder(settings, paths);
            auto work = [db, store, slug = record.slug, folder] { return exportMeetingAudio(*db, *store, slug, folder); };
            auto exporting = awaitOnWorker(std::move(work));
            const auto written = co_await std::move(exporting);
            if (written) {
                toasts->show(Toast::exported({*written}, folder, QDir::homePath().toStdString(), {}));
            } else {
                toasts->show(QString::fromStdString(written.error()));
            }
        },
        .systemBus = QDBusConnection::systemBus(),
        .dataFolder = paths.dataDir == settings.storeDir() ? std::nullopt : std::optional(paths.dataDir),
    }));
}
