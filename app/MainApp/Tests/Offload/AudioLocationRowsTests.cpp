#include "Offload/AudioMoveRecords.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Purge/MeetingRowsPurge.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using Table = std::vector<std::vector<std::string>>;

jsonenc::Timestamp at(std::int64_t seconds)
{
    return jsonenc::Timestamp {std::chrono::seconds(seconds)};
}

ArtifactRow file(const std::string& meetingID, ArtifactKind kind, const std::string& relPath)
{
    ArtifactRow artifact;
    artifact.meetingID = meetingID;
    artifact.kind = kind;
    artifact.relPath = relPath;
    return artifact;
}

struct MeetingFixture {
    std::string id;
    std::int64_t startedAt = 0;
    bool completed = true;
    std::optional<std::string> transcript = "[00:01] A: hi";
    std::vector<ArtifactRow> files {};
};

void addMeeting(MeetingsDatabase& db, const MeetingFixture& meeting)
{
    MeetingRow row;
    row.id = meeting.id;
    row.slug = meeting.id + "-slug";
    row.title = meeting.id;
    row.startedAt = at(meeting.startedAt);
    if (meeting.completed) {
        row.completedAt = at(meeting.startedAt + 60);
    }
    row.transcriptMD = meeting.transcript;
    ASSERT_TRUE(db.upsert(row, meeting.files, {}, {}, {}, {}, std::nullopt));
}

// The rows of a statement as text, so expectations read as tables.
Table rows(MeetingsDatabase& db, const std::string& sql)
{
    return db.queue()
        .read([&](Connection& connection) -> std::expected<Table, DatabaseError> {
            Table table;
            auto statement = connection.prepare(sql);
            if (!statement) {
                return std::unexpected(statement.error());
            }
            while (true) {
                const auto more = statement->step();
                if (!more) {
                    return std::unexpected(more.error());
                }
                if (!*more) {
                    return table;
                }
                std::vector<std::string> line;
                for (int i = 0; i < statement->columnCount(); ++i) {
                    const SqlValue value = statement->row().valueAt(i);
                    if (const auto* text = std::get_if<std::string>(&value)) {
                        line.push_back(*text);
                    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
                        line.push_back(std::to_string(*number));
                    } else {
                        line.push_back("NULL");
                    }
                }
                table.push_back(std::move(line));
            }
        })
        .value();
}

std::vector<std::string> slugsOf(const std::vector<MeetingRow>& meetings)
{
    std::vector<std::string> slugs;
    for (const auto& meeting : meetings) {
        slugs.push_back(meeting.id);
    }
    return slugs;
}

const MeetingsDatabase::DatabaseKey key {4, 2};

class AudioLocationRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        addMeeting(*db, {"m1", 1000, true, "t", {mix, mic, file("m1", ArtifactKind::transcript, "m1/t.md")}});
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
    ArtifactRow mix = file("m1", ArtifactKind::mix, "m1/mix.wav");
    ArtifactRow mic = file("m1", ArtifactKind::mic, "m1/mic.wav");
};

TEST_F(AudioLocationRowsTest, InstallingAFetchedCopyRenamesAndRecordsInOneWrite)
{
    const fs::path recordings = folder / "Meetings";
    fs::create_directories(recordings / "m1");
    const fs::path fetched = folder / "fetched.partial";
    std::ofstream(fetched) << "audio";

    ASSERT_TRUE(AudioMoveRecords::installAudioCache(*db, mix, at(5000), fetched, recordings / mix.relPath));
    EXPECT_FALSE(fs::exists(fetched));
    EXPECT_TRUE(fs::exists(recordings / mix.relPath));
    EXPECT_EQ(db->cacheEntries().value(), (std::vector<AudioCacheEntry> {{"m1", "mix", "m1/mix.wav", at(5000)}}));

    // The file's row is gone: missingFile, the fetched copy stays where it was, no entry.
    std::ofstream(fetched) << "audio";
    const auto gone = AudioMoveRecords::installAudioCache(*db, file("m1", ArtifactKind::app, "m1/app.wav"), at(6000),
                                                          fetched, recordings / "m1/app.wav");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, AudioMoveRecordError::Kind::offload);
    EXPECT_EQ(gone.error().userMessage(), "The recording was not found in the destination.");
    EXPECT_TRUE(fs::exists(fetched));

    // The rename fails inside the write (a folder stands at the target): nothing is recorded.
    fs::create_directories(recordings / "m1/mic.wav/occupied");
    const auto failed = AudioMoveRecords::installAudioCache(*db, mic, at(7000), fetched, recordings / mic.relPath);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, AudioMoveRecordError::Kind::fileSystem);
    EXPECT_EQ(db->cacheEntries().value().size(), 1u);
}

