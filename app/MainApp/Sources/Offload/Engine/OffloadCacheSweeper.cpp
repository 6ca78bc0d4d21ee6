#include "Offload/Engine/OffloadCacheSweeper.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Support/WorkerThreads.h"

#include <QDBusConnectionInterface>

#include <algorithm>

namespace fs = std::filesystem;

SleepWakeWatcher::SleepWakeWatcher(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    if (m_bus.isConnected()) {
        m_watching = m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                   this, SLOT(prepareForSleep(bool)));
    }
}

void SleepWakeWatcher::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep) Q_EMIT woke();
}

OffloadCacheSweeper::OffloadCacheSweeper(OffloadPlayback playback, std::unique_ptr<RetentionSleeper> sleeper,
                                         SleepWakeWatcher* wake, QObject* parent)
    : QObject(parent),
      m_playback(std::move(playback)),
      m_sleeper(sleeper ? std::move(sleeper) : std::make_unique<BootClockSleeper>())
{
    if (wake) {
        connect(wake, &SleepWakeWatcher::woke, this, [this] {
            if (m_started) m_pass.emplace(sweep());
        });
    }
}

OffloadCacheSweeper::~OffloadCacheSweeper()
{
    m_sleeper->cancel();
}

void OffloadCacheSweeper::start()
{
    m_started = true;
    const std::uint64_t generation = ++m_generation;
    m_sleeper->cancel();
    QPointer<OffloadCacheSweeper> self(this);
    // The first pass runs at once, each later one 60 s after the one before ended.
    auto periodic = [](QPointer<OffloadCacheSweeper> self, std::uint64_t generation) -> QCoro::Task<> {
        if (!self) co_return;
        auto passing = self->sweep();
        co_await std::move(passing);
        if (self && self->m_generation == generation) self->scheduleNext();
    };
    m_pass.emplace(periodic(self, generation));
}

void OffloadCacheSweeper::scheduleNext()
{
    QPointer<OffloadCacheSweeper> self(this);
    const std::uint64_t generation = m_generation;
    m_sleeper->sleep(interval, [self, generation] {
        if (self && self->m_generation == generation) self->start();
    });
}

QCoro::Task<> OffloadCacheSweeper::sweep()
{
    QPointer<OffloadCacheSweeper> self(this);
    const OffloadPlayback playback = m_playback;
    const jsonenc::Timestamp now = playback.now();
    auto pass = [playback, now] {
        clean(playback, now);
        return 0;
    };
    auto passing = awaitOnWorker(std::move(pass));
    co_await std::move(passing);
    if (!self) co_return;
    // Posted here, on the main thread, where the notification bus lives.
    playback.meetingsDidChange();
    Q_EMIT passFinished();
}

void OffloadCacheSweeper::clean(const OffloadPlayback& playback, jsonenc::Timestamp now)
{
    MeetingsDatabase& db = *playback.db;
    auto entries = db.cacheEntries();
    if (!entries) return;

    std::error_code listing;
    for (const auto& entry : fs::directory_iterator(playback.storeDir, listing)) {
        if (!entry.path().filename().string().starts_with(".offload-transfer-")) continue;
        (void)AudioFileUse::ifUnused(entry.path(), [&]() -> std::expected<bool, std::error_code> {
            std::error_code error;
            fs::remove(entry.path(), error);
            if (error) return std::unexpected(error);
            return true;
        });
    }

    if (const auto moved = db.externalAudioArtifacts()) {
        bool registered = false;
        for (const ArtifactRow& row : *moved) {
            const bool tracked = std::ranges::any_of(*entries, [&](const AudioCacheEntry& entry) {
                return entry.meetingID == row.meetingID && entry.relPath == row.relPath;
            });
            const fs::path local = playback.storeDir / row.relPath;
            if (tracked || !fs::exists(local) || AudioFileUse::isInUse(local)) continue;
            // A local file of a moved recording that no cache row accounts for: due at once.
            registered = db.registerAudioCache(row, jsonenc::Timestamp {}).has_value() || registered;
        }
        if (registered) {
            if (auto again = db.cacheEntries()) entries = std::move(again);
        }
    }

    const auto lifetime = OffloadPlayback::copyLifetime;
    for (const AudioCacheEntry& entry : *entries) {
        const fs::path url = playback.storeDir / entry.relPath;
        ArtifactRow row;
        row.meetingID = entry.meetingID;
        row.relPath = entry.relPath;
        playback.observe(row);
        if (AudioFileUse::isInUse(url)) {
            (void)db.touchAudioCache(entry.relPath, now + lifetime);
            continue;
        }
        jsonenc::Timestamp effective = entry.expiresAt;
        if (const auto last = AudioFileUse::lastUse(url)) {
            effective = std::max(effective, std::chrono::ceil<std::chrono::milliseconds>(*last) + lifetime);
        }
        if (effective > now) continue;
        // Checked again with the register locked: no lease can start between the check and the removal.
        (void)AudioFileUse::ifExpired(url, now, lifetime, [&]() -> std::expected<bool, std::string> {
            std::error_code error;
            if (fs::exists(url, error)) {
                fs::remove(url, error);
                if (error) return std::unexpected(error.message());
            }
            if (auto forgotten = db.forgetAudioCache(entry); !forgotten) return std::unexpected(std::string("row"));
            return true;
        });
    }
}

