#include "Meetings/Operations/MeetingMoveService.h"

#include "../../UI/ToastTestSupport.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"
#include "SqlRows.h"

#include <qcoro/qcorotask.h>

#include <QTest>

#include <gtest/gtest.h>

namespace {

using sqlrows::Table;

TEST(MeetingMovePresentation, WordsTheSheetBySingularOrPlural)
{
    struct Case {
        const char* name;
        MeetingMovePresentation presentation;
        std::string title;
        std::string confirm;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one, nobody reviewed", {{"Standup"}, "Team", "Personal", 0, {}},
         "Move \u201CStandup\u201D to Personal?", "Move to Personal",
         {"Speaker names and the summary stay as they are.", "Voices saved from this meeting leave Team."}},
        {"one, reviewed, one voice loses it", {{"Standup"}, "Team", "Personal", 1, {"Ann"}},
         "Move \u201CStandup\u201D to Personal?", "Move to Personal",
         {"Speaker names and the summary stay as they are.",
          "Voices saved from this meeting leave Team. In Personal, the meeting will ask you to review its speakers.",
          "Ann won't be recognized in Team anymore. This was their only meeting there."}},
        {"three, one reviewed", {{"A", "B", "C"}, "Team", "Lab", 1, {"Ann", "Bo"}},
         "Move 3 meetings to Lab?", "Move 3 Meetings",
         {"Speaker names and summaries stay as they are.",
          "Voices saved from these meetings leave Team. 1 of the meetings will ask you to review its speakers in Lab.",
          "Ann and Bo won't be recognized in Team anymore. These were the only meetings with that voice."}},
        {"two, both reviewed", {{"A", "B"}, "Team", "Lab", 2, {}}, "Move 2 meetings to Lab?", "Move 2 Meetings",
         {"Speaker names and summaries stay as they are.",
          "Voices saved from these meetings leave Team. 2 of the meetings will ask you to review their speakers in Lab."}},
        {"no titles", {{}, "Team", "Lab", 0, {}}, "Move 0 meetings to Lab?", "Move 0 Meetings",
         {"Speaker names and summaries stay as they are.", "Voices saved from these meetings leave Team."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.presentation.title(), c.title);
        EXPECT_EQ(c.presentation.confirmTitle(), c.confirm);
        EXPECT_EQ(c.presentation.lines(), c.lines);
    }
    EXPECT_EQ(MeetingMovePresentation::joinedNames({}), "");
    EXPECT_EQ(MeetingMovePresentation::joinedNames({"Ann"}), "Ann");
    EXPECT_EQ(MeetingMovePresentation::joinedNames({"Ann", "Bo", "Cy"}), "Ann, Bo, and Cy");
}

const MeetingsDatabase::DatabaseKey key {2, 7};

// Meetings a and c in Team, b in Lab, p in Personal; Team's saved voice Zoe was confirmed in a.
class MeetingMoveServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        exec("INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at) VALUES "
             "('T', 'Team', 'blue', 1, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000'),"
             "('L', 'Lab', 'teal', 2, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')");
        for (const auto& [slug, workspace] : std::vector<std::pair<std::string, std::string>> {
                 {"a", "T"}, {"b", "L"}, {"c", "T"}, {"p", "personal"}}) {
            MeetingRow row;
            row.id = slug + "-id";
            row.slug = slug;
            row.title = slug;
            row.workspaceID = workspace;
            ASSERT_TRUE(db->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
        }
        exec("INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES "
             "('z', 'T', '2026-01-01 00:00:00.000', 'consent', '2026-01-01 00:00:00.000');"
             "INSERT INTO speaker_profile (workspace_id, name, person_id) VALUES ('T', 'Zoe', 'z');"
             "INSERT INTO speaker_confirmation (workspace_id, name, idx, id, source_meeting_slug, cluster_id, embedding, "
             "speaking_time, created_at) VALUES ('T', 'Zoe', 0, 'c0', 'a', 'S1', x'00', 1.0, '2026-01-01 00:00:00.000')");
        bus.observe(AppNotificationName::meetingsDidChange, &bus, [this](const NotificationUserInfo&) { ++changes; });
        toasts.hostDidAppear(&host, nullptr);
        service = std::make_unique<MeetingMoveService>(db, [this] { return active; }, &bus);
    }

    void exec(const std::string& sql) { sqlrows::exec(*db, sql); }
    Table rows(const std::string& sql) { return sqlrows::rows(*db, sql); }

