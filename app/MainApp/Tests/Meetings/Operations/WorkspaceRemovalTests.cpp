#include "Meetings/Operations/WorkspaceRemoval.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Ops/OpsDatabase.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "SqlRows.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

using sqlrows::Table;
using Refusal = WorkspaceRemovalRefusal;

TEST(WorkspaceRemovalRefusal, MessagesCountAndSayWhatChanged)
{
    struct Case {
        Refusal refusal;
        std::string text;
    };
    const Case cases[] = {
        {{Refusal::Kind::personalWorkspace}, "Personal can't be deleted."},
        {{Refusal::Kind::busy, 1}, "1 recording from this workspace is still processing. Try again when the queue is empty."},
        {{Refusal::Kind::busy, 3}, "3 recordings from this workspace are still processing. Try again when the queue is empty."},
        {{Refusal::Kind::filesPending, 1}, "Workspace deleted. 1 file couldn't be removed yet. Tallyhollow will retry."},
        {{Refusal::Kind::filesPending, 2}, "Workspace deleted. 2 files couldn't be removed yet. Tallyhollow will retry."},
        {{Refusal::Kind::failed}, "Couldn't delete the workspace. Nothing was changed."},
        {{Refusal::Kind::failed, 0, Refusal::Partial::contentMoved},
         "Couldn't delete the workspace. Its content was moved to Personal."},
        {{Refusal::Kind::failed, 0, Refusal::Partial::someMeetingsDeleted},
         "Couldn't delete the workspace. Some of its meetings were deleted; the rest are still there."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.refusal.message(), c.text);
    }
}

const MeetingsDatabase::DatabaseKey removalKey {3, 1, 4};

// Workspace T ("Team") with meetings a, b, c (newest first), each with a file on disk, and
// dictionary terms; Personal with meeting p and a term.
class WorkspaceRemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &removalKey).value();
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        exec("INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at) VALUES "
             "('T', 'Team', 'blue', 1, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')");
        std::int64_t started = 3000;
        for (const auto& [slug, workspace] : std::vector<std::pair<std::string, std::string>> {
                 {"a", "T"}, {"b", "T"}, {"c", "T"}, {"p", "personal"}}) {
            MeetingRow row;
            row.id = slug + "-id";
            row.slug = slug;
            row.title = slug;
            row.workspaceID = workspace;
            row.startedAt = jsonenc::Timestamp {std::chrono::seconds(started -= 100)};
            ArtifactRow file;
            file.meetingID = row.id;
            file.kind = ArtifactKind::mix;
            file.relPath = slug + "/mix.wav";
            fs::create_directories(outputDir / slug);
            std::ofstream(outputDir / file.relPath) << "audio";
            ASSERT_TRUE(db->upsert(row, {file}, {}, {}, {}, {}, std::nullopt));
        }
        const auto now = jsonenc::Timestamp {std::chrono::seconds(10)};
        ASSERT_TRUE(db->createOrMergeTerminologyEntry("Kubernetes", {"kuber netes", "cube"}, WorkspaceID::personal(), true, now));
        ASSERT_TRUE(db->createOrMergeTerminologyEntry("Kubernetes", {"kuber netes", "k8s"}, WorkspaceID {"T"}, true, now));
        ASSERT_TRUE(db->createOrMergeTerminologyEntry("Cube", {"cube"}, WorkspaceID {"T"}, true, now));
        bus.observe(AppNotificationName::meetingsDidChange, &bus, [this](const NotificationUserInfo&) { ++changes; });
    }

    void exec(const std::string& sql) { sqlrows::exec(*db, sql); }
    Table rows(const std::string& sql) { return sqlrows::rows(*db, sql); }

    WorkspaceRemovalService service(std::map<WorkspaceID, std::int64_t> jobs = {},
                                    MeetingFileRemover remove = MeetingPurge::removeFile)
    {
        return WorkspaceRemovalService(
            db, [this] { return outputDir; },
            [this, jobs] {
                ++jobQueries;
                return jobs;
            },
            std::move(remove), ops, &bus);
    }

    std::optional<Refusal> removeWith(WorkspaceRemovalService& removal, const std::string& id, WorkspaceRemovalMode mode)
    {
        return QCoro::waitFor(removal.remove(WorkspaceID {id}, mode));
    }

    TemporaryFolder folder;
    fs::path outputDir = folder / "Meetings";
    std::shared_ptr<MeetingsDatabase> db;
    std::shared_ptr<OpsDatabase> ops;
    NotificationBus bus;
    int changes = 0;
    int jobQueries = 0;
};

