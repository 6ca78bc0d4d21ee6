// The Meetings section's QML, offscreen, over an encrypted meetings database and the real
// store, workspaces and move service.
#include "Meetings/UI/MeetingsSectionModel.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Detail/MeetingRecordingMenuSource.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Ops/OpsDatabase.h"
#include "Support/Platform/NotificationBus.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Recording entries as the offload engine would give them, counting what is asked of it.
class ScriptedRecordingMenu : public MeetingRecordingMenuSource {
public:
    MeetingRecordingMenu facts;
    std::vector<std::string> moved;

    QCoro::Task<MeetingRecordingMenu> menu(MeetingRecord record) override
    {
        MeetingRecordingMenu menu = facts;
        menu.moveNow = [this, slug = record.slug] { moved.push_back(slug); };
        co_return menu;
    }
};

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

MeetingRow meetingRow(std::string id, std::string slug, std::string title, std::int64_t startedAt,
                      std::string workspace = "personal")
{
    MeetingRow row;
    row.id = std::move(id);
    row.slug = std::move(slug);
    row.title = std::move(title);
    row.workspaceID = std::move(workspace);
    row.startedAt = jsonenc::Timestamp(std::chrono::seconds(startedAt));
    row.createdAt = row.startedAt;
    row.updatedAt = row.startedAt;
    return row;
}