    MeetingMoveOutcome move(std::vector<std::string> slugs, const std::string& to, std::size_t titles)
    {
        MeetingMovePresentation presentation;
        presentation.titles.assign(titles, "title");
        presentation.destinationName = to == "personal" ? "Personal" : to;
        return QCoro::waitFor(service->move(std::move(slugs), WorkspaceID {to}, presentation, &toasts));
    }

    Table workspaces() { return rows("SELECT slug, workspace_id FROM meeting ORDER BY slug"); }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
    NotificationBus bus;
    int changes = 0;
    std::set<std::string> active;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    ToastCenter toasts {scheduler, std::make_shared<RecordingAnnouncer>()};
    QObject host;
    std::unique_ptr<MeetingMoveService> service;
};

TEST_F(MeetingMoveServiceTest, AMeetingBeingProcessedRefusesTheWholeRequest)
{
    active = {"b"};
    EXPECT_EQ(move({"a", "b"}, "personal", 2).refused, (MeetingMoveError {MeetingMoveError::Kind::inFlight, "b"}));
    EXPECT_EQ(workspaces(), (Table {{"a", "T"}, {"b", "L"}, {"c", "T"}, {"p", "personal"}}));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(toasts.hasCurrent());

    // A statement failing inside the write is the database's failure, not a missing workspace.
    active.clear();
    exec("CREATE TRIGGER hold BEFORE UPDATE ON meeting BEGIN SELECT RAISE(ABORT, 'held'); END");
    EXPECT_EQ(move({"a"}, "personal", 1).refused->kind, MeetingMoveError::Kind::database);
    EXPECT_FALSE(toasts.hasCurrent());
}

TEST_F(MeetingMoveServiceTest, TheMoveBecomesFinalWhenItsToastGoes)
{
    const auto outcome = move({"a", "p", "c"}, "personal", 3);
    ASSERT_TRUE(outcome.moved);
    EXPECT_EQ(outcome.moved->slugs, (std::vector<std::string> {"a", "c"}));  // p was there already
    EXPECT_EQ(toasts.message(), QStringLiteral("3 meetings moved to Personal"));
    EXPECT_EQ(toasts.actionTitle(), QStringLiteral("Undo"));
    EXPECT_EQ(changes, 1);
    // Until then Team's voice keeps its confirmation from a, so an undo would lose nothing.
    EXPECT_EQ(rows("SELECT name FROM speaker_confirmation"), (Table {{"Zoe"}}));

    toasts.dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 30'000));
    EXPECT_FALSE(service->isPending(*outcome.moved));
    EXPECT_TRUE(rows("SELECT name FROM speaker_profile").empty());
    EXPECT_EQ(rows("SELECT deleted_reason FROM person"), (Table {{"meeting-moved"}}));
    EXPECT_FALSE(QCoro::waitFor(service->undo(*outcome.moved)));
    EXPECT_EQ(workspaces(), (Table {{"a", "personal"}, {"b", "L"}, {"c", "personal"}, {"p", "personal"}}));
}

TEST_F(MeetingMoveServiceTest, UndoPutsEachGroupBackAndReportsTheOneThatCouldNot)
{
    const auto outcome = move({"a", "b"}, "personal", 2);
    ASSERT_TRUE(outcome.moved);
    EXPECT_EQ(toasts.message(), QStringLiteral("2 meetings moved to Personal"));

    // While a moved meeting is processed the undo is refused and the move stays pending.
    active = {"b"};
    EXPECT_FALSE(QCoro::waitFor(service->undo(*outcome.moved)));
    EXPECT_TRUE(service->isPending(*outcome.moved));
    active.clear();

    exec("DELETE FROM workspace WHERE id = 'L'");  // b has nowhere to go back to
    toasts.performAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.message() == QStringLiteral("Couldn't move back"); }, 30'000));
    EXPECT_FALSE(toasts.hasAction());
    EXPECT_EQ(workspaces(), (Table {{"a", "T"}, {"b", "personal"}, {"c", "T"}, {"p", "personal"}}));
    EXPECT_FALSE(service->isPending(*outcome.moved));
    EXPECT_EQ(changes, 2);
    // The undone move never prunes: Team's voice still has its confirmation.
    EXPECT_EQ(rows("SELECT name FROM speaker_confirmation"), (Table {{"Zoe"}}));
}

}  // namespace
