#include "Meetings/Operations/Workspaces.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "HeldDatabaseQueue.h"
#include "TemporaryFolder.h"
#include "OperationsTestTime.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

class WorkspacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {6, 6, 6};
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    }

    std::vector<std::pair<std::string, std::int64_t>> order()
    {
        std::vector<std::pair<std::string, std::int64_t>> listed;
        const auto records = Workspaces::workspaces(*db).value();
        for (const auto& record : records) {
            listed.emplace_back(record.id.rawValue, record.sortOrder);
        }
        return listed;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
};

TEST_F(WorkspacesTest, CreateValidatesAndAppends)
{
    const auto created = Workspaces::createWorkspace(*db, "  Clients\n", WorkspaceColor::teal, WorkspaceID {"B"}, at(10));
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, (WorkspaceRecord {WorkspaceID {"B"}, "Clients", WorkspaceColor::teal, 1, at(10), at(10)}));
    EXPECT_TRUE(Workspaces::createWorkspace(*db, "clients", WorkspaceColor::blue, WorkspaceID {"A"}, at(11)));  // same name is fine

    const auto blank = Workspaces::createWorkspace(*db, " \n\t", WorkspaceColor::blue, WorkspaceID {"C"}, at(12));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().userMessage(), "Enter a workspace name.");
    const auto taken = Workspaces::createWorkspace(*db, "Again", WorkspaceColor::blue, WorkspaceID {"B"}, at(12));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, WorkspacePersistenceError::Kind::database);
    EXPECT_EQ(order(), (std::vector<std::pair<std::string, std::int64_t>> {{"personal", 0}, {"B", 1}, {"A", 2}}));

    // Equal sort orders list by id; an unknown colour lists as graphite.
    ASSERT_TRUE(db->queue().write([](Connection& c) { return c.run("UPDATE workspace SET sort_order = 1, color = 'mauve'"); }));
    const auto listed = Workspaces::workspaces(*db).value();
    EXPECT_EQ(listed[0].id.rawValue, "A");
    EXPECT_EQ(listed[0].color, WorkspaceColor::graphite);
}

TEST_F(WorkspacesTest, ReorderRenameAndCount)
{
    ASSERT_TRUE(Workspaces::createWorkspace(*db, "A", WorkspaceColor::blue, WorkspaceID {"A"}, at(1)));
    ASSERT_TRUE(Workspaces::createWorkspace(*db, "C", WorkspaceColor::blue, WorkspaceID {"C"}, at(1)));
    const std::vector<WorkspaceID> requested {WorkspaceID {"C"}, WorkspaceID {"X"}, WorkspaceID {"A"}};
    ASSERT_TRUE(Workspaces::reorderWorkspaces(*db, requested, at(5)));
    EXPECT_EQ(order(), (std::vector<std::pair<std::string, std::int64_t>> {{"C", 0}, {"A", 1}, {"personal", 2}}));
    ASSERT_TRUE(Workspaces::reorderWorkspaces(*db, {}, at(6)));
    const auto renumbered = Workspaces::workspaces(*db).value();
    for (const auto& record : renumbered) {
        EXPECT_EQ(record.updatedAt, at(6));
    }

    EXPECT_TRUE(Workspaces::updateWorkspace(*db, WorkspaceID {"nope"}, "Name", WorkspaceColor::pink, at(7)));
    ASSERT_TRUE(Workspaces::updateWorkspace(*db, WorkspaceID::personal(), " Home ", WorkspaceColor::pink, at(7)));
    EXPECT_EQ(Workspaces::workspaces(*db).value()[2].name, "Home");
    EXPECT_EQ(Workspaces::updateWorkspace(*db, WorkspaceID {"A"}, "", WorkspaceColor::pink, at(7)).error().kind,
              WorkspacePersistenceError::Kind::emptyName);

    ASSERT_TRUE(db->createOrMergeTerminologyEntry("Kube", {"kube"}, WorkspaceID {"A"}, true, at(1)));
    EXPECT_EQ(Workspaces::contentCounts(*db, WorkspaceID {"A"}).value(), (WorkspaceContentCounts {0, 0, 1}));
    EXPECT_EQ(Workspaces::contentCounts(*db, WorkspaceID {"nothing"}).value(), (WorkspaceContentCounts {}));
}

TEST_F(WorkspacesTest, TheStoreLoadsAndNotifiesOnlyOnChange)
{
    // The database is held until the spy listens: a first list read before then would be
    // announced inside the constructor, where nobody can see it.
    HeldDatabaseQueue held(db->queue());
    WorkspacesStore store(db);
    QSignalSpy changed(&store, &WorkspacesStore::workspacesChanged);
    held.release();
    ASSERT_TRUE(changed.wait(5000));
    ASSERT_EQ(store.workspaces().size(), 1U);
    EXPECT_TRUE(store.workspace(WorkspaceID::personal()));
    EXPECT_FALSE(store.workspace(WorkspaceID {"other"}));
    QCoro::waitFor(store.reload());
    store.setWorkspaces(store.workspaces());
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(Workspaces::createWorkspace(*db, "New", WorkspaceColor::amber, WorkspaceID {"N"}, at(1)));
    QCoro::waitFor(store.reload());
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace

TEST_F(WorkspacesTest, AWorkspaceCreatedWhileTheFirstListIsReadStaysListed)
{
    WorkspacesStore store(db);
    // The first read has finished on its worker; its list waits for the event loop.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(Workspaces::createWorkspace(*db, "Clients", WorkspaceColor::teal, WorkspaceID {"C"}, at(1)));
    store.setWorkspaces(Workspaces::workspaces(*db).value());
    ASSERT_EQ(store.workspaces().size(), 2U);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.workspace(WorkspaceID {"C"})) << "the older list came in after the new one";
    EXPECT_EQ(store.workspaces().size(), 2U);
}