QCoro::Task<> OffloadCacheSweeper::resumeTransfers(OffloadPlayback playback, Activity activity,
                                                   CancellationToken cancel, MeetingAudioOffload::FileRemover remove)
{
    auto db = playback.db;
    auto readIntents = [db] { return db->pendingAudioTransfers(); };
    auto reading = awaitOnWorker(std::move(readIntents));
    const auto intents = co_await std::move(reading);
    if (!intents) co_return;

    for (const AudioTransferIntent& intent : *intents) {
        if (cancel.isCancelled()) co_return;
        struct Found {
            MeetingRow meeting;
            ArtifactRow artifact;
            DestinationPtr destination;
        };
        auto find = [playback, intent]() -> std::optional<Found> {
            const auto meeting = playback.db->meeting(MeetingsDatabase::MeetingKey::id, intent.meetingID);
            if (!meeting || !*meeting) return std::nullopt;
            const auto rows = playback.db->artifacts(intent.meetingID);
            if (!rows) return std::nullopt;
            const auto row = std::ranges::find_if(*rows, [&](const ArtifactRow& r) {
                return toString(r.kind) == intent.kind && r.relPath == intent.relPath;
            });
            if (row == rows->end()) return std::nullopt;
            Found found {**meeting, *row, {}};
            if (intent.direction == "upload" && !row->destinationID && intent.destinationID && playback.destinations) {
                if (auto built = playback.destinations(*intent.destinationID)) found.destination = *built;
            }
            return found;
        };
        auto finding = awaitOnWorker(std::move(find));
        const auto found = co_await std::move(finding);
        if (!found) continue;

        if (intent.direction == "upload") {
            if (found->artifact.destinationID) {
                auto finish = [db, artifact = found->artifact] { return db->finishAudioTransfer(artifact, true); };
                auto finishing = awaitOnWorker(std::move(finish));
                (void)co_await std::move(finishing);
                continue;
            }
            if (!found->destination || !playback.queue) continue;
            const std::string name = found->destination->displayName();
            activity(found->meeting.slug, name, true);
            MeetingAudioOffload::Request request;
            request.meetingID = found->meeting.id;
            request.db = db;
            request.storeDir = playback.storeDir;
            request.destination = found->destination;
            request.now = playback.now();
            request.foreground = false;
            request.keyProvider = playback.keyProvider;
            request.remove = remove;
            request.cancel = cancel;
            auto moving = MeetingAudioOffload::offload(std::move(request), *playback.queue);
            (void)co_await std::move(moving);
            activity(found->meeting.slug, name, false);
            continue;
        }
        activity(found->meeting.slug, std::nullopt, true);
        auto fetching = playback.downloadBack(found->meeting.slug, {found->artifact.kind}, cancel);
        (void)co_await std::move(fetching);
        activity(found->meeting.slug, std::nullopt, false);
    }
}
