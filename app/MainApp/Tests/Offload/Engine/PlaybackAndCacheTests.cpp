// Bringing moved audio back, reading it in place, the fetched-copy sweeper, the resume at launch
// and finding moved recordings again.
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Offload/Engine/OffloadPlayback.h"
#include "Offload/Engine/OffloadReconnection.h"

#include "Audio/Store/AudioFileIntegrity.h"
#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingRecord.h"
#include "OffloadTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace offloadtest;

namespace {

jsonenc::Timestamp wallNow()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

struct PlaybackTest : ::testing::Test {
    Library library;
    AudioTransferQueue queue;
    std::map<std::string, DestinationPtr> stored;  // the destination store's answers
    int changes = 0;
    jsonenc::Timestamp clockNow = wallNow();

    OffloadPlayback playback(bool withKey = true)
    {
        OffloadPlayback p;
        p.destinations = [this](const std::string& id) -> std::expected<DestinationPtr, DestinationError> {
            const auto found = stored.find(id);
            return found == stored.end() ? DestinationPtr() : found->second;
        };
        p.db = library.db;
        p.storeDir = library.storeDir;
        p.keyProvider = withKey ? storetest::keyed(library.key) : storetest::keyless();
        p.queue = &queue;
        p.meetingsDidChange = [this] { ++changes; };
        p.clock = [this] { return clockNow; };
        return p;
    }

    std::shared_ptr<FolderStandIn> add(const std::string& id, const std::string& folder, bool inPlace = true)
    {
        auto destination = std::make_shared<FolderStandIn>(library.folder / folder, FolderStandIn::Fault::none, id,
                                                           "Volume " + id);
        destination->readsInPlace = inPlace;
        stored[id] = destination;
        return destination;
    }

    // The meeting's files moved out to `destination`.
    std::vector<ArtifactRow> moved(const std::string& meetingID, const std::vector<ArtifactKind>& kinds,
                                   const DestinationPtr& destination)
    {
        library.addMeeting(meetingID, 1000, kinds);
        MeetingAudioOffload::Request r;
        r.meetingID = meetingID;
        r.db = library.db;
        r.storeDir = library.storeDir;
        r.destination = destination;
        r.now = clockNow;
        r.keyProvider = storetest::keyed(library.key);
        EXPECT_EQ(QCoro::waitFor(MeetingAudioOffload::offload(std::move(r), queue)).moved, int(kinds.size()));
        return library.db->offloadedAudioArtifacts(meetingID).value();
    }

    MeetingRecord record(const std::string& meetingID, const ArtifactRow& row)
    {
        MeetingRecord r;
        r.slug = meetingID + "-slug";
        r.audioLocation = MeetingAudioLocation::offloaded(*row.destinationID, *row.remoteKey);
        return r;
    }
};

}  // namespace

TEST_F(PlaybackTest, AFetchedCopyIsByteIdenticalRecordedAndLeavesNothingBehind)
{
    auto volume = add("D1", "Volume", false);
    library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    const auto original = readBytes(library.storeDir / "m1/m1_mix.wav");
    auto r = MeetingAudioOffload::Request {"m1", library.db, library.storeDir, volume, clockNow, false,
                                           storetest::keyed(library.key), {}, {}};
    ASSERT_EQ(QCoro::waitFor(MeetingAudioOffload::offload(std::move(r), queue)).moved, 2);

    const auto fetched = QCoro::waitFor(playback().downloadBack("m1-slug", {ArtifactKind::mix}));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(readBytes(library.storeDir / "m1/m1_mix.wav"), original);
    EXPECT_FALSE(fs::exists(library.storeDir / "m1/m1_mic.wav")) << "only the kinds asked for";
    const auto mixEntry = [&] {
        // Held here: a range-for over the temporary's value() would read a destroyed vector.
        const auto entries = library.db->cacheEntries().value();
        for (const auto& entry : entries) {
            if (entry.relPath == "m1/m1_mix.wav") return entry;
        }
        return AudioCacheEntry {};
    };
    // Recorded with the install, then moved by the last lease's release to that moment + lifetime.
    EXPECT_GE(mixEntry().expiresAt, clockNow + OffloadPlayback::copyLifetime);
    EXPECT_LT(mixEntry().expiresAt, wallNow() + OffloadPlayback::copyLifetime + std::chrono::seconds(1));
    EXPECT_EQ(library.db->offloadedAudioArtifacts("m1").value().size(), 2u) << "the recording stays moved";
    EXPECT_TRUE(library.db->pendingAudioTransfers().value().empty());
    EXPECT_TRUE(library.leftovers().empty());
    EXPECT_EQ(changes, 1);

    // The copy opens with the vault key.
    ArtifactRow mixRow;
    const auto movedRows = library.db->offloadedAudioArtifacts("m1").value();
    for (const auto& row : movedRows) {
        if (row.kind == ArtifactKind::mix) mixRow = row;
    }
    EXPECT_TRUE(playback().verify(library.storeDir / "m1/m1_mix.wav", mixRow));
    // A second fetch only moves the expiry: the destination is not asked again.
    const int downloads = volume->downloads.load();
    ASSERT_TRUE(QCoro::waitFor(playback().downloadBack("m1-slug", {ArtifactKind::mix})));
    EXPECT_EQ(volume->downloads.load(), downloads);
}

