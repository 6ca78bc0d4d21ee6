// The engine against real servers on loopback: s3rver over TLS and OpenSSH's sshd. A meeting's
// two tracks are moved out and one fetched back byte for byte; a destination that fails between
// the two files leaves the second untouched here with its intent for the next launch.
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadPlayback.h"

#include <gtest/gtest.h>

#include "Meetings/Database/MeetingRecord.h"
#include "OffloadTestSupport.h"
#include "S3TestServer.h"
#include "SSHTestServer.h"

#include <QCoreApplication>

#include <algorithm>
#include <fstream>
#include <utility>

using namespace offloadtest;

namespace {

// Runs `before` once, just before the second upload reaches the real destination.
class BreaksBefore final : public StorageDestination {
public:
    BreaksBefore(DestinationPtr inner, std::function<void()> before)
        : m_inner(std::move(inner)), m_before(std::move(before))
    {
    }

    const std::string& id() const override { return m_inner->id(); }
    const std::string& displayName() const override { return m_inner->displayName(); }
    DestinationCapabilities capabilities() const override { return m_inner->capabilities(); }
    std::expected<void, DestinationError> upload(const fs::path& file, std::string_view key,
                                                 const CancellationToken& cancel) const override
    {
        if (++m_uploads == 2) m_before();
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
    ConnectionProbe testConnection() const override { return m_inner->testConnection(); }

private:
    DestinationPtr m_inner;
    std::function<void()> m_before;
    mutable std::atomic<int> m_uploads {0};
};

// Once the first block of a download is here, runs `then` (every connection lost, a cancel),
// after altering a byte of what arrived when `alter` says so, as if the copy kept here were damaged.
class AfterFirstBlock final : public StorageDestination {
public:
    AfterFirstBlock(DestinationPtr inner, std::function<void()> then, bool alter)
        : m_inner(std::move(inner)), m_then(std::move(then)), m_alter(alter)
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
        return m_inner->download(key, to, cancel);
    }
    std::expected<void, DestinationError> downloadStreaming(std::string_view key, const fs::path& to,
                                                            const ReceivedBytes& received,
                                                            const CancellationToken& cancel) const override
    {
        bool first = true;
        return m_inner->downloadStreaming(
            key, to,
            [&](std::span<const std::uint8_t> bytes, std::uint64_t offset) {
                const bool good = received(bytes, offset);
                if (std::exchange(first, false)) {
                    if (m_alter) {
                        std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
                        file.seekp(std::streamoff(bytes.size() / 2));
                        file.put(char(bytes[bytes.size() / 2] ^ 0x01));
                    }
                    m_then();
                }
                return good;
            },
            cancel);
    }
    std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const override
    {
        return m_inner->head(key);
    }
    ConnectionProbe testConnection() const override { return m_inner->testConnection(); }

private:
    DestinationPtr m_inner;
    std::function<void()> m_then;
    bool m_alter;
};

// A library, a queue and playback over one destination.
struct EngineOverServer {
    Library library;
    AudioTransferQueue queue;
    OffloadPlayback playback;
    DestinationPtr destination;

    explicit EngineOverServer(DestinationPtr served) : destination(std::move(served))
    {
        playback.destinations = [this](const std::string&) -> std::expected<DestinationPtr, DestinationError> {
            return destination;
        };
        playback.db = library.db;
        playback.storeDir = library.storeDir;
        playback.keyProvider = storetest::keyed(library.key);
        playback.queue = &queue;
    }

    MeetingAudioOffload::Outcome move(const std::string& meetingID)
    {
        MeetingAudioOffload::Request request {meetingID, library.db, library.storeDir, destination, at(5000), true,
                                              playback.keyProvider, {}, {}};
        return QCoro::waitFor(MeetingAudioOffload::offload(std::move(request), queue));
    }

    std::optional<ArtifactRow> row(const std::string& meetingID, ArtifactKind kind)
    {
        for (const ArtifactRow& artifact : library.db->artifacts(meetingID).value_or(std::vector<ArtifactRow> {})) {
            if (artifact.kind == kind) return artifact;
        }
        return std::nullopt;
    }

