#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Offload/Engine/OffloadPlayback.h"
#include "Support/WorkerThreads.h"

#include <QDBusConnection>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppSettings;
class AudioTransferQueue;
class DestinationsModel;
class MeetingsDatabase;
class OffloadCacheSweeper;
class OffloadCoordinator;
class OffloadSweeper;
class SleepWakeWatcher;
class SpeakerRepairPlayback;
class VaultKeyProvider;
struct MeetingRecord;

struct OffloadWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::shared_ptr<const VaultKeyProvider> keys;
    std::function<void(const std::string&)> toast;
    std::function<void()> meetingsDidChange;
    // Exports a meeting's audio once it is local; reports by itself.
    std::function<QCoro::Task<>(MeetingRecord)> exportAudio;
    QDBusConnection systemBus = QDBusConnection::systemBus();
    // The data folder when it is not the recordings folder: no volume folder may lie in it.
    std::optional<std::filesystem::path> dataFolder {};
};

// Everything of storage destinations and moved recordings the application holds, built in the
// order they use each other: the queue, the store, playback, the fetched-copy sweeper, the keep
// rule's sweeper, the coordinator, then the destinations model wired to them.
struct OffloadServices {
    OffloadServices();
    ~OffloadServices();
    OffloadServices(OffloadServices&&) noexcept;
    OffloadServices& operator=(OffloadServices&&) noexcept;

    std::unique_ptr<AudioTransferQueue> queue;
    OffloadPlayback playback;
    std::unique_ptr<SleepWakeWatcher> wake;
    std::unique_ptr<OffloadCacheSweeper> cacheSweeper;
    std::unique_ptr<OffloadSweeper> sweeper;
    std::unique_ptr<OffloadCoordinator> coordinator;
    std::unique_ptr<DestinationsModel> model;
    // Speaker review's access to a meeting's recordings, moved ones included.
    std::shared_ptr<SpeakerRepairPlayback> speakerPlayback;
    // The storage settings' view model, made by the settings window's wiring on first use.
    std::unique_ptr<QObject> settingsView;
};

OffloadServices makeOffloadServices(const OffloadWiring& wiring);

// A meeting document (its services) plays moved audio where it lies and brings it back on request.
template <class DocumentServices>
void wireOffloadPlayback(DocumentServices& document, const OffloadPlayback& playback)
{
    // Reads the database and, for a file read in place, its header: never on the GUI thread.
    document.resolveAudio = [playback](MeetingRecord record) -> QCoro::Task<ResolvedAudio> {
        auto resolving = awaitOnWorker([playback, record = std::move(record)] { return playback.resolve(record); });
        co_return co_await std::move(resolving);
    };
    document.downloadBack = [playback](std::string slug) -> QCoro::Task<bool> {
        auto fetching = playback.downloadBack(std::move(slug), {ArtifactKind::mix});
        const auto fetched = co_await std::move(fetching);
        co_return fetched.has_value();
    };
}