// Every outcome but `installed` leaves the rows as they were: no identity, no cache entry, the
// "download" intent still there (an "upload" one is never touched), the install step not run.
TEST_F(AudioLocationRowsTest, AFetchedCopyIsCheckedInstalledAndItsIntentEndedInOneWrite)
{
    using Kind = FetchedAudioInstall::Kind;
    const AudioIdentity recorded {"m1", "mix", "m1/mix.wav", std::string(64, 'a'), 100};
    AudioIdentity other = recorded;
    other.sha256 = std::string(64, 'b');
    struct Case {
        const char* name;
        ArtifactRow artifact;
        std::optional<AudioIdentity> stored;
        AudioIdentity fetched;
        bool mayStoreIdentity;
        bool installFails;
        Kind expected;
    };
    const Case cases[] = {
        {"no file at that path", file("m1", ArtifactKind::mix, "m1/gone.wav"), {}, recorded, true, false, Kind::gone},
        {"a file of another kind there", file("m1", ArtifactKind::app, "m1/mix.wav"), {}, recorded, true, false,
         Kind::missingArtifact},
        {"other bytes than recorded", mix, recorded, other, true, false, Kind::otherBytes},
        {"none recorded, none may be", mix, {}, recorded, false, false, Kind::otherBytes},
        {"the install step fails", mix, {}, recorded, true, true, Kind::installFailed},
        {"as recorded", mix, recorded, recorded, false, false, Kind::installed},
        {"none recorded, stored now", mix, {}, recorded, true, false, Kind::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db->queue().write([](Connection& connection) -> std::expected<void, DatabaseError> {
            for (const char* sql : {"DELETE FROM audio_identity", "DELETE FROM audio_cache", "DELETE FROM audio_transfer"}) {
                if (auto done = connection.run(sql); !done) return std::unexpected(done.error());
            }
            return {};
        }));
        if (c.stored) {
            ASSERT_TRUE(db->saveAudioIdentity(*c.stored));
        }
        const ArtifactRow intents[] = {mix, mic};
        ASSERT_TRUE(db->beginAudioTransfers(intents, std::nullopt));
        ASSERT_TRUE(db->beginAudioTransfers(std::span(intents, 1), std::string("D1")));

        int installs = 0;
        const auto outcome = db->installFetchedAudio(c.artifact, c.fetched, c.mayStoreIdentity, at(9000), [&] {
            ++installs;
            return c.installFails ? std::make_error_code(std::errc::not_a_directory) : std::error_code();
        });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.expected);
        const bool installed = c.expected == Kind::installed;
        EXPECT_EQ(installs, installed || c.installFails ? 1 : 0);
        EXPECT_EQ(db->audioIdentity(mix).value(), installed ? std::optional(recorded) : c.stored);
        EXPECT_EQ(db->cacheEntries().value().size(), installed ? 1u : 0u);
        EXPECT_EQ(rows(*db, "SELECT kind, direction FROM audio_transfer ORDER BY kind, direction"),
                  installed ? (Table {{"mic", "download"}, {"mix", "upload"}})
                            : (Table {{"mic", "download"}, {"mix", "download"}, {"mix", "upload"}}));
    }
}