    std::size_t pendingIntents()
    {
        return library.db->pendingAudioTransfers().value_or(std::vector<AudioTransferIntent>(99)).size();
    }

    std::vector<std::uint8_t> remoteBytes(const std::string& key)
    {
        const fs::path back = library.folder / "remote-copy";
        EXPECT_TRUE(destination->download(key, back, {}));
        return readBytes(back);
    }

    // Moved out whole and fetched back byte for byte, as the database recorded it.
    void movesOutAndFetchesBack()
    {
        const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::mic}, 300'000);
        const auto mix = readBytes(library.localPath(files[0]));
        const auto mic = readBytes(library.localPath(files[1]));

        const auto outcome = move("m1");
        ASSERT_EQ(outcome, (MeetingAudioOffload::Outcome {2, 0, false, 0, false, std::nullopt}))
            << outcome.failureMessage.value_or("");
        for (const ArtifactRow& file : files) {
            EXPECT_FALSE(fs::exists(library.localPath(file)));
            EXPECT_EQ(row("m1", file.kind)->destinationID, destination->id());
        }
        EXPECT_EQ(pendingIntents(), 0u);
        EXPECT_EQ(remoteBytes(library.localPath(files[0]).filename().string()), mix);
        EXPECT_EQ(remoteBytes(library.localPath(files[1]).filename().string()), mic);

        MeetingRecord record;
        record.slug = "m1-slug";
        record.audioLocation =
            MeetingAudioLocation::offloaded(destination->id(), library.localPath(files[0]).filename().string());
        EXPECT_EQ(playback.resolve(record), ResolvedAudio(resolvedaudio::NeedsDownload {destination->displayName()}));

        const auto fetched = QCoro::waitFor(playback.downloadBack("m1-slug", {ArtifactKind::mix}));
        ASSERT_TRUE(fetched) << fetched.error().userMessage();
        EXPECT_EQ(readBytes(library.localPath(files[0])), mix);
        EXPECT_FALSE(fs::exists(library.localPath(files[1])));
        EXPECT_TRUE(playback.isCached(*row("m1", ArtifactKind::mix)));
        EXPECT_EQ(row("m1", ArtifactKind::mix)->destinationID, destination->id());
        EXPECT_EQ(playback.resolve(record),
                  ResolvedAudio(resolvedaudio::Playable {library.localPath(files[0]), library.storeDir}));
        EXPECT_EQ(pendingIntents(), 0u);
        EXPECT_EQ(library.leftovers(), std::vector<std::string> {});
    }

