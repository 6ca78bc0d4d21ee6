#pragma once

#include "Support/AppPaths.h"

#include <functional>
#include <memory>

class AppNotifying;
class AppSettings;
class MeetingsDatabase;
class ChannelHealthController;
class NotificationBus;
class RecordingGateCoordinator;
class RecordingStore;
class ToastCenter;
class VaultKeyProvider;
class WatchingController;
struct OffloadServices;

// The per-channel silence indicators, with the developer switches that force them read once.
std::unique_ptr<ChannelHealthController> makeChannelHealth(AppNotifying& notifier, AppSettings& settings,
                                                           const Environment& environment);

struct RecordingGateWiring {
    AppSettings& settings;
    NotificationBus& notifications;
    // The watching controller comes later in construction; the gate reaches it when asked.
    std::function<WatchingController*()> watching;
    bool vaultLocked;
};

// Where call detection and manual recordings start, behind the first-recording gate.
std::unique_ptr<RecordingGateCoordinator> makeRecordingGate(RecordingGateWiring wiring);

struct RecordingOffloadWiring {
    AppSettings& settings;
    const AppPaths& paths;
    std::shared_ptr<MeetingsDatabase> meetingsDB;
    std::shared_ptr<const VaultKeyProvider> keys;
    ToastCenter& toasts;
    NotificationBus& notifications;
    const RecordingStore& recordingStore;
};

// Destinations, moved recordings and their services, over the real meetings database.
std::unique_ptr<OffloadServices> makeRecordingOffload(const RecordingOffloadWiring& wiring);