TEST_F(AudioLocationRowsTest, InstallingAcrossFileSystemsIsRefusedBeforeTheWrite)
{
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev
        || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system";
    }
    const fs::path fetched = fs::path("/dev/shm") / (folder.path().filename().string() + ".partial");
    std::ofstream(fetched) << "audio";
    fs::create_directories(folder / "Meetings/m1");

    const auto refused = AudioMoveRecords::installAudioCache(*db, mix, at(5000), fetched, folder / "Meetings" / mix.relPath);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fileSystem, std::error_code(EXDEV, std::generic_category()));
    EXPECT_TRUE(fs::exists(fetched));
    EXPECT_TRUE(db->cacheEntries().value().empty());
    fs::remove(fetched);
}

TEST_F(AudioLocationRowsTest, FinishingAMoveTwiceKeepsOneRowOfEachWithTheLastValues)
{
    ASSERT_TRUE(AudioMoveRecords::finishAudioMove(*db, mix, "D1", "key-1", at(2000)));
    ASSERT_TRUE(AudioMoveRecords::finishAudioMove(*db, mix, "D1", "key-2", at(3000)));
    EXPECT_EQ(db->externalCopies(mix).value(), (std::vector<AudioExternalCopy> {{"m1", "mix", "m1/mix.wav", "D1", "key-2"}}));
    EXPECT_EQ(db->cacheEntries().value(), (std::vector<AudioCacheEntry> {{"m1", "mix", "m1/mix.wav", at(3000)}}));
    EXPECT_EQ(rows(*db, "SELECT destination_id, remote_key, offloaded_at FROM artifact WHERE kind = 'mix'"),
              (Table {{"D1", "key-2", "1970-01-01 00:50:00.000"}}));

    const auto gone = AudioMoveRecords::finishAudioMove(*db, file("m1", ArtifactKind::app, "m1/app.wav"), "D1", "k", at(1));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().offload, OffloadError {OffloadError::Kind::missingFile});
    EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM audio_external_copy"), (Table {{"1"}}));
}

TEST_F(AudioLocationRowsTest, CopiesListByDestinationAndCountMeetingsOnce)
{
    ASSERT_TRUE(db->confirmExternalCopy(mix, "D2", "b"));
    ASSERT_TRUE(db->confirmExternalCopy(mix, "D1", "a"));
    ASSERT_TRUE(db->confirmExternalCopy(mic, "D1", "c"));
    const auto copies = db->externalCopies(mix).value();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].destinationID, "D1");
    EXPECT_EQ(copies[1].destinationID, "D2");
    EXPECT_EQ(db->destinationMeetingCount("D1").value(), 1);
    EXPECT_EQ(db->destinationMeetingCount("D9").value(), 0);

    // A destination row's removal leaves the copies that name it.
    ASSERT_TRUE(db->upsertOffloadDestination({"D1", "s3", "Bucket", "{}", at(1), at(1)}));
    ASSERT_TRUE(db->deleteOffloadDestination("D1"));
    ASSERT_TRUE(db->deleteOffloadDestination("D1"));  // already gone: no error
    EXPECT_EQ(db->destinationMeetingCount("D1").value(), 1);

    // The identity is saved over, never doubled.
    ASSERT_TRUE(db->saveAudioIdentity({"m1", "mix", "m1/mix.wav", std::string(64, 'a'), 10}));
    ASSERT_TRUE(db->saveAudioIdentity({"m1", "mix", "m1/mix.wav", std::string(64, 'b'), 11}));
    EXPECT_EQ(db->audioIdentity(mix).value(), (AudioIdentity {"m1", "mix", "m1/mix.wav", std::string(64, 'b'), 11}));
    EXPECT_EQ(db->audioIdentity(mic).value(), std::nullopt);
}