TEST_F(PlaybackTest, WhereAMovedRecordingIsRead)
{
    auto volume = add("VOL", "Volume");
    const auto rows = moved("m1", {ArtifactKind::mix}, volume);
    const ArtifactRow mix = rows.at(0);
    const auto p = playback();

    EXPECT_EQ(p.resolve(record("m1", mix)),
              ResolvedAudio(resolvedaudio::Playable {volume->root() / "m1_mix.wav", volume->root(), "Volume VOL"}));

    // Another file under the key: its header is not the recording's.
    const auto bytes = readBytes(volume->root() / "m1_mix.wav");
    library.addMeeting("other", 1, {ArtifactKind::mix});
    fs::copy_file(library.storeDir / "other/other_mix.wav", volume->root() / "m1_mix.wav", fs::copy_options::overwrite_existing);
    EXPECT_EQ(p.resolve(record("m1", mix)), ResolvedAudio(resolvedaudio::VerificationFailed {}));
    writeBytes(volume->root() / "m1_mix.wav", bytes);

    // Connected but without the file.
    fs::rename(volume->root() / "m1_mix.wav", library.folder / "aside");
    EXPECT_EQ(p.resolve(record("m1", mix)), ResolvedAudio(resolvedaudio::Missing {"Volume VOL"}));
    fs::rename(library.folder / "aside", volume->root() / "m1_mix.wav");

    // A destination that cannot read in place needs a download.
    volume->readsInPlace = false;
    EXPECT_EQ(p.resolve(record("m1", mix)), ResolvedAudio(resolvedaudio::NeedsDownload {"Volume VOL"}));
    volume->readsInPlace = true;

    // Disconnected from the store.
    stored.clear();
    EXPECT_EQ(p.resolve(record("m1", mix)),
              ResolvedAudio(resolvedaudio::Disconnected {"the recording\u2019s destination in Settings"}));

    MeetingRecord absent;
    EXPECT_EQ(p.resolve(absent), ResolvedAudio(resolvedaudio::Unavailable {}));
    MeetingRecord localWithoutMix;
    localWithoutMix.audioLocation = MeetingAudioLocation::local();
    EXPECT_EQ(p.resolve(localWithoutMix), ResolvedAudio(resolvedaudio::Unavailable {}));
}

namespace {

// A destination whose in-place reads wait until the test lets them go.
class HeldReads final : public StorageDestination {
public:
    explicit HeldReads(DestinationPtr inner) : m_inner(std::move(inner)) { }

    mutable std::atomic<bool> entered {false};
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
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
        return m_inner->download(key, to, cancel);
    }
    std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const override
    {
        return m_inner->head(key);
    }
    std::optional<fs::path> localReadableURL(std::string_view key) const override
    {
        entered = true;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
        return m_inner->localReadableURL(key);
    }
    std::optional<fs::path> playbackScopeURL() const override { return m_inner->playbackScopeURL(); }
    bool isConnected() const override { return m_inner->isConnected(); }
    ConnectionProbe testConnection() const override { return m_inner->testConnection(); }

private:
    DestinationPtr m_inner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_released = false;
};

}  // namespace