TEST_F(WorkspaceRemovalTest, PersonalAndBusyWorkspacesAreRefusedUntouched)
{
    auto refusing = service({{WorkspaceID {"T"}, 1}, {WorkspaceID {"other"}, 5}});
    const WorkspaceRemovalMode modes[] = {WorkspaceRemovalMode::moveToPersonal, WorkspaceRemovalMode::deleteEverything};
    for (const auto mode : modes) {
        EXPECT_EQ(removeWith(refusing, "personal", mode), Refusal {Refusal::Kind::personalWorkspace});
    }
    EXPECT_EQ(jobQueries, 0);  // Personal is refused before the queue is asked
    for (const auto mode : modes) {
        EXPECT_EQ(removeWith(refusing, "T", mode), (Refusal {Refusal::Kind::busy, 1}));
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM meeting WHERE workspace_id = 'T'"), (Table {{"3"}}));
    EXPECT_EQ(changes, 0);

    auto othersBusy = service({{WorkspaceID {"other"}, 5}});
    EXPECT_EQ(removeWith(othersBusy, "T", WorkspaceRemovalMode::moveToPersonal), std::nullopt);
}

TEST_F(WorkspaceRemovalTest, MovingToPersonalMovesContentKeepsTheDestinationsSpellingsAndDeletesTheWorkspace)
{
    auto removal = service();
    EXPECT_EQ(removeWith(removal, "T", WorkspaceRemovalMode::moveToPersonal), std::nullopt);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rows("SELECT id FROM workspace"), (Table {{"personal"}}));
    EXPECT_EQ(rows("SELECT slug, workspace_id FROM meeting ORDER BY slug"),
              (Table {{"a", "personal"}, {"b", "personal"}, {"c", "personal"}, {"p", "personal"}}));
    // "Cube" lost its only spelling to Personal's term and went; the moved Kubernetes stays a
    // term of its own with the spelling nobody else had.
    EXPECT_EQ(rows("SELECT e.canonical_text, v.text, v.workspace_id FROM terminology_entry e "
                   "JOIN terminology_variant v ON v.entry_id = e.id ORDER BY v.text"),
              (Table {{"Kubernetes", "cube", "personal"}, {"Kubernetes", "k8s", "personal"},
                      {"Kubernetes", "kuber netes", "personal"}}));
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT v.entry_id) FROM terminology_entry e "
                   "LEFT JOIN terminology_variant v ON v.entry_id = e.id"),
              (Table {{"3", "2"}}));
    EXPECT_TRUE(fs::exists(outputDir / "a/mix.wav"));
}

TEST_F(WorkspaceRemovalTest, SavedVoicesMoveWithTheirPersonsAndTakenNamesGetTheSource)
{
    exec("INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES "
         "('x', 'T', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000'), "
         "('y', 'personal', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000'), "
         "('z', 'T', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000');"
         "INSERT INTO speaker_profile (workspace_id, name, person_id) VALUES ('T', 'Guest', 'x'), "
         "('personal', 'Guest', 'y'), ('T', 'Host', 'z');"
         "INSERT INTO speaker_recent_sample VALUES ('T', 'Guest', 0, X'0000803F')");
    auto removal = service();
    EXPECT_FALSE(removeWith(removal, "T", WorkspaceRemovalMode::moveToPersonal));
    EXPECT_EQ(rows("SELECT s.workspace_id, s.name, s.person_id, p.workspace_id, p.deleted_at FROM speaker_profile s "
                   "JOIN person p ON p.id = s.person_id ORDER BY s.name"),
              (Table {{"personal", "Guest", "y", "personal", "NULL"},
                      {"personal", "Guest (Team)", "x", "personal", "NULL"},
                      {"personal", "Host", "z", "personal", "NULL"}}));
    EXPECT_EQ(rows("SELECT workspace_id, name, idx FROM speaker_recent_sample"),
              (Table {{"personal", "Guest (Team)", "0"}}));
}