TEST_F(AudioLocationRowsTest, CacheEntriesAreSavedOverAndMissingOnesAreNoError)
{
    ASSERT_TRUE(db->registerAudioCache(mix, at(100)));
    ASSERT_TRUE(db->registerAudioCache(mix, at(200)));
    ASSERT_TRUE(db->registerAudioCache(mic, at(300)));
    ASSERT_TRUE(db->touchAudioCache("m1/mic.wav", at(400)));
    ASSERT_TRUE(db->touchAudioCache("nowhere.wav", at(400)));
    ASSERT_TRUE(db->forgetAudioCache({"m1", "mix", "m1/mix.wav", at(0)}));
    ASSERT_TRUE(db->forgetAudioCache({"m1", "mix", "m1/mix.wav", at(0)}));
    EXPECT_EQ(db->cacheEntries().value(), (std::vector<AudioCacheEntry> {{"m1", "mic", "m1/mic.wav", at(400)}}));
}

TEST_F(AudioLocationRowsTest, TransferIntentsKeepOnePerDirectionAndPruneWithTheirFile)
{
    const ArtifactRow app = file("m1", ArtifactKind::app, "m1/app.wav");
    ASSERT_TRUE(db->upsertArtifact("m1", ArtifactKind::app, "m1/app.wav", std::nullopt));
    const std::vector<ArtifactRow> both {mix, app};
    ASSERT_TRUE(db->beginAudioTransfers(both, std::string("D1")));
    ASSERT_TRUE(db->beginAudioTransfers(std::span(&mix, 1), std::string("D2")));
    ASSERT_TRUE(db->beginAudioTransfers(std::span(&mix, 1), std::nullopt));
    ASSERT_TRUE(db->beginAudioTransfers({}, std::string("D3")));
    ASSERT_TRUE(db->beginWorkingAudioCleanup(mic));
    ASSERT_TRUE(db->finishAudioTransfer(mic, true));  // none: no error
    EXPECT_EQ(rows(*db, "SELECT kind, direction, IFNULL(destination_id, 'NULL') FROM audio_transfer ORDER BY kind, direction"),
              (Table {{"app", "upload", "D1"}, {"mic", "cleanup", "NULL"}, {"mix", "download", "NULL"}, {"mix", "upload", "D2"}}));

    ASSERT_TRUE(db->finishAudioTransfer(mix, false));
    ASSERT_TRUE(db->deleteArtifact("m1", ArtifactKind::app, "m1/app.wav"));
    ASSERT_TRUE(db->deleteArtifact("m1", ArtifactKind::mic, "m1/mic.wav"));
    EXPECT_EQ(db->pendingAudioTransfers().value(),
              (std::vector<AudioTransferIntent> {{"m1", "mix", "m1/mix.wav", "upload", std::string("D2")}}));
    // The clean-up's own intent outlives its file row until the clean-up settles it.
    EXPECT_EQ(rows(*db, "SELECT kind, direction FROM audio_transfer ORDER BY kind"),
              (Table {{"mic", "cleanup"}, {"mix", "upload"}}));
}

TEST_F(AudioLocationRowsTest, DeletingTheMeetingTakesEveryAudioRowWithIt)
{
    ASSERT_TRUE(db->saveAudioIdentity({"m1", "mix", "m1/mix.wav", std::string(64, 'a'), 10}));
    ASSERT_TRUE(db->confirmExternalCopy(mix, "D1", "a"));
    ASSERT_TRUE(db->registerAudioCache(mix, at(100)));
    ASSERT_TRUE(db->beginAudioTransfers(std::span(&mix, 1), std::nullopt));
    ASSERT_TRUE(db->beginWorkingAudioCleanup(mic));
    ASSERT_TRUE(meetingrows::purgeMeeting(*db, "m1-slug", at(200)).value());
    EXPECT_EQ(rows(*db, "SELECT (SELECT COUNT(*) FROM audio_identity) + (SELECT COUNT(*) FROM audio_external_copy) + "
                        "(SELECT COUNT(*) FROM audio_cache) + (SELECT COUNT(*) FROM audio_transfer)"),
              (Table {{"0"}}));
}