TEST_F(PlaybackTest, TheDocumentsHookReadsWhereTheRecordingIsOnAWorker)
{
    auto volume = add("VOL", "Volume");
    const auto rows = moved("m1", {ArtifactKind::mix}, volume);
    auto held = std::make_shared<HeldReads>(volume);
    stored["VOL"] = held;
    struct {
        std::function<QCoro::Task<ResolvedAudio>(MeetingRecord)> resolveAudio;
        std::function<QCoro::Task<bool>(std::string)> downloadBack;
    } document;
    wireOffloadPlayback(document, playback());

    auto asking = document.resolveAudio(record("m1", rows.at(0)));
    // The volume is being read, elsewhere: this thread got its task back and runs its loop.
    ASSERT_TRUE(waitUntil([&] { return held->entered.load(); }));
    EXPECT_FALSE(asking.isReady());
    held->release();
    EXPECT_EQ(QCoro::waitFor(std::move(asking)),
              ResolvedAudio(resolvedaudio::Playable {volume->root() / "m1_mix.wav", volume->root(), "Volume VOL"}));
}

TEST_F(PlaybackTest, FetchTriesEachCopyAndNamesTheLastFailure)
{
    auto first = add("A", "First", false);
    const auto rows = moved("m1", {ArtifactKind::mix}, first);
    auto second = add("B", "Second", false);
    fs::copy_file(first->root() / "m1_mix.wav", second->root() / "m1_mix.wav");
    ASSERT_TRUE(library.db->confirmExternalCopy(rows[0], "B", "m1_mix.wav"));
    fs::remove(first->root() / "m1_mix.wav");
    EXPECT_TRUE(playback().fetch(rows[0]));
    EXPECT_TRUE(fs::exists(library.storeDir / "m1/m1_mix.wav"));

    // Neither holds it now: the last attempt's error.
    fs::remove(library.storeDir / "m1/m1_mix.wav");
    ASSERT_TRUE(library.db->forgetAudioCache(library.db->cacheEntries().value()[0]));
    fs::remove(second->root() / "m1_mix.wav");
    const auto gone = playback().fetch(rows[0]);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().userMessage(), "The recording was not found in the destination.");

    // No destination it names is configured.
    stored.clear();
    const auto unconfigured = playback().fetch(rows[0]);
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().userMessage(), "Reconnect the destination in Settings to access this recording.");
    EXPECT_TRUE(library.leftovers().empty());
}

TEST_F(PlaybackTest, VerificationWithoutASavedIdentityNeedsTheVaultKey)
{
    library.addMeeting("m1", 1000, {ArtifactKind::mix});
    const ArtifactRow row = library.db->artifacts("m1").value().at(0);
    const fs::path file = library.storeDir / row.relPath;
    EXPECT_FALSE(playback(false).verify(file, row));
    EXPECT_TRUE(playback(true).verify(file, row));
    EXPECT_TRUE(library.db->audioIdentity(row).value().has_value()) << "saved on first proof";
    EXPECT_TRUE(playback(false).verify(file, row)) << "later checks compare with the identity";
}

// A moved file whose identity was never stored: only the vault key vouches for a fetched copy,
// and its identity is stored in the write that puts the copy in place. When that write fails
// (the meeting's folder is a plain file) nothing of it is kept, the intent stays, and the next
// launch fetches the copy.
TEST_F(PlaybackTest, AFailedInstallKeepsNothingAndTheNextLaunchFetchesAgain)
{
    auto volume = add("D1", "Volume", false);
    const ArtifactRow row = library.addMeeting("m1", 1000, {ArtifactKind::mix}).at(0);
    const fs::path local = library.localPath(row);
    const auto original = readBytes(local);
    fs::rename(local, volume->root() / "m1_mix.wav");
    ASSERT_TRUE(library.db->finishAudioMove(row, "D1", "m1_mix.wav", clockNow).value_or(false));
    ASSERT_TRUE(library.db->forgetAudioCache(library.db->cacheEntries().value().at(0)));
    const auto nothingKept = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_FALSE(fs::exists(local));
        EXPECT_EQ(library.db->audioIdentity(row).value(), std::nullopt);
        EXPECT_TRUE(library.db->cacheEntries().value().empty());
        EXPECT_EQ(library.db->pendingAudioTransfers().value().size(), 1u);
        EXPECT_TRUE(library.leftovers().empty());
    };

    const auto keyless = QCoro::waitFor(playback(false).downloadBack("m1-slug", {ArtifactKind::mix}));
    ASSERT_FALSE(keyless);
    EXPECT_TRUE(keyless.error().isOffload(OffloadError::Kind::verificationFailed)) << keyless.error();
    nothingKept("no vault key");

    fs::remove_all(library.storeDir / "m1");
    writeBytes(library.storeDir / "m1", {1});
    const auto blocked = QCoro::waitFor(playback().downloadBack("m1-slug", {ArtifactKind::mix}));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, DestinationError::Kind::system) << blocked.error();
    fs::remove(library.storeDir / "m1");
    nothingKept("the install failed");

    QCoro::waitFor(OffloadCacheSweeper::resumeTransfers(
        playback(), [](const std::string&, const std::optional<std::string>&, bool) { }, {}));
    EXPECT_EQ(readBytes(local), original);
    const auto identity = library.db->audioIdentity(row).value();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->sha256, AudioFileIntegrity::inspect(local, library.key).value().sha256);
    EXPECT_EQ(library.db->cacheEntries().value().size(), 1u);
    EXPECT_TRUE(library.db->pendingAudioTransfers().value().empty());
    EXPECT_TRUE(library.leftovers().empty());
}

