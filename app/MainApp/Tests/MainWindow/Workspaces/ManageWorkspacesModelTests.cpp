// The Manage Workspaces window's model over an encrypted meetings database, the shared
// workspace store and the real removal service. The file remover refuses some files, as a busy
// disk would.
#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Ops/OpsDatabase.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "TemporaryFolder.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

struct HeldToastScheduler final : ToastScheduling {
    std::shared_ptr<ToastScheduledWork> schedule(double, std::function<void()>) override { return nullptr; }
};
struct QuietAnnouncer final : ToastAnnouncing {
    void announce(const QString&) override {}
};

jsonenc::Timestamp at(int seconds)
{
    return jsonenc::Timestamp {std::chrono::seconds(seconds)};
}

class ManageWorkspacesModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {5, 5, 5};
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        ASSERT_TRUE(Workspaces::createWorkspace(*db, "Client work", WorkspaceColor::teal, WorkspaceID {"client"}, at(1)));
        for (const std::string slug : {"a", "b"}) {
            MeetingRow row;
            row.id = slug + "-id";
            row.slug = slug;
            row.title = slug;
            row.workspaceID = "client";
            row.startedAt = at(100);
            ArtifactRow file;
            file.meetingID = row.id;
            file.kind = ArtifactKind::mix;
            file.relPath = slug + "/mix.wav";
            fs::create_directories(outputDir / slug);
            std::ofstream(outputDir / file.relPath) << "audio";
            ASSERT_TRUE(db->upsert(row, {file}, {}, {}, {}, {}, std::nullopt));
        }
        ASSERT_TRUE(db->createOrMergeTerminologyEntry("Kubernetes", {"kube"}, WorkspaceID {"client"}, true, at(2)));
        store = std::make_unique<WorkspacesStore>(db);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->workspaces().size() == 2; }, 30'000));
        bus.observe(AppNotificationName::meetingsDidChange, &bus, [this](const NotificationUserInfo&) { ++changes; });
    }

    void make(MeetingFileRemover remover = MeetingPurge::removeFile)
    {
        removal = std::make_unique<WorkspaceRemovalService>(
            db, [this] { return outputDir; }, [] { return std::map<WorkspaceID, std::int64_t> {}; }, std::move(remover), ops,
            &bus);
        ManageWorkspacesModel::Services services;
        services.store = store.get();
        services.database = db;
        services.removal = removal.get();
        services.create = [this](const WorkspaceDraft& draft) {
            auto created = Workspaces::createWorkspace(*db, QString::fromStdString(draft.name).trimmed().toStdString(),
                                                       draft.color, WorkspaceID {"new-" + std::to_string(++created_)}, at(3));
            if (created) {
                store->setWorkspaces(Workspaces::workspaces(*db).value());
                active = created->id;
            }
            return created;
        };
        services.workspacesChanged = [this] {
            ++repairs;
            if (!store->workspace(active)) active = WorkspaceID::personal();
        };
        services.notifications = &bus;
        services.toasts = &toasts;
        model = std::make_unique<ManageWorkspacesModel>(std::move(services));
        model->appear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoadingCounts() && !model->counts().empty(); }, 30'000));
    }

    QString countsOf(const QString& id)
    {
        for (const auto& row : model->rows()) {
            if (row.toMap().value("id").toString() == id) return row.toMap().value("counts").toString();
        }
        return {};
    }

    std::vector<std::string> storedOrder()
    {
        std::vector<std::string> ids;
        const auto stored = Workspaces::workspaces(*db).value();
        for (const auto& w : stored) ids.push_back(w.id.rawValue);
        return ids;
    }

    TemporaryFolder folder;
    fs::path outputDir = folder / "Meetings";
    std::shared_ptr<MeetingsDatabase> db;
    std::shared_ptr<OpsDatabase> ops;
    NotificationBus bus;
    ToastCenter toasts {std::make_shared<HeldToastScheduler>(), std::make_shared<QuietAnnouncer>()};
    std::unique_ptr<WorkspacesStore> store;
    std::unique_ptr<WorkspaceRemovalService> removal;
    std::unique_ptr<ManageWorkspacesModel> model;
    WorkspaceID active {"client"};
    int changes = 0;
    int repairs = 0;
    int created_ = 0;
};

TEST_F(ManageWorkspacesModelTest, RowsCountsAndShortcutsFollowTheStore)
{
    make();
    EXPECT_EQ(countsOf("client"), QStringLiteral("2 meetings \u00B7 0 people \u00B7 1 term"));
    EXPECT_EQ(countsOf("personal"), QStringLiteral("Empty"));
    EXPECT_EQ(model->rows().front().toMap().value("shortcut").toString(), QStringLiteral("Ctrl+Alt+1"));

    model->select("personal");
    EXPECT_FALSE(model->canDelete());
    EXPECT_EQ(model->deleteHelp(), QStringLiteral("Personal can't be deleted."));
    model->requestRemoval("personal");
    EXPECT_FALSE(model->removalOpen()) << "Personal's removal never opens";
}