TEST_F(AudioLocationRowsTest, DestinationsListOldestFirstAndAreReplacedWhole)
{
    const OffloadDestinationRow later {"B", "sftp", "Server", R"({"host":"h"})", at(20), at(20)};
    const OffloadDestinationRow earlier {"A", "external", "Disk", "{}", at(10), at(10)};
    ASSERT_TRUE(db->upsertOffloadDestination(later));
    ASSERT_TRUE(db->upsertOffloadDestination(earlier));
    const OffloadDestinationRow edited {"B", "sftp", "Renamed", "{}", at(5), at(30)};
    ASSERT_TRUE(db->upsertOffloadDestination(edited));
    EXPECT_EQ(db->offloadDestinations().value(), (std::vector<OffloadDestinationRow> {edited, earlier}));
    EXPECT_EQ(db->offloadDestination("B").value(), edited);
    EXPECT_EQ(db->offloadDestination("Z").value(), std::nullopt);
}

TEST(AudioOffloadCandidates, OnlyFinishedTranscribedMeetingsWithALocalRecordingQualify)
{
    auto db = MeetingsDatabase::openInMemory().value();
    const auto audio = [](const std::string& id, ArtifactKind kind) { return file(id, kind, id + "/" + std::string(toString(kind))); };
    addMeeting(*db, {"old", 100, true, "t", {audio("old", ArtifactKind::mix)}});
    addMeeting(*db, {"cut", 200, true, "t", {audio("cut", ArtifactKind::app), audio("cut", ArtifactKind::app16k)}});
    addMeeting(*db, {"new", 300, true, "t", {audio("new", ArtifactKind::mic), audio("new", ArtifactKind::sidecar)}});
    addMeeting(*db, {"working", 50, true, "t",
                     {audio("working", ArtifactKind::appRaw), audio("working", ArtifactKind::mix16k), audio("working", ArtifactKind::aux)}});
    addMeeting(*db, {"unfinished", 60, false, "t", {audio("unfinished", ArtifactKind::mix)}});
    addMeeting(*db, {"untranscribed", 70, true, "", {audio("untranscribed", ArtifactKind::mix)}});
    addMeeting(*db, {"notext", 80, true, std::nullopt, {audio("notext", ArtifactKind::mix)}});
    auto moved = audio("away", ArtifactKind::mix);
    addMeeting(*db, {"away", 90, true, "t", {moved}});
    ASSERT_TRUE(db->finishAudioMove(moved, "D1", "k", at(1)).value());
    ASSERT_TRUE(db->queue().write([](Connection& c) -> std::expected<int, DatabaseError> {
        if (auto made = c.run("INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at) VALUES "
                              "('W', 'Team', 'blue', 1, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')");
            !made) {
            return made;
        }
        return c.run("UPDATE meeting SET workspace_id = 'W' WHERE id = 'new'");
    }));

    EXPECT_EQ(slugsOf(db->meetingsWithLocalAudioNewestFirst().value()), (std::vector<std::string> {"new", "cut", "old"}));
    EXPECT_EQ(slugsOf(db->meetingsEligibleForAudioOffload(at(200)).value()), (std::vector<std::string> {"old"}));
    EXPECT_EQ(slugsOf(db->meetingsEligibleForAudioOffload(at(200) + std::chrono::milliseconds(1)).value()),
              (std::vector<std::string> {"cut", "old"}));

    // Every audio kind on this computer, never the transcript or sidecar; moved files apart.
    std::vector<std::string> local;
    const auto cut = db->localAudioArtifacts("cut");
    for (const auto& row : cut.value()) {
        local.emplace_back(toString(row.kind));
    }
    std::sort(local.begin(), local.end());
    EXPECT_EQ(local, (std::vector<std::string> {"app", "app16k"}));
    EXPECT_EQ(db->localAudioArtifacts("new").value().size(), 1u);
    EXPECT_TRUE(db->localAudioArtifacts("away").value().empty());
    EXPECT_EQ(db->offloadedAudioArtifacts("away").value().size(), 1u);
    EXPECT_EQ(db->externalAudioArtifacts().value().size(), 1u);
}

}  // namespace