TEST_F(PlaybackTest, ACancelledDownloadLeavesTheFinishedCopyAndNoIntents)
{
    auto volume = add("D1", "Volume", false);
    moved("m1", {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}, volume);
    CancellationToken cancel;
    int fetched = 0;
    auto p = playback();
    // Cancelled once the first file is home.
    p.meetingsDidChange = [] { };
    auto task = p.downloadBack("m1-slug", {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}, cancel);
    ASSERT_TRUE(waitUntil([&] {
        fetched = int(library.db->cacheEntries().value().size());
        return fetched >= 1;
    }));
    cancel.cancel();
    const auto result = QCoro::waitFor(std::move(task));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DestinationError::Kind::cancelled);
    EXPECT_GE(library.db->cacheEntries().value().size(), 1u);
    EXPECT_TRUE(library.db->pendingAudioTransfers().value().empty());
    EXPECT_TRUE(library.leftovers().empty());
}

TEST_F(PlaybackTest, AFetchedCopyGoesExactlyOneLifetimeAfterItsLastUseAndNeverUnderALease)
{
    auto volume = add("D1", "Volume", false);
    moved("m1", {ArtifactKind::mix}, volume);
    ASSERT_TRUE(QCoro::waitFor(playback().downloadBack("m1-slug", {ArtifactKind::mix})));
    const fs::path copy = library.storeDir / "m1/m1_mix.wav";
    const auto expiry = [&] {
        jsonenc::Timestamp at = library.db->cacheEntries().value().at(0).expiresAt;
        if (const auto last = AudioFileUse::lastUse(copy)) {
            at = std::max(at, std::chrono::ceil<std::chrono::milliseconds>(*last) + OffloadPlayback::copyLifetime);
        }
        return at;
    };
    const jsonenc::Timestamp due = expiry();

    OffloadCacheSweeper::clean(playback(), due - std::chrono::seconds(1));
    EXPECT_TRUE(fs::exists(copy));
    {
        AudioFileUse::Lease playing(copy);
        OffloadCacheSweeper::clean(playback(), due + std::chrono::hours(100));
        EXPECT_TRUE(fs::exists(copy)) << "never under a lease";
        EXPECT_EQ(library.db->cacheEntries().value().at(0).expiresAt,
                  due + std::chrono::hours(100) + OffloadPlayback::copyLifetime);
    }
    const jsonenc::Timestamp later = expiry();
    OffloadCacheSweeper::clean(playback(), later - std::chrono::seconds(1));
    EXPECT_TRUE(fs::exists(copy));
    OffloadCacheSweeper::clean(playback(), later);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(library.db->cacheEntries().value().empty());
    EXPECT_EQ(library.db->offloadedAudioArtifacts("m1").value().size(), 1u);
}

TEST_F(PlaybackTest, APassClearsLeftoversAndUntrackedCopiesButNotLeasedOnes)
{
    auto volume = add("D1", "Volume", false);
    moved("m1", {ArtifactKind::mix}, volume);
    writeBytes(library.storeDir / ".offload-transfer-LEFT", {1, 2, 3});
    writeBytes(library.storeDir / ".offload-transfer-BUSY", {1, 2, 3});
    writeBytes(library.storeDir / "m1" / ".offload-transfer-DEEP", {1});
    // A local file of the moved recording that no cache row accounts for.
    writeBytes(library.storeDir / "m1/m1_mix.wav", {9, 9});
    AudioFileUse::Lease busy(library.storeDir / ".offload-transfer-BUSY");

    OffloadCacheSweeper::clean(playback(), clockNow);
    EXPECT_FALSE(fs::exists(library.storeDir / ".offload-transfer-LEFT"));
    EXPECT_TRUE(fs::exists(library.storeDir / ".offload-transfer-BUSY"));
    EXPECT_TRUE(fs::exists(library.storeDir / "m1" / ".offload-transfer-DEEP")) << "only the folder's own entries";
    EXPECT_FALSE(fs::exists(library.storeDir / "m1/m1_mix.wav"));
    EXPECT_TRUE(library.db->cacheEntries().value().empty());
}