    // A copy at the destination with one byte changed is refused, with the vault key (a chunk
    // does not open) and without it (the digest is not the recorded one): nothing of it stays
    // here and its intent waits; the next launch fetches the right bytes once they are back.
    // `replace` puts the file's bytes at the destination under the key, in place of the object.
    void refusesAChangedCopy(const std::function<void(const std::string& key, const fs::path& file)>& replace)
    {
        const auto files = library.addMeeting("m3", 1000, {ArtifactKind::mix}, 300'000);
        const fs::path local = library.localPath(files[0]);
        const auto original = readBytes(local);
        ASSERT_EQ(move("m3").moved, 1);
        const std::string key = local.filename().string();
        const auto put = [&](std::vector<std::uint8_t> bytes, bool alter) {
            if (alter) bytes[bytes.size() / 2] ^= 0x01;
            writeBytes(library.folder / "aside", bytes);
            replace(key, library.folder / "aside");
        };
        put(original, true);
        for (const bool withKey : {true, false}) {
            SCOPED_TRACE(withKey ? "with the vault key" : "without it");
            playback.keyProvider = withKey ? storetest::keyed(library.key) : storetest::keyless();
            const auto fetched = QCoro::waitFor(playback.downloadBack("m3-slug", {ArtifactKind::mix}));
            ASSERT_FALSE(fetched);
            EXPECT_TRUE(fetched.error().isOffload(OffloadError::Kind::verificationFailed))
                << fetched.error().userMessage();
            EXPECT_FALSE(fs::exists(local));
            EXPECT_EQ(pendingIntents(), 1u);
            EXPECT_EQ(library.leftovers(), std::vector<std::string> {});
        }
        put(original, false);
        QCoro::waitFor(OffloadCacheSweeper::resumeTransfers(
            playback, [](const std::string&, const std::optional<std::string>&, bool) { }, {}));
        EXPECT_EQ(readBytes(local), original);
        EXPECT_EQ(pendingIntents(), 0u);
        EXPECT_EQ(library.leftovers(), std::vector<std::string> {});
    }

    // The destination breaks before the second file: the first is moved, the second is kept here
    // as it was, with no row naming the destination and its intent left for the next launch.
    // Answers the file kept here.
    ArtifactRow failsMidway(const std::function<void()>& breakIt)
    {
        const auto files = library.addMeeting("m2", 1000, {ArtifactKind::mix, ArtifactKind::mic}, 300'000);
        const std::vector<std::vector<std::uint8_t>> bytes {readBytes(library.localPath(files[0])),
                                                            readBytes(library.localPath(files[1]))};
        const DestinationPtr served = destination;
        destination = std::make_shared<BreaksBefore>(served, breakIt);
        const auto outcome = move("m2");
        destination = served;

        EXPECT_EQ(outcome.moved, 1);
        EXPECT_EQ(outcome.failed, 1);
        // Followed by what failed, where the destination could tell.
        EXPECT_TRUE(outcome.failureMessage.value_or("").starts_with(MeetingAudioOffload::fallbackFailure))
            << outcome.failureMessage.value_or("");
        const bool mixKept = !row("m2", ArtifactKind::mix)->destinationID;
        const std::size_t kept = mixKept ? 0 : 1;
        EXPECT_EQ(row("m2", files[1 - kept].kind)->destinationID, served->id());
        EXPECT_FALSE(fs::exists(library.localPath(files[1 - kept])));
        EXPECT_EQ(row("m2", files[kept].kind)->destinationID, std::nullopt);
        EXPECT_EQ(readBytes(library.localPath(files[kept])), bytes[kept]);
        EXPECT_EQ(pendingIntents(), 1u);
        EXPECT_EQ(library.leftovers(), std::vector<std::string> {});
        return files[kept];
    }
};

struct S3rverEngine : ::testing::Test {
    void SetUp() override
    {
        if (!fs::exists(TALLYHOLLOW_S3RVER_CLI)) GTEST_SKIP() << "@20minutes/s3rver is not installed (npm)";
        server.emplace(certificates, TALLYHOLLOW_S3RVER_RUN, TALLYHOLLOW_S3RVER_CLI, "recordings");
    }

    DestinationPtr destination()
    {
        return std::make_shared<S3Destination>(
            "S3", "Bucket",
            S3Config {"127.0.0.1:" + std::to_string(server->port()), "us-east-1", "recordings", "meetings/",
                      S3rverServer::accessKey},
            S3rverServer::secret, DestinationTransport {certificates.ca});
    }

    TestCertificates certificates;
    std::optional<S3rverServer> server;
};

TEST_F(S3rverEngine, MovesOutAndFetchesBack)
{
    EngineOverServer engine(destination());
    engine.movesOutAndFetchesBack();
}

TEST_F(S3rverEngine, ACopyWithAChangedByteIsRefused)
{
    EngineOverServer engine(destination());
    engine.refusesAChangedCopy([&](const std::string& key, const fs::path& file) {
        ASSERT_TRUE(engine.destination->deleteObject(key));
        ASSERT_TRUE(engine.destination->upload(file, key, {}));
    });
}

TEST_F(S3rverEngine, AServerGoneMidwayKeepsTheRestHere)
{
    EngineOverServer engine(destination());
    // The upload runs on a worker; the server's process belongs to this thread, which waits in an event loop.
    engine.failsMidway([this] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { server.reset(); }, Qt::BlockingQueuedConnection);
    });
}