TEST_F(ManageWorkspacesModelTest, PersonalDraggedLastIsStoredLast)
{
    make();
    QSignalSpy rows(model.get(), &ManageWorkspacesModel::rowsChanged);
    model->move(0, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return repairs == 1; }, 30'000));
    EXPECT_EQ(storedOrder(), (std::vector<std::string> {"client", "personal"}));
    EXPECT_EQ(store->workspaces().back().id, WorkspaceID::personal());
    EXPECT_EQ(model->rows().back().toMap().value("shortcut").toString(), QStringLiteral("Ctrl+Alt+2"));
    EXPECT_GE(rows.count(), 1);
}

TEST_F(ManageWorkspacesModelTest, NewWorkspaceIsActiveAndRenameRefusesABlankName)
{
    make();
    model->beginNew();
    ASSERT_NE(model->editor(), nullptr);
    EXPECT_EQ(model->editor()->shortcutLine(), QStringLiteral("Switch to it with Ctrl+Alt+3"));
    model->editor()->setName(QStringLiteral("  Research "));
    model->editor()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->editor() == nullptr; }, 30'000));
    EXPECT_EQ(active, WorkspaceID {"new-1"});
    EXPECT_EQ(store->workspaces().back().name, "Research");
    ASSERT_TRUE(QTest::qWaitFor([&] { return countsOf("new-1") == QStringLiteral("Empty") && !model->isLoadingCounts(); }, 30'000));

    model->rename("client");
    ASSERT_NE(model->editor(), nullptr);
    EXPECT_EQ(model->editor()->title(), QStringLiteral("Rename Workspace"));
    EXPECT_EQ(model->editor()->name(), QStringLiteral("Client work"));
    auto* editor = model->editor();
    // The confirm button is disabled for a blank name; a confirmed blank draft is still refused.
    editor->setName(QStringLiteral("  "));
    EXPECT_FALSE(editor->canConfirm());
    editor->setName(QStringLiteral("Clients"));
    editor->chooseColor(QStringLiteral("amber"));
    editor->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->editor() == nullptr; }, 30'000));
    EXPECT_EQ(store->workspace(WorkspaceID {"client"})->name, "Clients");
    EXPECT_EQ(store->workspace(WorkspaceID {"client"})->color, WorkspaceColor::amber);
}

TEST_F(ManageWorkspacesModelTest, MovingTheActiveWorkspaceToPersonalRefreshesEverything)
{
    make();
    model->select("client");
    model->requestRemoval("client");
    ASSERT_TRUE(model->removalOpen());
    EXPECT_EQ(model->removalTitle(), QStringLiteral("Delete \"Client work\"?"));
    EXPECT_EQ(model->removalSentence(), QStringLiteral("It holds 2 meetings, 0 saved voices and 1 dictionary term."));
    QSignalSpy finished(model.get(), &ManageWorkspacesModel::removalFinished);
    model->continueRemoval();
    EXPECT_TRUE(model->removalRunning());
    EXPECT_FALSE(model->canContinueRemoval()) << "a second click starts nothing while the first runs";
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(model->removalOpen());
    EXPECT_EQ(model->selection(), QString());
    EXPECT_EQ(active, WorkspaceID::personal());
    EXPECT_EQ(countsOf("personal"), QStringLiteral("2 meetings \u00B7 0 people \u00B7 1 term"));
    EXPECT_EQ(changes, 1);
}

TEST_F(ManageWorkspacesModelTest, PartialDeletionCountsAsDoneAndSaysSoInAToast)
{
    make([](const fs::path& file) -> std::expected<void, std::error_code> {
        if (file.parent_path().filename() == "a") return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
        return MeetingPurge::removeFile(file);
    });
    model->select("client");
    model->requestRemoval("client");
    model->setRemovalDeletes(true);
    model->continueRemoval();
    EXPECT_TRUE(model->removalConfirmStep());
    EXPECT_FALSE(model->canDeleteWorkspace());
    model->setRemovalConfirmed(true);
    QSignalSpy finished(model.get(), &ManageWorkspacesModel::removalFinished);
    model->deleteWorkspace();
    EXPECT_FALSE(model->canDeleteWorkspace());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(model->removalOpen()) << "the workspace is gone: the sheet closes";
    EXPECT_EQ(store->workspace(WorkspaceID {"client"}), std::nullopt);
    EXPECT_EQ(active, WorkspaceID::personal());
    EXPECT_EQ(changes, 1) << "the meetings list hears of it";
    ASSERT_EQ(toasts.pending().size(), 1U) << "no toast host in this test: the toast waits for one";
    EXPECT_EQ(toasts.pending().front().message,
              QStringLiteral("Workspace deleted. 1 file couldn't be removed yet. Tallyhollow will retry."));
}

}  // namespace