TEST_F(PlaybackTest, ResumeFinishesEachKindOfIntent)
{
    auto volume = add("D1", "Volume", false);
    // An upload whose move had finished; one interrupted before the upload; a download.
    moved("done", {ArtifactKind::mix}, volume);
    ASSERT_TRUE(library.db->beginAudioTransfers(library.db->offloadedAudioArtifacts("done").value(), std::string("D1")));
    auto halfway = library.addMeeting("half", 1000, {ArtifactKind::mix});
    ASSERT_TRUE(library.db->beginAudioTransfers(halfway, std::string("D1")));
    moved("back", {ArtifactKind::mic}, volume);
    ASSERT_TRUE(library.db->beginAudioTransfers(library.db->offloadedAudioArtifacts("back").value(), std::nullopt));
    auto unknown = library.addMeeting("lost", 1000, {ArtifactKind::mix});
    ASSERT_TRUE(library.db->beginAudioTransfers(unknown, std::string("GONE")));

    std::vector<std::string> seen;
    auto activity = [&](const std::string& slug, const std::optional<std::string>& name, bool started) {
        seen.push_back(slug + (name ? " to " + *name : " back") + (started ? " started" : " ended"));
    };
    const int uploads = volume->uploads.load();
    QCoro::waitFor(OffloadCacheSweeper::resumeTransfers(playback(), activity, {}));
    EXPECT_EQ(seen, (std::vector<std::string> {"half-slug to Volume D1 started", "half-slug to Volume D1 ended",
                                               "back-slug back started", "back-slug back ended"}));
    EXPECT_EQ(volume->uploads.load(), uploads + 1);
    EXPECT_FALSE(fs::exists(library.storeDir / "half/half_mix.wav"));
    EXPECT_TRUE(fs::exists(library.storeDir / "back/back_mic.wav"));
    const auto left = library.db->pendingAudioTransfers().value();
    ASSERT_EQ(left.size(), 1u) << "the intent naming a destination that is gone stays";
    EXPECT_EQ(left[0].meetingID, "lost");
}

TEST_F(PlaybackTest, AScanFindsVerifiedCopiesAndCountsTheRest)
{
    auto home = add("A", "Home", false);
    moved("m1", {ArtifactKind::mix}, home);
    moved("m2", {ArtifactKind::mic}, home);
    auto again = add("B", "Again", false);

    // Nothing there yet: no file belongs to B, so nothing counts.
    auto report = QCoro::waitFor(OffloadReconnection::scan(again, playback(), {}));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (OffloadReconnection::Report {0, 0, 0}));
    EXPECT_EQ(changes, 1) << "posted even when nothing was found";

    fs::copy_file(home->root() / "m1_mix.wav", again->root() / "m1_mix.wav");
    report = QCoro::waitFor(OffloadReconnection::scan(again, playback(), {}));
    EXPECT_EQ(*report, (OffloadReconnection::Report {1, 0, 0}));
    const auto mix = library.db->offloadedAudioArtifacts("m1").value().at(0);
    EXPECT_EQ(library.db->externalCopies(mix).value().size(), 2u);

    // On A: m1 gone from there is missing; m2 holds other bytes and fails.
    fs::remove(home->root() / "m1_mix.wav");
    auto bytes = readBytes(home->root() / "m2_mic.wav");
    bytes[200] ^= 1;
    writeBytes(home->root() / "m2_mic.wav", bytes);
    report = QCoro::waitFor(OffloadReconnection::scan(home, playback(), {}));
    EXPECT_EQ(*report, (OffloadReconnection::Report {0, 1, 1}));
    EXPECT_TRUE(library.leftovers().empty());

    // A destination disconnected while it is scanned ends the scan as cancelled.
    stored.erase("B");
    const auto cancelled = QCoro::waitFor(OffloadReconnection::scan(again, playback(), {}));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, DestinationError::Kind::cancelled);
}