struct SSHDEngine : ::testing::Test {
    static inline std::unique_ptr<SSHTestServer> server;
    static void SetUpTestSuite() { server = std::make_unique<SSHTestServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    DestinationPtr destination(const fs::path& folder)
    {
        fs::create_directories(folder);
        SFTPConfig config {"127.0.0.1",
                           server->port(),
                           currentUser(),
                           folder.string() + "/",
                           SFTPConfig::AuthMethod::privateKey,
                           server->userKey().file.string(),
                           server->hostKey().line};
        return std::make_shared<SFTPDestination>("SFTP", "Server", config, SSHTestServer::passphrase);
    }
};

TEST_F(SSHDEngine, MovesOutAndFetchesBack)
{
    EngineOverServer engine(destination(server->remote() / "out-and-back"));
    engine.movesOutAndFetchesBack();
}

TEST_F(SSHDEngine, AFolderGoneMidwayKeepsTheRestHereAndTheNextLaunchMovesIt)
{
    const fs::path folder = server->remote() / "midway";
    const fs::path aside = folder.string() + ".aside";
    EngineOverServer engine(destination(folder));
    // A plain file where the folder was: the server refuses to write there.
    const ArtifactRow kept = engine.failsMidway([&] {
        fs::rename(folder, aside);
        std::ofstream(folder) << "not a folder";
    });
    fs::remove(folder);
    fs::rename(aside, folder);

    QCoro::waitFor(OffloadCacheSweeper::resumeTransfers(
        engine.playback, [](const std::string&, const std::optional<std::string>&, bool) { }, {}));
    EXPECT_FALSE(fs::exists(engine.library.localPath(kept)));
    EXPECT_EQ(engine.row("m2", kept.kind)->destinationID, "SFTP");
    EXPECT_EQ(engine.pendingIntents(), 0u);
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::ranges::sort(found);
        return found;
    }();
    EXPECT_EQ(names, (std::vector<std::string> {"m2_mic.wav", "m2_mix.wav"}));
}

TEST_F(SSHDEngine, ACopyWithAChangedByteIsRefused)
{
    const fs::path folder = server->remote() / "changed";
    EngineOverServer engine(destination(folder));
    engine.refusesAChangedCopy([&](const std::string& key, const fs::path& file) {
        fs::copy_file(file, folder / key, fs::copy_options::overwrite_existing);
    });
}

// A meeting's files come back one behind another: each one's check and install run while the
// next downloads. A copy refused in its check is the failure reported, not the stop of the file
// after it; what was installed is exact, nothing temporary stays and every other file keeps its
// intent for the next launch.
TEST_F(SSHDEngine, AMeetingsFilesComeBackInTurnAndARefusedOneIsTheFailure)
{
    struct Case {
        const char* name;
        std::optional<std::size_t> damaged;  // in fetch order
    };
    const Case cases[] = {{"all intact", std::nullopt}, {"the first changed", 0}, {"the last changed", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = server->remote() / (std::string("in-turn-") + std::to_string(c.damaged.value_or(9)));
        EngineOverServer engine(destination(folder));
        engine.library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}, 300'000);
        const auto order = engine.library.db->artifacts("m1").value();
        std::vector<std::vector<std::uint8_t>> original;
        for (const ArtifactRow& file : order) original.push_back(readBytes(engine.library.localPath(file)));
        ASSERT_EQ(engine.move("m1").moved, 3);
        const auto fetchOrder = engine.library.db->offloadedAudioArtifacts("m1").value();
        ASSERT_EQ(fetchOrder.size(), 3u);
        if (c.damaged) {
            const fs::path local = engine.library.localPath(fetchOrder[*c.damaged]);
            const auto at = std::ranges::find(order, fetchOrder[*c.damaged].relPath, &ArtifactRow::relPath) - order.begin();
            auto bytes = original[std::size_t(at)];
            bytes[bytes.size() / 2] ^= 0x01;
            writeBytes(folder / local.filename(), bytes);
        }

        const auto fetched = QCoro::waitFor(
            engine.playback.downloadBack("m1-slug", {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic}));
        EXPECT_EQ(fetched.has_value(), !c.damaged);
        if (!fetched) {
            EXPECT_TRUE(fetched.error().isOffload(OffloadError::Kind::verificationFailed))
                << fetched.error().userMessage();
        }
        std::size_t installed = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const fs::path local = engine.library.localPath(order[i]);
            if (!fs::exists(local)) continue;
            ++installed;
            EXPECT_EQ(readBytes(local), original[i]) << local;
            EXPECT_TRUE(engine.playback.isCached(order[i]));
        }
        if (c.damaged) {
            EXPECT_FALSE(fs::exists(engine.library.localPath(fetchOrder[*c.damaged])));
        }
        // Files before the refused one were done; the one after it may have been stopped.
        EXPECT_GE(installed, c.damaged.value_or(3));
        EXPECT_EQ(engine.pendingIntents(), 3 - installed);
        EXPECT_EQ(engine.library.leftovers(), std::vector<std::string> {});
    }
}

