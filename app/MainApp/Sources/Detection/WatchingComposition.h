#pragma once

// How the application's services are put into the watching controller and every loop it
// builds: the sound server's monitor, the dual-source recorder, the live permission probe,
// the settings each loop copies or reads live.

#include "Detection/WatchingController.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class AppSettings;
class DualSourceRecorder;
class ChannelHealthController;
class NotificationBus;
class PermissionDebugLog;
class PermissionsController;
class PipelineController;

struct WatchingWiring {
    AppSettings& settings;
    AppNotifying& notifier;
    PipelineController& pipeline;
    ChannelHealthController& channelHealth;
    PermissionsController& permissions;
    PermissionDebugLog& permissionLog;
    NotificationBus& notifications;
    std::filesystem::path captureDir;
    FinishedCaptureStoring* storage = nullptr;
    std::function<std::optional<std::string>(const std::optional<WorkspaceID>&)> recordingWorkspaceLabel;
    bool vaultLocked = false;
    // Live captions: sinks for a new recorder before it starts; the flush once a recording ends.
    std::function<QCoro::Task<>(DualSourceRecorder&)> attachLiveSinks {};
    std::function<QCoro::Task<>()> flushLiveCaptions {};
};

// The references in `wiring` must outlive the controller.
WatchingControllerServices makeWatchingControllerServices(const WatchingWiring& wiring);
