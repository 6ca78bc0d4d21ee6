#include "Offload/Engine/OffloadComposition.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/SpeakerRepair/SpeakerRepairPlayback.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadCoordinator.h"
#include "Offload/Engine/OffloadReconnection.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Settings/Store/AppSettings.h"
#include "Support/WorkerThreads.h"

namespace {

std::optional<std::string> activeID(const AppSettings& settings)
{
    const auto id = settings.offloadActiveDestinationID();
    if (!id || id->isEmpty()) return std::nullopt;
    return id->toStdString();
}

// Speaker review over the offload engine: moved tracks are read in place or fetched back.
class OffloadSpeakerRepairPlayback final : public SpeakerRepairPlayback {
public:
    OffloadSpeakerRepairPlayback(OffloadPlayback playback)
        : SpeakerRepairPlayback(playback.db, [dir = playback.storeDir] { return dir; }), m_playback(std::move(playback))
    {
    }
    ResolvedAudio resolveExternal(const ArtifactRow& row) const override { return m_playback.resolve(row); }
    QCoro::Task<std::expected<void, SpeakerRepairPlaybackError>> downloadBack(std::string slug,
                                                                             std::set<ArtifactKind> kinds) override
    {
        auto fetching = m_playback.downloadBack(std::move(slug), std::move(kinds));
        const auto fetched = co_await std::move(fetching);
        if (fetched) co_return std::expected<void, SpeakerRepairPlaybackError>();
        SpeakerRepairPlaybackError error;
        if (fetched.error().kind == DestinationError::Kind::offload) error.offload = fetched.error().offload;
        error.message = fetched.error().userMessage();
        co_return std::unexpected(error);
    }

private:
    OffloadPlayback m_playback;
};

}  // namespace

OffloadServices::OffloadServices() = default;
OffloadServices::~OffloadServices() = default;
OffloadServices::OffloadServices(OffloadServices&&) noexcept = default;
OffloadServices& OffloadServices::operator=(OffloadServices&&) noexcept = default;

OffloadServices makeOffloadServices(const OffloadWiring& wiring)
{
    OffloadServices services;
    AppSettings& settings = wiring.settings;
    services.queue = std::make_unique<AudioTransferQueue>();
    // Shared: copies of the store go to workers, which may still run when the application quits.
    const OffloadDestinationStore store(wiring.meetings);

    OffloadPlayback& playback = services.playback;
    playback.destinations = [store](const std::string& id) { return store.destination(id); };
    playback.db = wiring.meetings;
    playback.storeDir = settings.storeDir();
    playback.keyProvider = wiring.keys;
    playback.queue = services.queue.get();
    playback.meetingsDidChange = wiring.meetingsDidChange;

    services.wake = std::make_unique<SleepWakeWatcher>(wiring.systemBus);
    services.cacheSweeper = std::make_unique<OffloadCacheSweeper>(playback, nullptr, services.wake.get());

    services.sweeper = std::make_unique<OffloadSweeper>(
        wiring.meetings, settings.storeDir(), [&settings] { return settings.recordingsRetentionPolicy(); },
        [&settings] { return activeID(settings); },
        [store](const std::string& id) {
            auto built = store.destination(id);
            return built ? *built : DestinationPtr();
        },
        *services.queue);
    services.sweeper->setKeyProvider(wiring.keys);
    services.sweeper->remove = MeetingPurge::removeFile;
    services.sweeper->meetingsDidChange = wiring.meetingsDidChange;
    services.sweeper->onSuccessfulMove = [toast = wiring.toast](const std::string& name) {
        toast("Recordings moved to " + name + ".");
    };

    services.coordinator = std::make_unique<OffloadCoordinator>(playback, [&settings] { return activeID(settings); },
                                                                wiring.toast, wiring.exportAudio);
    services.coordinator->remove = MeetingPurge::removeFile;
    services.coordinator->meetingsDidChange = wiring.meetingsDidChange;

    DestinationsModelHooks hooks;
    hooks.scan = [playback](DestinationPtr destination, CancellationToken cancel) {
        return OffloadReconnection::scan(std::move(destination), playback, std::move(cancel));
    };
    hooks.cancelSweep = [sweeper = QPointer<OffloadSweeper>(services.sweeper.get())] {
        if (sweeper) sweeper->cancel();
    };
    hooks.disconnect = [coordinator = QPointer<OffloadCoordinator>(services.coordinator.get())](const std::string& id) {
        if (coordinator) coordinator->disconnect(id);
    };
    hooks.meetingsDidChange = wiring.meetingsDidChange;
    hooks.dataFolder = wiring.dataFolder;
    services.model = std::make_unique<DestinationsModel>(store, settings, [] { }, std::move(hooks));
    services.speakerPlayback = std::make_shared<OffloadSpeakerRepairPlayback>(playback);
    return services;
}
