#include "Meetings/Operations/MeetingPurge.h"

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"
#include "OperationsTestTime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const MeetingsDatabase::DatabaseKey key {9, 8, 7};
constexpr const char* childStep = "TALLYHOLLOW_PURGE_CHILD";

void touch(const fs::path& file)
{
    std::ofstream(file) << "data";
}

// A meeting with a transcript, its recording listed twice and a working copy, all on disk.
void addMeeting(MeetingsDatabase& db, const fs::path& outputDir, const std::string& slug, std::optional<std::string> opsKey)
{
    MeetingRow row;
    row.id = slug + "-id";
    row.slug = slug;
    row.title = "Meeting";
    row.opsKey = std::move(opsKey);
    fs::create_directories(outputDir / slug);
    std::vector<ArtifactRow> artifacts;
    for (const auto& [kind, name] : std::vector<std::pair<ArtifactKind, std::string>> {
             {ArtifactKind::transcript, "transcript.md"}, {ArtifactKind::mix, "mix.wav"}, {ArtifactKind::mix16k, "./mix.wav"},
             {ArtifactKind::mic16k, "mic16k.wav"}}) {
        ArtifactRow artifact;
        artifact.meetingID = row.id;
        artifact.kind = kind;
        artifact.relPath = slug + "/" + name;
        artifacts.push_back(artifact);
        touch(outputDir / slug / name);
    }
    ASSERT_TRUE(db.upsert(row, artifacts, {}, {}, {}, {}, std::nullopt));
}

std::vector<PendingDeletion> journal(OpsDatabase& ops)
{
    return ops.pendingDeletions().value();
}

class MeetingPurgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        outputDir = folder / "Meetings";
    }

    MeetingPurgeRequest request(const std::string& slug, MeetingFileRemover remove = MeetingPurge::removeFile)
    {
        return MeetingPurgeRequest {slug, db, ops, outputDir, {outputDir / slug / "mix.wav"}, std::move(remove), at(1000)};
    }

    bool meetingExists(const std::string& slug) { return db->meeting(MeetingsDatabase::MeetingKey::slug, slug).value().has_value(); }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
    std::shared_ptr<OpsDatabase> ops;
    fs::path outputDir;
};

TEST_F(MeetingPurgeTest, DeletesRowsAndEachFileOnceAndGivesAMissingKey)
{
    addMeeting(*db, outputDir, "m1", std::nullopt);
    fs::remove(outputDir / "m1" / "mic16k.wav");  // already gone: attempted, not failed
    const auto key = MeetingPurge::ensureOpsKey(*db, "m1").value();
    ASSERT_TRUE(key);
    EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(MeetingPurge::ensureOpsKey(*db, "m1").value(), key);  // stored, not made again
    EXPECT_EQ(MeetingPurge::ensureOpsKey(*db, "nope").value(), std::nullopt);

    const auto outcome = MeetingPurge::purge(request("m1"));
    EXPECT_EQ(outcome, (MeetingPurgeOutcome {.attempted = 3, .failed = 0}));
    EXPECT_FALSE(meetingExists("m1"));
    EXPECT_FALSE(fs::exists(outputDir / "m1" / "mix.wav"));
    EXPECT_FALSE(fs::exists(outputDir / "m1" / "transcript.md"));
    EXPECT_TRUE(journal(*ops).empty());

    EXPECT_EQ(MeetingPurge::purge(request("m1")), (MeetingPurgeOutcome {.meetingNotRemoved = true}));
}

TEST_F(MeetingPurgeTest, ALeasedFileStaysJournaledUntilAReplayAfterItsRelease)
{
    addMeeting(*db, outputDir, "m1", "0123456789abcdef0123456789abcdef");
    const fs::path mix = outputDir / "m1" / "mix.wav";
    auto lease = std::make_unique<AudioFileUse::Lease>(mix);
    const auto outcome = MeetingPurge::purge(request("m1"));
    EXPECT_EQ(outcome, (MeetingPurgeOutcome {.attempted = 3, .failed = 1}));
    EXPECT_FALSE(meetingExists("m1"));
    EXPECT_TRUE(fs::exists(mix));
    auto pending = journal(*ops);
    ASSERT_EQ(pending.size(), 1U);
    EXPECT_EQ(pending[0].path, mix.string());
    EXPECT_EQ(pending[0].attempts, 1);
    const auto lastError = ops->dbQueue().read([](Connection& connection) {
        return connection.scalar("SELECT last_error FROM deletion_journal");
    });
    ASSERT_TRUE(lastError && *lastError);
    EXPECT_EQ(std::get<std::string>(**lastError), "OffloadError");

    // Still leased: tried again, counted again; released: removed and settled.
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(2000), 600s), 0);
    EXPECT_EQ(journal(*ops).at(0).attempts, 2);
    lease.reset();
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(2000), 600s), 1);
    EXPECT_FALSE(fs::exists(mix));
    EXPECT_TRUE(journal(*ops).empty());
}