// Three meetings in Personal (a newest), one in Work.
class MeetingsSectionViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x37);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        ASSERT_TRUE(Workspaces::createWorkspace(*database, "Work", WorkspaceColor::coral, WorkspaceID {"work"},
                                                jsonenc::Timestamp {}));
        MeetingRow a = meetingRow("A", "a", "Weekly sync", 1'700'300'000);
        a.protocolMD = "# Weekly sync\n\n- Ship it\n";
        a.transcriptMD = "[00:00] Ann: hello\n";
        for (const MeetingRow& row : {a, meetingRow("B", "b", "Retro", 1'700'200'000),
                                      meetingRow("C", "c", "Design review", 1'700'100'000),
                                      meetingRow("D", "d", "Client call", 1'700'000'000, "work")}) {
            ASSERT_TRUE(database->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
        }
        ops = OpsDatabase::openInMemory().value();
        MeetingsStore::Providers providers {
            .outputDir = [this] { return folder / "store"; },
            .activeStages = [this] { return live; },
            .depth = [] { return ProcessingDepth::protocolFull; },
            .workspace = [this] { return workspace; },
            .regeneratingSlugs = [] { return std::set<std::string> {}; },
        };
        store = std::make_unique<MeetingsStore>(
            database, providers, ops,
            [this](const std::filesystem::path&) -> std::expected<void, std::error_code> {
                if (filesStuck) {
                    return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
                }
                return {};
            },
            MeetingPurge::purge, bus);
        QCoro::waitFor(store->refresh());
        workspaces = std::make_unique<WorkspacesStore>(database);
        ASSERT_TRUE(QTest::qWaitFor([this] { return workspaces->workspaces().size() == 2; }, 30'000));
        moves = std::make_unique<MeetingMoveService>(
            database,
            [this] {
                std::set<std::string> active;
                for (const auto& [slug, state] : live) {
                    active.insert(slug);
                }
                return active;
            },
            &bus);
        toasts = std::make_unique<ToastCenter>(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());
        toasts->hostDidAppear(toasts.get(), nullptr);

        section = std::make_unique<MeetingsSectionModel>(sectionServices());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    MeetingsSectionServices sectionServices()
    {
        MeetingsSectionServices services;
        services.store = store.get();
        services.workspaces = workspaces.get();
        services.exportDir = [this] { return folder / "exports"; };
        services.home = folder.path();
        services.keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
        services.moveService = moves.get();
        services.recognitionActive = [this] { return recognition; };
        services.toasts = toasts.get();
        services.reveal = [this](const std::vector<std::filesystem::path>& files) { revealed = files; };
        services.document.db = database;
        services.document.notifications = &bus;
        return services;
    }
    void TearDown() override
    {
        window.reset();
        section.reset();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !store->isScanning(); }, 10'000));
        store.reset();
    }

    QQuickWindow* show()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\n"
                          "ApplicationWindow { id: win; width: 1000; height: 700; visible: true\n"
                          "required property MeetingsSectionModel section\n"
                          "MeetingsSection { anchors.fill: parent; section: win.section } }\n",
                          QUrl(QStringLiteral("file:///meetings-section-test.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        window.reset(component.createWithInitialProperties({{"section", QVariant::fromValue(section.get())}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return quick;
    }
    QQuickItem* find(const QString& name) const { return window->findChild<QQuickItem*>(name); }
    QObject* findObject(const QString& name) const { return window->findChild<QObject*>(name); }
    static bool shown(const QQuickItem* item)
    {
        for (const QQuickItem* i = item; i; i = i->parentItem()) {
            if (!i->isVisible()) {
                return false;
            }
        }
        return item != nullptr;
    }
    std::vector<std::string> rowSlugs() const
    {
        std::vector<std::string> slugs;
        for (const auto& row : section->visibleRows()) {
            slugs.push_back(row.slug);
        }
        return slugs;
    }
    void exec(const std::string& sql)
    {
        const auto done = database->queue().withConnection([&](Connection& connection) { return connection.execute(sql); });
        ASSERT_TRUE(done) << sql;
    }
    void typeFilter(const char* text)
    {
        auto* field = find(QStringLiteral("meetings-filter"));
        ASSERT_NE(field, nullptr);
        field->forceActiveFocus();
        QTest::keySequence(qobject_cast<QQuickWindow*>(window.get()), QKeySequence::SelectAll);
        QTest::keyClick(qobject_cast<QQuickWindow*>(window.get()), Qt::Key_Backspace);
        for (const char* c = text; *c; ++c) {
            QTest::keyClick(qobject_cast<QQuickWindow*>(window.get()), *c);
        }
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    std::shared_ptr<OpsDatabase> ops;
    NotificationBus bus;
    WorkspaceID workspace = WorkspaceID::personal();
    std::map<std::string, MeetingLiveState> live;
    bool filesStuck = false;
    bool recognition = false;
    std::vector<std::filesystem::path> revealed;
    std::unique_ptr<MeetingsStore> store;
    std::unique_ptr<WorkspacesStore> workspaces;
    std::unique_ptr<MeetingMoveService> moves;
    std::unique_ptr<ToastCenter> toasts;
    std::unique_ptr<MeetingsSectionModel> section;
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
};

using Selection = std::set<std::string>;

TEST_F(MeetingsSectionViews, ShowingAMeetingSelectsItAndTheDocumentShowsIt)
{
    ASSERT_TRUE(show());
    EXPECT_EQ(rowSlugs(), (std::vector<std::string> {"a", "b", "c"}));  // newest first
    EXPECT_TRUE(shown(find(QStringLiteral("meetings-no-selection"))));
    section->showMeeting(QStringLiteral("b"));
    EXPECT_EQ(section->selection(), Selection {"b"});
    EXPECT_EQ(section->detail(), MeetingsSectionModel::Detail::Document);
    ASSERT_NE(section->document(), nullptr);
    EXPECT_EQ(section->document()->title(), "Retro");
    EXPECT_TRUE(QTest::qWaitFor([this] { return !shown(find(QStringLiteral("meetings-no-selection"))); }, 30'000));
    // A slug the store does not hold: the empty state again.
    section->showMeeting(QStringLiteral("nowhere"));
    EXPECT_EQ(section->detail(), MeetingsSectionModel::Detail::Empty);
    EXPECT_EQ(section->document(), nullptr);
}

TEST_F(MeetingsSectionViews, ArrowKeysMoveTheSelectionAndShiftExtendsIt)
{
    ASSERT_TRUE(show());
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    find(QStringLiteral("meetings-list"))->forceActiveFocus();
    QTest::keyClick(quick, Qt::Key_Down);  // nothing selected: the first row
    EXPECT_EQ(section->selection(), Selection {"a"});
    QTest::keyClick(quick, Qt::Key_Down);
    EXPECT_EQ(section->selection(), Selection {"b"});
    QTest::keyClick(quick, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(section->selection(), (Selection {"b", "c"}));
    QTest::keyClick(quick, Qt::Key_Down);  // past the last row: stays there
    EXPECT_EQ(section->selection(), Selection {"c"});
    QTest::keyClick(quick, Qt::Key_Up);
    EXPECT_EQ(section->selection(), Selection {"b"});
}

TEST_F(MeetingsSectionViews, NarrowingTheFilterDeselectsAndWideningDoesNotSelectAgain)
{
    ASSERT_TRUE(show());
    section->click(1, int(MeetingsSectionModel::Click::Only));  // Retro
    section->click(2, int(MeetingsSectionModel::Click::Toggle));  // and Design review
    EXPECT_EQ(section->selection(), (Selection {"b", "c"}));
    EXPECT_EQ(section->detail(), MeetingsSectionModel::Detail::Summary);
    EXPECT_EQ(section->summaryTitle(), "2 Meetings Selected");

    typeFilter("re");  // Retro, Design review
    EXPECT_EQ(rowSlugs(), (std::vector<std::string> {"b", "c"}));
    EXPECT_EQ(section->selection(), (Selection {"b", "c"}));
    typeFilter("retr");
    EXPECT_EQ(section->selection(), Selection {"b"});
    EXPECT_EQ(find(QStringLiteral("meetings-filter-count"))->property("text").toString(), "1 of 3");
    typeFilter("zzz");
    EXPECT_EQ(section->selection(), Selection {});
    EXPECT_TRUE(section->showsNoMatches());
    EXPECT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("meetings-no-matches"))); }, 30'000));
    EXPECT_FALSE(find(QStringLiteral("meetings-list"))->isVisible());
    typeFilter("  ");  // blank: every meeting, no count
    EXPECT_EQ(rowSlugs().size(), 3u);
    EXPECT_FALSE(section->showsNoMatches());
    EXPECT_FALSE(find(QStringLiteral("meetings-filter-count"))->isVisible());
    EXPECT_EQ(section->selection(), Selection {});
}

TEST_F(MeetingsSectionViews, SwitchingTheWorkspaceEmptiesSelectionAndFilter)
{
    ASSERT_TRUE(show());
    typeFilter("sync");
    section->click(0, int(MeetingsSectionModel::Click::Only));
    EXPECT_EQ(section->selection(), Selection {"a"});
    const int generation = section->workspaceGeneration();

    workspace = WorkspaceID {"work"};
    section->workspaceDidChange();
    QCoro::waitFor(store->refresh());
    EXPECT_EQ(section->selection(), Selection {});
    EXPECT_EQ(section->filter(), "");
    EXPECT_EQ(find(QStringLiteral("meetings-filter"))->property("text").toString(), "");
    EXPECT_EQ(section->workspaceGeneration(), generation + 1);
    EXPECT_EQ(rowSlugs(), std::vector<std::string> {"d"});
    EXPECT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("meetings-no-selection"))); }, 30'000));
}

TEST_F(MeetingsSectionViews, DeletingAsksFirstAndReportsWhatTheStoreSays)
{
    ASSERT_TRUE(show());
    section->click(1, int(MeetingsSectionModel::Click::Only));  // Retro
    EXPECT_TRUE(section->deleteEnabled());
    auto* footerDelete = find(QStringLiteral("meetings-delete-selected"));
    ASSERT_NE(footerDelete, nullptr);
    QMetaObject::invokeMethod(footerDelete, "clicked");
    EXPECT_TRUE(section->deleteDialogPresented());
    EXPECT_EQ(findObject(QStringLiteral("meetings-delete-dialog"))->property("title").toString(),
              "Delete \"Retro\" permanently?");
    section->cancelDelete();
    EXPECT_EQ(rowSlugs().size(), 3u);
    EXPECT_EQ(section->selection(), Selection {"b"});

    // Being processed: refused, and the alert says why.
    live["b"] = MeetingLiveState {MeetingStage::transcript};
    section->requestDeleteSelected();
    QCoro::waitFor(section->confirmDelete(*section->pendingDelete()));
    EXPECT_EQ(section->alertTitle(), "Delete Failed");
    EXPECT_EQ(section->alertMessage(), "\"Retro\" is still being processed. Try again when it finishes.");
    section->dismissAlert();
    live.clear();

    // Gone but with files left: news in a toast, not a failure.
    filesStuck = true;
    ASSERT_TRUE(database->upsertArtifact("B", ArtifactKind::mix, "b/mix.wav", std::nullopt));
    std::filesystem::create_directories(folder / "store" / "b");
    std::ofstream(folder / "store" / "b" / "mix.wav") << "RIFF";
    section->requestDeleteSelected();
    section->cancelDelete();
    section->requestDelete("b");
    QCoro::waitFor(section->confirmDelete(*section->pendingDelete()));
    EXPECT_EQ(section->alertTitle(), "");
    ASSERT_TRUE(toasts->current());
    EXPECT_TRUE(toasts->message().startsWith("Deleted, but 1 file(s) couldn't be removed yet."))
        << toasts->message().toStdString();
    EXPECT_EQ(rowSlugs(), (std::vector<std::string> {"a", "c"}));
    EXPECT_EQ(section->selection(), Selection {});  // it left the rows
}

TEST_F(MeetingsSectionViews, ExportWritesTheSummaryAndTranscriptAndSaysWhere)
{
    ASSERT_TRUE(show());
    QCoro::waitFor(section->exportMeeting("a"));
    const std::string md = contents(folder / "exports" / "a.md");
    EXPECT_TRUE(md.starts_with("# Weekly sync\n\n- Ship it\n\n<!-- tallyhollow-provenance:v1 {")) << md;
    EXPECT_TRUE(md.ends_with(" -->\n")) << md;
    EXPECT_EQ(contents(folder / "exports" / "a.txt"), "[00:00] Ann: hello\n");
    ASSERT_TRUE(toasts->current());
    EXPECT_EQ(toasts->message(), "Exported to ~/exports");
    EXPECT_EQ(toasts->actionTitle(), "Show in Folder");
    toasts->performAction();
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path> {folder / "exports" / "a.md", folder / "exports" / "a.txt"}));

    QCoro::waitFor(section->exportMeeting("b"));  // nothing to export
    EXPECT_EQ(section->alertTitle(), "Export Failed");
    EXPECT_EQ(section->alertMessage(), "This meeting has no summary or transcript to export.");
    EXPECT_TRUE(QTest::qWaitFor([this] { return findObject(QStringLiteral("meetings-alert"))->property("visible").toBool(); }, 30'000));
}

TEST_F(MeetingsSectionViews, ARenameTheStoreCannotWriteKeepsTheTitleAndSaysSo)
{
    ASSERT_TRUE(show());
    section->showMeeting(QStringLiteral("b"));
    QCoro::waitFor(section->rename(*store->record("b"), QStringLiteral("Retrospective")));
    EXPECT_EQ(section->alertTitle(), "");
    EXPECT_EQ(store->record("b")->title, "Retrospective");

    exec("CREATE TRIGGER refuse_rename BEFORE UPDATE OF title ON meeting BEGIN SELECT RAISE(ABORT, 'no'); END");
    QCoro::waitFor(section->rename(*store->record("b"), QStringLiteral("Retro again")));
    EXPECT_EQ(section->alertTitle(), "Rename Failed");
    EXPECT_EQ(section->alertMessage(), "Couldn't rename the meeting. Try again.");
    EXPECT_EQ(store->record("b")->title, "Retrospective");
    section->dismissAlert();
    EXPECT_EQ(section->alertTitle(), "");
}

TEST_F(MeetingsSectionViews, MovingLeavesTheListAndUndoBringsTheMeetingsBack)
{
    ASSERT_TRUE(show());
    section->click(1, int(MeetingsSectionModel::Click::Only));
    section->click(2, int(MeetingsSectionModel::Click::Toggle));
    // Within the selection the menu moves them all; outside it, the one row's commands.
    ObjectCommandsModel* several = section->contextMenu(1);
    ASSERT_EQ(several->count(), 1);
    EXPECT_EQ(several->entry(0).value(QStringLiteral("commandObjectName")).toString(), "meetings-move-to-workspace");
    EXPECT_GT(section->contextMenu(0)->count(), 5);
    EXPECT_EQ(section->selection(), (Selection {"b", "c"}));
    section->moveSelection(QStringLiteral("work"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return rowSlugs().size() == 1; }, 30'000));
    EXPECT_EQ(section->selection(), Selection {});
    ASSERT_TRUE(toasts->current());
    EXPECT_EQ(toasts->message(), "2 meetings moved to Work");
    toasts->performAction();  // Undo
    ASSERT_TRUE(QTest::qWaitFor([this] { return rowSlugs().size() == 3; }, 30'000));

    // Processing: the alert names it, nothing moves.
    live["c"] = MeetingLiveState {MeetingStage::transcript};
    QCoro::waitFor(section->requestMove({"b", "c"}, WorkspaceID {"work"}));
    EXPECT_EQ(section->alertTitle(), "Can't Move While Processing");
    EXPECT_EQ(section->alertMessage(), "\"Design review\" is still being processed. Finish or cancel it first.");
    section->dismissAlert();
    live.clear();

    // The database refusing the write is a failure of its own.
    exec("CREATE TRIGGER refuse_move BEFORE UPDATE OF workspace_id ON meeting BEGIN SELECT RAISE(ABORT, 'no'); END");
    QCoro::waitFor(section->requestMove({"b"}, WorkspaceID {"work"}));
    EXPECT_EQ(section->alertTitle(), "Move Failed");
    EXPECT_EQ(section->alertMessage(), "Couldn't move the meetings. Nothing was moved.");
    EXPECT_EQ(rowSlugs().size(), 3u);
}

TEST_F(MeetingsSectionViews, WithRecognitionAReviewedMeetingAsksInTheSheetFirst)
{
    recognition = true;
    exec("INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, samples_json, created_at, "
         "workspace_id) VALUES ('A', 'S1', 'mix', 'Ann', '[]', '2026-01-01 00:00:00.000', 'personal')");
    ASSERT_TRUE(show());
    QCoro::waitFor(section->requestMove({"a"}, WorkspaceID {"work"}));
    ASSERT_TRUE(section->movePending());
    auto* sheetTitle = find(QStringLiteral("meetings-move-sheet-title"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(sheetTitle); }, 30'000));
    EXPECT_EQ(sheetTitle->property("text").toString(), "Move \u201CWeekly sync\u201D to Work?");
    const QStringList lines = section->moveSheet().value(QStringLiteral("lines")).toStringList();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1],
              "Voices saved from this meeting leave Personal. In Work, the meeting will ask you to review its speakers.");
    EXPECT_EQ(find(QStringLiteral("meetings-move-sheet-confirm"))->property("text").toString(), "Move to Work");
    QTest::keyClick(qobject_cast<QQuickWindow*>(window.get()), Qt::Key_Escape);  // cancels
    ASSERT_TRUE(QTest::qWaitFor([this] { return !section->movePending(); }, 30'000));
    EXPECT_EQ(rowSlugs().size(), 3u);

    QCoro::waitFor(section->requestMove({"a"}, WorkspaceID {"work"}));
    section->confirmMove();
    ASSERT_TRUE(QTest::qWaitFor([this] { return rowSlugs().size() == 2; }, 30'000));
}

}  // namespace

TEST_F(MeetingsSectionViews, TheRowMenuOffersMovingTheRecordingOnceItsFactsAreRead)
{
    ScriptedRecordingMenu recording;
    recording.facts.canMove = true;
    recording.facts.destinationName = "Archive";
    recording.facts.canExportAudio = true;
    MeetingsSectionServices services = sectionServices();
    services.document.recordingMenu = &recording;
    section = std::make_unique<MeetingsSectionModel>(std::move(services));
    ASSERT_TRUE(show());

    ObjectCommandsModel* menu = section->contextMenu(1);
    ObjectCommandsModel* submenu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int row = 0; row < menu->count(); ++row) {
                if (menu->entry(row).value(QStringLiteral("title")).toString() == QStringLiteral("Recording")) {
                    submenu = menu->submenu(row);
                }
            }
            return submenu != nullptr;
        }, 30'000));
    ASSERT_GE(submenu->count(), 2);
    EXPECT_EQ(submenu->entry(0).value(QStringLiteral("title")).toString(), QStringLiteral("Move to Archive"));
    EXPECT_EQ(submenu->entry(1).value(QStringLiteral("title")).toString(), QStringLiteral("Export Audio"));
    submenu->trigger(0);
    ASSERT_EQ(recording.moved.size(), 1u);
    EXPECT_EQ(recording.moved[0], "b");
}