// The connection drops after the first block; its replacement carries on from the bytes kept
// here, and those are checked as they are in the file, not as they were received. The file is
// larger than the megabyte of reads in flight, so the drop cuts the download short.
TEST_F(SSHDEngine, AFetchCarriedOnAfterADroppedConnectionChecksTheWholeCopy)
{
    for (const bool alter : {false, true}) {
        SCOPED_TRACE(alter ? "a kept byte altered" : "kept bytes intact");
        EngineOverServer engine(destination(server->remote() / (alter ? "carried-altered" : "carried")));
        const auto files = engine.library.addMeeting("m1", 1000, {ArtifactKind::mix}, 3'000'000);
        const fs::path local = engine.library.localPath(files[0]);
        const auto original = readBytes(local);
        ASSERT_EQ(engine.move("m1").moved, 1);

        const DestinationPtr served = engine.destination;
        engine.destination = std::make_shared<AfterFirstBlock>(served, [] { server->dropConnections(); }, alter);
        const auto fetched = QCoro::waitFor(engine.playback.downloadBack("m1-slug", {ArtifactKind::mix}));
        if (alter) {
            ASSERT_FALSE(fetched);
            EXPECT_TRUE(fetched.error().isOffload(OffloadError::Kind::verificationFailed))
                << fetched.error().userMessage();
            EXPECT_FALSE(fs::exists(local));
            EXPECT_EQ(engine.pendingIntents(), 1u);
        } else {
            ASSERT_TRUE(fetched) << fetched.error().userMessage();
            EXPECT_EQ(readBytes(local), original);
            EXPECT_EQ(engine.pendingIntents(), 0u);
        }
        EXPECT_EQ(engine.library.leftovers(), std::vector<std::string> {});
    }
}

// Cancelled with a megabyte of reads still in flight: no partial copy and no intent stay, and
// the next fetch, on a connection of its own, brings back the exact bytes.
TEST_F(SSHDEngine, ACancelledFetchLeavesNothingAndTheNextOneIsExact)
{
    EngineOverServer engine(destination(server->remote() / "cancelled"));
    const auto files = engine.library.addMeeting("m1", 1000, {ArtifactKind::mix}, 3'000'000);
    const fs::path local = engine.library.localPath(files[0]);
    const auto original = readBytes(local);
    ASSERT_EQ(engine.move("m1").moved, 1);

    const DestinationPtr served = engine.destination;
    CancellationToken cancel;
    engine.destination = std::make_shared<AfterFirstBlock>(served, [&cancel] { cancel.cancel(); }, false);
    const auto cancelled = QCoro::waitFor(engine.playback.downloadBack("m1-slug", {ArtifactKind::mix}, cancel));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, DestinationError::Kind::cancelled);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(engine.library.leftovers(), std::vector<std::string> {});
    EXPECT_EQ(engine.pendingIntents(), 0u);

    engine.destination = served;
    const auto fetched = QCoro::waitFor(engine.playback.downloadBack("m1-slug", {ArtifactKind::mix}));
    ASSERT_TRUE(fetched) << fetched.error().userMessage();
    EXPECT_TRUE(readBytes(local) == original);
    EXPECT_EQ(engine.library.leftovers(), std::vector<std::string> {});
}

}  // namespace
