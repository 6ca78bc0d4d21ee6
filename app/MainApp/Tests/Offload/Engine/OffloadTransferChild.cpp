// A process of its own that starts one transfer of a library through the engine, for the tests
// that kill it: `offload_transfer_child <library folder> <destination id> <meeting id>
// move|download|export <stop>`. At the stop point it writes the point's name into the library's
// "reached" file and waits to be killed; with any other stop ("upload") it runs until the test
// kills it.
//   intents   the first question to the destination: the transfer intents are written
//   readback  a move's read-back copy: the object is uploaded whole
//   record    a move's deletion here: the move is recorded, the local file still there
//   fetched   a fetch's download: the temporary copy is written and checked on the way, not yet installed
#include "Offload/Destinations/OffloadDestinationStore.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCoordinator.h"
#include "Offload/Engine/OffloadPlayback.h"
#include "OffloadChildProtocol.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void stopHere(const fs::path& library, std::string_view point)
{
    const fs::path writing = library / (std::string(offloadtest::reachedFile) + ".writing");
    {
        std::ofstream out(writing);
        out << point;
    }
    fs::rename(writing, library / offloadtest::reachedFile);
    for (;;) {
        ::pause();
    }
}

// The real destination, with a stop at one point of its use.
class Stopping final : public StorageDestination {
public:
    Stopping(DestinationPtr inner, fs::path library, std::string stop)
        : m_inner(std::move(inner)), m_library(std::move(library)), m_stop(std::move(stop))
    {
    }

    const std::string& id() const override { return m_inner->id(); }
    const std::string& displayName() const override { return m_inner->displayName(); }
    DestinationCapabilities capabilities() const override { return m_inner->capabilities(); }
    std::expected<void, DestinationError> upload(const fs::path& file, std::string_view key,
                                                 const CancellationToken& cancel) const override
    {
        return m_inner->upload(file, key, cancel);
    }
    std::expected<void, DestinationError> download(std::string_view key, const fs::path& to,
                                                   const CancellationToken& cancel) const override
    {
        return downloadStreaming(key, to, {}, cancel);
    }
    std::expected<void, DestinationError> downloadStreaming(std::string_view key, const fs::path& to,
                                                            const ReceivedBytes& received,
                                                            const CancellationToken& cancel) const override
    {
        if (m_stop == "readback") stopHere(m_library, m_stop);
        auto fetched = m_inner->downloadStreaming(key, to, received, cancel);
        if (m_stop == "fetched") stopHere(m_library, m_stop);
        return fetched;
    }
    std::expected<void, DestinationError> deleteObject(std::string_view key) const override
    {
        return m_inner->deleteObject(key);
    }
    std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const override
    {
        if (m_stop == "intents") stopHere(m_library, m_stop);
        return m_inner->head(key);
    }
    std::optional<fs::path> localReadableURL(std::string_view key) const override
    {
        return m_inner->localReadableURL(key);
    }
    std::optional<fs::path> playbackScopeURL() const override { return m_inner->playbackScopeURL(); }
    bool isConnected() const override { return m_inner->isConnected(); }
    ConnectionProbe testConnection() const override { return m_inner->testConnection(); }

private:
    DestinationPtr m_inner;
    fs::path m_library;
    std::string m_stop;
};

int fail(const char* what)
{
    std::fprintf(stderr, "offload_transfer_child: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 6) return fail("usage: <library> <destination id> <meeting id> move|download|export <stop>");
    const fs::path library = argv[1];
    const std::string destinationID = argv[2];
    const std::string meetingID = argv[3];
    const std::string action = argv[4];
    const std::string stop = argv[5];

    std::ifstream keyFile(library / offloadtest::vaultKeyFile, std::ios::binary);
    const std::string keyBytes {std::istreambuf_iterator<char>(keyFile), {}};
    const auto key = VaultRootKey::fromRawBytes(std::string_view(keyBytes));
    if (!key) return fail("no vault key");
    auto opened = MeetingsDatabase::open(library / "meetings.sqlite", &offloadtest::databaseKey);
    if (!opened) return fail("the library does not open");
    const std::shared_ptr<MeetingsDatabase> db = *opened;

    OffloadDestinationStore::Secrets noSecrets {[](const std::string&) { return std::optional<std::string>(); },
                                                [](const std::string&, const std::string&) { return true; },
                                                [](const std::string&) { }};
    const OffloadDestinationStore store(db, noSecrets);
    const auto built = store.destination(destinationID);
    if (!built || !*built) return fail("no destination");
    const auto destination = std::make_shared<Stopping>(*built, library, stop);

    AudioTransferQueue queue;
    OffloadPlayback playback;
    playback.destinations = [destination](const std::string&) -> std::expected<DestinationPtr, DestinationError> {
        return destination;
    };
    playback.db = db;
    playback.storeDir = library / "Meetings";
    playback.keyProvider = std::make_shared<InMemoryVaultKeyProvider>(*key);
    playback.queue = &queue;

    const auto meeting = db->meeting(MeetingsDatabase::MeetingKey::id, meetingID);
    if (!meeting || !*meeting) return fail("no meeting");
    MeetingRecord record;
    record.slug = (*meeting)->slug;

    std::optional<QCoro::Task<>> running;
    std::unique_ptr<OffloadCoordinator> coordinator;
    const auto quit = [] { QCoreApplication::exit(0); };
    if (action == "move") {
        MeetingAudioOffload::FileRemover remove;
        if (stop == "record") {
            remove = [library](const fs::path&) -> std::expected<void, std::error_code> { stopHere(library, "record"); };
        }
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        running = [](MeetingAudioOffload::Request request, AudioTransferQueue& queue) -> QCoro::Task<> {
            auto moving = MeetingAudioOffload::offload(std::move(request), queue);
            (void)co_await std::move(moving);
            QCoreApplication::exit(0);
        }(MeetingAudioOffload::Request {meetingID, db, playback.storeDir, destination, now, true,
                                        playback.keyProvider, std::move(remove), {}},
          queue);
    } else if (action == "download") {
        running = [](OffloadPlayback playback, std::string slug) -> QCoro::Task<> {
            auto fetching = playback.downloadBack(std::move(slug), {ArtifactKind::mix});
            (void)co_await std::move(fetching);
            QCoreApplication::exit(0);
        }(playback, record.slug);
    } else if (action == "export") {
        // The export itself never starts here: the fetch before it is where the child stops.
        coordinator = std::make_unique<OffloadCoordinator>(
            playback, [destinationID] { return std::optional(destinationID); }, [](const std::string&) { },
            [library](MeetingRecord) -> QCoro::Task<> {
                std::ofstream(library / "exported") << "exported";
                co_return;
            });
        QObject::connect(coordinator.get(), &OffloadCoordinator::downloadFinished, &application, quit);
        coordinator->exportRecording(record);
    } else {
        return fail("unknown action");
    }
    return application.exec();
}