TEST_F(WorkspaceRemovalTest, DeletingEverythingCountsFilesLeftForTheJournal)
{
    auto removal = service({}, [](const fs::path& file) -> std::expected<void, std::error_code> {
        if (file.parent_path().filename() != "b") {
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        }
        return MeetingPurge::removeFile(file);
    });
    const auto pending = removeWith(removal, "T", WorkspaceRemovalMode::deleteEverything);
    EXPECT_EQ(pending, (Refusal {Refusal::Kind::filesPending, 2}));
    EXPECT_EQ(changes, 0);  // a partial result posts nothing
    EXPECT_EQ(rows("SELECT id FROM workspace"), (Table {{"personal"}}));
    EXPECT_EQ(rows("SELECT slug FROM meeting"), (Table {{"p"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM terminology_entry WHERE workspace_id = 'T'"), (Table {{"0"}}));
    EXPECT_EQ(ops->pendingDeletions().value().size(), 2u);
    EXPECT_FALSE(fs::exists(outputDir / "b/mix.wav"));
    EXPECT_TRUE(fs::exists(outputDir / "a/mix.wav"));
}

TEST_F(WorkspaceRemovalTest, AMeetingThatCannotBeDeletedStopsTheRemovalAfterTheEarlierOnes)
{
    exec("CREATE TRIGGER hold_c BEFORE DELETE ON meeting WHEN old.slug = 'c' BEGIN SELECT RAISE(ABORT, 'held'); END");
    auto removal = service();
    const auto refused = removeWith(removal, "T", WorkspaceRemovalMode::deleteEverything);
    EXPECT_EQ(refused, (Refusal {Refusal::Kind::failed, 0, Refusal::Partial::someMeetingsDeleted}));
    EXPECT_EQ(rows("SELECT slug FROM meeting ORDER BY slug"), (Table {{"c"}, {"p"}}));
    EXPECT_EQ(rows("SELECT id FROM workspace ORDER BY id"), (Table {{"T"}, {"personal"}}));
    EXPECT_TRUE(fs::exists(outputDir / "c/mix.wav"));
    EXPECT_TRUE(ops->pendingDeletions().value().empty());  // the held meeting's journal was dropped
    EXPECT_EQ(changes, 0);
}

TEST_F(WorkspaceRemovalTest, DeletingAWorkspaceMarksPersonsLeftWithoutAVoice)
{
    exec("INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES "
         "('x', 'T', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000'),"
         "('y', 'personal', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000');"
         "INSERT INTO speaker_profile (workspace_id, name, person_id) VALUES ('T', 'Guest', 'x'), ('personal', 'Me', 'y')");
    const auto now = jsonenc::Timestamp {std::chrono::seconds(99)};
    EXPECT_EQ(Workspaces::deleteWorkspace(*db, WorkspaceID::personal(), now).error().kind,
              WorkspacePersistenceError::Kind::personalIsUndeletable);
    ASSERT_TRUE(Workspaces::deleteWorkspace(*db, WorkspaceID {"T"}, now));
    EXPECT_EQ(rows("SELECT id, IFNULL(deleted_reason, '-'), IFNULL(deleted_at, '-') FROM person ORDER BY id"),
              (Table {{"x", "workspace-deleted", "1970-01-01 00:01:39.000"}, {"y", "-", "-"}}));

    // Moving a workspace into itself touches nothing, not even its date.
    const Table before = rows("SELECT updated_at FROM workspace");
    ASSERT_TRUE(Workspaces::moveWorkspaceContent(*db, WorkspaceID::personal(), WorkspaceID::personal(), now));
    EXPECT_EQ(rows("SELECT updated_at FROM workspace"), before);
}

}  // namespace