TEST_F(MeetingPurgeTest, AReplayLeavesALiveMeetingsFilesAndGivesUpAfterTheGrace)
{
    addMeeting(*db, outputDir, "m1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const std::vector<std::string> paths {(outputDir / "m1" / "mix.wav").string()};
    ASSERT_TRUE(ops->armDeletion("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", paths, at(1000)));
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(1600), 600s), 0);
    EXPECT_EQ(journal(*ops).size(), 1U);
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(1601), 600s), 1);
    EXPECT_TRUE(journal(*ops).empty());
    EXPECT_TRUE(fs::exists(outputDir / "m1" / "mix.wav"));
    EXPECT_TRUE(meetingExists("m1"));
}

TEST_F(MeetingPurgeTest, AFailedMeetingLookupIsRetriedLaterNeverAbandoned)
{
    const std::vector<std::string> paths {(outputDir / "gone.wav").string()};
    ASSERT_TRUE(ops->armDeletion("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", paths, at(0)));
    // A meetings database whose tables cannot be read: every lookup fails.
    auto broken = MeetingsDatabase::openInMemory().value();
    ASSERT_TRUE(broken->queue().write([](Connection& connection) { return connection.run("DROP TABLE meeting"); }));
    EXPECT_EQ(MeetingPurge::replayJournal(*broken, *ops, outputDir, MeetingPurge::removeFile, at(100'000), 600s), 0);
    EXPECT_EQ(journal(*ops).size(), 1U);
    // Once the lookup works and says the meeting is gone, the entry settles.
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(100'000), 600s), 1);
}

// The child half of the crash tests: runs only when the parent started it.
TEST(MeetingPurgeChild, DiesMidDeletion)
{
    const char* step = std::getenv(childStep);
    if (!step) {
        GTEST_SKIP() << "started by MeetingPurgeCrash only";
    }
    const fs::path root = std::getenv("TALLYHOLLOW_PURGE_ROOT");
    auto db = MeetingsDatabase::open(root / "meetings.sqlite", &key).value();
    auto ops = OpsDatabase::open(root / "ops.sqlite").value();
    if (std::string_view(step) == "after-arming") {
        const auto opsKey = MeetingPurge::ensureOpsKey(*db, "m1").value().value();
        const std::vector<std::string> paths {(root / "Meetings" / "m1" / "mix.wav").string()};
        std::ignore = ops->armDeletion(opsKey, paths, at(1000));
        ::raise(SIGKILL);
    }
    // Dies at the first file, after the rows are gone.
    MeetingPurge::purge(MeetingPurgeRequest {"m1", db, ops, root / "Meetings", {}, [](const fs::path&) -> std::expected<void, std::error_code> {
                                                 ::raise(SIGKILL);
                                                 return {};
                                             },
                                             at(1000)});
}

class MeetingPurgeCrash : public MeetingPurgeTest {
protected:
    // Runs the child half in a fresh process; true when SIGKILL ended it.
    bool runChild(const char* step)
    {
        db.reset();
        ops.reset();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(childStep, step, 1);
            ::setenv("TALLYHOLLOW_PURGE_ROOT", folder.path().c_str(), 1);
            const std::string self = fs::read_symlink("/proc/self/exe").string();
            ::execl(self.c_str(), self.c_str(), "--gtest_filter=MeetingPurgeChild.DiesMidDeletion", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

TEST_F(MeetingPurgeCrash, KilledAfterArmingTheMeetingStaysAndTheJournalIsDroppedAfterTheGrace)
{
    addMeeting(*db, outputDir, "m1", std::nullopt);
    ASSERT_TRUE(runChild("after-arming"));
    ASSERT_EQ(journal(*ops).size(), 1U);
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(1500), 600s), 0);
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(1601), 600s), 1);
    EXPECT_TRUE(meetingExists("m1"));
    EXPECT_TRUE(fs::exists(outputDir / "m1" / "mix.wav"));
    EXPECT_TRUE(journal(*ops).empty());
}

TEST_F(MeetingPurgeCrash, KilledAfterTheRowsTheReplayRemovesTheFiles)
{
    addMeeting(*db, outputDir, "m1", std::nullopt);
    ASSERT_TRUE(runChild("after-rows"));
    EXPECT_FALSE(meetingExists("m1"));
    EXPECT_EQ(journal(*ops).size(), 3U);
    EXPECT_TRUE(fs::exists(outputDir / "m1" / "mix.wav"));
    EXPECT_EQ(MeetingPurge::replayJournal(*db, *ops, outputDir, MeetingPurge::removeFile, at(1001), 600s), 3);
    EXPECT_TRUE(journal(*ops).empty());
    EXPECT_FALSE(fs::exists(outputDir / "m1" / "mix.wav"));
    EXPECT_FALSE(fs::exists(outputDir / "m1" / "transcript.md"));
}

}  // namespace
