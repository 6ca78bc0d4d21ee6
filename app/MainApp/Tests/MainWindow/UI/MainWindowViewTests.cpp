#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "MainWindow/ShortcutCheatSheet.h"
#include "MainWindow/UI/AddMeetingSheetModel.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Meetings/Operations/Workspaces.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Search/MeetingSearchNavigator.h"
#include "Settings/Store/AppSettings.h"
#include "UI/ToastCenter.h"
#include "Support/AppPaths.h"
#include "Support/Platform/AppNotificationName.h"

#include "TemporaryFolder.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QShortcut>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <fstream>
#include <thread>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)

namespace {

// Delegates of views and loaders hang in the item tree rather than the object tree.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
{
    if (item->objectName() == name) found << item;
    for (QQuickItem* child : item->childItems()) collect(child, name, found);
}

QList<QQuickItem*> findAll(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    collect(root, name, found);
    return found;
}

template <class T = QQuickItem>
T* find(QQuickItem* root, const QString& name)
{
    const auto found = findAll(root, name);
    return found.isEmpty() ? nullptr : found.front();
}

// Two seconds of 8 kHz mono silence, so the probe has a length to report.
void writeWav(const std::filesystem::path& path)
{
    const std::uint32_t rate = 8000, dataBytes = rate * 2 * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + dataBytes);
    out << "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    out << "data";
    u32(dataBytes);
    out << std::string(dataBytes, '\0');
}

class MainWindowView : public ::testing::Test {
protected:
    std::unique_ptr<RootApp> launch(Environment environment = {}, std::vector<std::string> arguments = {"Tallyhollow"})
    {
        environment["HOME"] = m_folder.path().string();
        environment["XDG_CONFIG_HOME"] = (m_folder / "config").string();
        const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (m_folder / "data").string()}},
                                                 PlatformFolders::fromSystem({{"HOME", m_folder.path().string()}}));
        auto root = std::make_unique<RootApp>(paths, environment, LaunchSwitches::read(arguments, environment));
        root->launch();
        root->focus(AppWindowFocusPolicy::Kind::main);  // the setup guide is still due
        return root;
    }
    static QQuickWindow* mainWindow(RootApp& root)
    {
        QQuickWindow* window = root.scenes().openWindow(QStringLiteral("main"));
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }
    static MainWindowModel* model(QQuickWindow* window) { return window->property("model").value<MainWindowModel*>(); }

    TemporaryFolder m_folder;
};

TEST_F(MainWindowView, HomeIsTheDashboardNotAPlaceholder)
{
    auto root = launch();
    QQuickWindow* window = mainWindow(*root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window->contentItem(), QStringLiteral("home-card-status")); }, 30'000));
    EXPECT_EQ(find(window->contentItem(), QStringLiteral("main-page-home")), nullptr);
    EXPECT_NE(find(window->contentItem(), QStringLiteral("home-card-permissions")), nullptr);
    EXPECT_NE(find(window->contentItem(), QStringLiteral("home-no-meetings")), nullptr);
    auto* line = find(window->contentItem(), QStringLiteral("home-status-line"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("text").toString(), QStringLiteral("Off"));
}

TEST_F(MainWindowView, ChosenSectionIsRestoredAfterARestartAndHiddenOnesShowHome)
{
    {
        auto root = launch();
        QQuickWindow* window = mainWindow(*root);
        EXPECT_EQ(window->title(), QStringLiteral("Home")) << "first launch";
        auto* row = find(window->contentItem(), QStringLiteral("main-section-templates"));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        EXPECT_EQ(model(window)->section(), QStringLiteral("templates"));
        EXPECT_EQ(window->title(), QStringLiteral("Templates"));
        EXPECT_NE(find(window->contentItem(), QStringLiteral("templates-section")), nullptr);
    }
    {
        auto root = launch();
        QQuickWindow* window = mainWindow(*root);
        EXPECT_EQ(model(window)->section(), QStringLiteral("templates"));
        EXPECT_EQ(root->appState().settings().mainSelectedSection(), QStringLiteral("templates"));
        // A change written anywhere switches the page at once.
        (void)root->appState().settings().setMainSelectedSection(QStringLiteral("meetings"));
        EXPECT_EQ(window->title(), QStringLiteral("Meetings"));
        (void)root->appState().settings().setMainSelectedSection(QStringLiteral("ask"));
    }
    auto root = launch();
    QQuickWindow* window = mainWindow(*root);
    EXPECT_EQ(model(window)->section(), QStringLiteral("home")) << "a stored hidden section shows Home";
    EXPECT_EQ(root->appState().settings().mainSelectedSection(), QStringLiteral("ask"))
        << "only a new selection writes the setting";
    // Selected here (the --ask launch switch does), Ask stays: its own write does not send it Home.
    model(window)->selectSection(QStringLiteral("home"));
    model(window)->selectSection(QStringLiteral("ask"));
    EXPECT_EQ(model(window)->section(), QStringLiteral("ask"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(window->contentItem(), QStringLiteral("ask-section")) != nullptr; }, 30'000));
}

TEST_F(MainWindowView, NewWorkspaceBecomesActiveAndTheSwitchEmptiesTheSelectionAndRebuildsThePage)
{
    auto root = launch();
    QQuickWindow* window = mainWindow(*root);
    MainWindowModel* main = model(window);
    AppState& app = root->appState();

    app.notifications().post(AppNotificationName::showMeetingInMain, {{AppNotificationKey::meetingSlug, "standup"}});
    EXPECT_EQ(main->section(), QStringLiteral("meetings"));
    EXPECT_EQ(main->meetingsSelection(), QStringList {QStringLiteral("standup")});
    app.notifications().post(AppNotificationName::showMeetingInMain, {{QStringLiteral("other"), "x"}});
    EXPECT_EQ(main->meetingsSelection(), QStringList {QStringLiteral("standup")}) << "no slug: nothing happens";
    QObject* pageBefore = find<QObject>(window->contentItem(), QStringLiteral("main-meetings-placeholder"));
    ASSERT_NE(pageBefore, nullptr);
    QPointer<QObject> watchedPage(pageBefore);

    const std::size_t before = app.workspaces().workspaces().size();
    EXPECT_EQ(main->nextWorkspaceShortcut().toStdString(), "Ctrl+Alt+" + std::to_string(before + 1));
    main->beginNewWorkspace();
    ASSERT_TRUE(main->workspaceEditorOpen());
    main->confirmWorkspaceEditor(WorkspaceDraft {" \n ", WorkspaceColor::teal});  // the sheet disables this; the host still refuses
    EXPECT_TRUE(main->workspaceEditorOpen()) << "a blank name keeps the sheet open";
    EXPECT_EQ(main->workspaceEditorError(), QStringLiteral("Enter a workspace name."));
    EXPECT_EQ(app.workspaces().workspaces().size(), before);

    main->workspaceEditor()->setName(QStringLiteral("  Clients "));
    main->workspaceEditor()->chooseColor(QStringLiteral("teal"));
    main->workspaceEditor()->confirm();
    EXPECT_FALSE(main->workspaceEditorOpen());
    EXPECT_TRUE(main->workspaceEditorError().isEmpty());
    ASSERT_EQ(app.workspaces().workspaces().size(), before + 1);
    const WorkspaceRecord& created = app.workspaces().workspaces().back();
    EXPECT_EQ(created.name, "Clients");
    EXPECT_EQ(created.color, WorkspaceColor::teal);
    EXPECT_EQ(app.settings().activeWorkspaceID().toStdString(), created.id.rawValue);
    EXPECT_EQ(main->activeWorkspaceLabelText(), QStringLiteral("Clients"));
    EXPECT_TRUE(main->meetingsSelection().isEmpty()) << "the selection belonged to the old workspace";
    EXPECT_EQ(main->section(), QStringLiteral("meetings")) << "the section stays";
    EXPECT_TRUE(QTest::qWaitFor([&] { return watchedPage.isNull(); }, 30'000))
        << "the old page goes, a new one is built for the workspace";
    EXPECT_NE(find<QObject>(window->contentItem(), QStringLiteral("main-meetings-placeholder")), nullptr);

    // Back through the Workspace menu, which records that the menu was used.
    main->switchWorkspaceFromMenu(QStringLiteral("personal"));
    EXPECT_EQ(app.settings().activeWorkspaceID(), QStringLiteral("personal"));
    EXPECT_EQ(main->activeWorkspaceLabelText(), QString::fromStdString(app.workspaces().workspaces().front().name));
}

TEST_F(MainWindowView, AddSheetFromFiveDroppedFilesScrollsAndFollowsRemovals)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back(m_folder / "media" / ("call-" + std::to_string(i) + ".wav"));
    }
    std::filesystem::create_directories(files.front().parent_path());
    for (const auto& file : files) writeWav(file);
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));

    auto root = launch();
    QQuickWindow* window = mainWindow(*root);
    MainWindowModel* main = model(window);

    // A folder in the drag refuses the whole drop: the overlay says so and nothing opens.
    main->hoverDrop({urls.front(), QUrl::fromLocalFile(QString::fromStdString(files.front().parent_path().string()))});
    EXPECT_TRUE(main->dropActive());
    EXPECT_FALSE(main->dropAccepts());
    EXPECT_EQ(main->dropHeadline(), QStringLiteral("Not an audio or video file"));
    main->exitDrop();
    EXPECT_FALSE(main->dropActive());

    main->hoverDrop(urls);
    EXPECT_EQ(main->dropDetail(), QStringLiteral("5 single files → 5 meetings"));
    main->performDrop(urls);
    EXPECT_FALSE(main->dropActive()) << "the overlay goes as the drop is released";
    AddMeetingSheetModel* sheet = main->addSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->probing(); }, 30'000));

    auto* confirm = find<QObject>(window->contentItem(), QStringLiteral("add-meeting-confirm"));
    auto* header = find<QObject>(window->contentItem(), QStringLiteral("add-meeting-header"));
    auto* label = find<QObject>(window->contentItem(), QStringLiteral("add-meeting-files-label"));
    auto* scroll = find(window->contentItem(), QStringLiteral("add-meeting-file-scroll"));
    auto* title = find<QObject>(window->contentItem(), QStringLiteral("add-meeting-title-field"));
    ASSERT_TRUE(confirm && header && label && scroll && title);
    EXPECT_EQ(header->property("text").toString(), QStringLiteral("Add Meetings from Files"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Files"));
    EXPECT_EQ(confirm->property("text").toString(), QStringLiteral("Add 5 Meetings"));
    EXPECT_TRUE(confirm->property("enabled").toBool());
    EXPECT_FALSE(title->property("enabled").toBool()) << "several meetings are named after their files";
    // Five rows of 38 would need 190: they scroll in 152.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->height() == 152.0; }, 30'000)) << scroll->height();
    EXPECT_EQ(findAll(window->contentItem(), QStringLiteral("add-meeting-file-row")).size(), 5);
    const auto details = findAll(window->contentItem(), QStringLiteral("add-meeting-file-detail"));
    ASSERT_EQ(details.size(), 5);
    const QString detail = details.front()->property("text").toString();
    EXPECT_TRUE(detail.startsWith(QStringLiteral("2 s · "))) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QStringLiteral(" · WAV"))) << detail.toStdString();

    sheet->removeFile(urls[4]);
    EXPECT_FALSE(sheet->filesScroll());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return findAll(window->contentItem(), QStringLiteral("add-meeting-file-row")).size() == 4;
    }, 30'000));
    const auto rows = findAll(window->contentItem(), QStringLiteral("add-meeting-file-row"));
    EXPECT_EQ(scroll->height(), rows.size() * rows.front()->height()) << "four rows stand directly in the list";
    for (int i = 0; i < 3; ++i) sheet->removeFile(urls[i]);
    EXPECT_EQ(header->property("text").toString(), QStringLiteral("Add Meeting from File"));
    EXPECT_EQ(confirm->property("text").toString(), QStringLiteral("Add"));
    EXPECT_TRUE(title->property("enabled").toBool());
    sheet->removeFile(urls[3]);
    EXPECT_FALSE(confirm->property("enabled").toBool()) << "an empty draft is never confirmed";
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("File"));
    auto* dropBox = find(window->contentItem(), QStringLiteral("add-meeting-drop-box"));
    ASSERT_NE(dropBox, nullptr);
    EXPECT_TRUE(dropBox->isVisible());
    auto* summary = find<QObject>(window->contentItem(), QStringLiteral("add-meeting-summary"));
    EXPECT_TRUE(summary->property("text").toString().endsWith(QStringLiteral("MP4 or MOV."))
                || summary->property("text").toString().endsWith(QStringLiteral("WebM or OGG.")));

    // A new request replaces the open sheet with an empty one.
    root->appState().notifications().post(AppNotificationName::showAddMeetingInMain);
    ASSERT_NE(main->addSheet(), nullptr);
    EXPECT_NE(main->addSheet()->requestID(), sheet->requestID());
    main->addSheet()->cancel();
    EXPECT_EQ(main->addSheet(), nullptr);
}

TEST_F(MainWindowView, AddingIntoAnotherWorkspaceTellsWhereAndAQueueThatTakesNothingSaysSo)
{
    const auto audio = m_folder / "media" / "standup.wav";
    std::filesystem::create_directories(audio.parent_path());
    writeWav(audio);
    const QList<QUrl> file {QUrl::fromLocalFile(QString::fromStdString(audio.string()))};

    auto root = launch();
    QQuickWindow* window = mainWindow(*root);
    MainWindowModel* main = model(window);
    AppState& app = root->appState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.workspaces().workspaces().empty(); }, 30'000));
    ASSERT_TRUE(app.createWorkspace("Clients", WorkspaceColor::coral));
    app.switchWorkspace(WorkspaceID::personal());
    main->selectSection(QStringLiteral("home"));

    main->performDrop(file);
    AddMeetingSheetModel* sheet = main->addSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->setWorkspaceIndex(1);
    EXPECT_EQ(sheet->workspaceName(), QStringLiteral("Clients"));
    EXPECT_EQ(sheet->summary(), QStringLiteral("1 single file → 1 meeting in Clients"));
    sheet->confirm();
    EXPECT_EQ(main->addSheet(), nullptr) << "the sheet closes before the files are queued";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.toasts().hasCurrent(); }, 30'000));
    EXPECT_EQ(app.toasts().message(), QStringLiteral("Added to Clients"));
    EXPECT_EQ(app.settings().activeWorkspaceID(), QStringLiteral("personal")) << "the active workspace stays";
    EXPECT_EQ(main->section(), QStringLiteral("home")) << "the Meetings page is not opened for another workspace";
    EXPECT_EQ(app.pipeline().queue()->jobs().size(), 1u);
    app.toasts().dismiss();

    // A locked vault's queue takes nothing: the user is told instead of left guessing.
    root.reset();
    auto locked = launch({{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", "1"}});
    MainWindowModel* lockedMain = model(mainWindow(*locked));
    AddMeetingDraft draft {{audio}, {}, WorkspaceID::personal(), false, false};
    auto adding = lockedMain->performAdd(draft);
    ASSERT_TRUE(QTest::qWaitFor([&] { return locked->appState().toasts().hasCurrent(); }, 30'000));
    EXPECT_EQ(locked->appState().toasts().message(), QStringLiteral("Nothing was added. Try again."));
    EXPECT_TRUE(locked->appState().pipeline().queue()->jobs().empty());
}

// As a new user would: two files added while on battery wait under Home's banner; one is
// written up now, the other moved to another workspace from its row.
TEST_F(MainWindowView, FilesAddedWhileHeldAreWrittenUpAndMovedFromHome)
{
    const auto first = m_folder / "media" / "interview.wav";
    const auto second = m_folder / "media" / "lecture.wav";
    std::filesystem::create_directories(first.parent_path());
    writeWav(first);
    writeWav(second);

    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", "onBattery"}});
    QQuickWindow* window = mainWindow(*root);
    MainWindowModel* main = model(window);
    AppState& app = root->appState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.workspaces().workspaces().empty(); }, 30'000));
    const auto clients = app.createWorkspace("Clients", WorkspaceColor::coral);
    ASSERT_TRUE(clients);
    app.switchWorkspace(WorkspaceID::personal());
    main->selectSection(QStringLiteral("home"));

    auto adding = main->performAdd(AddMeetingDraft {{first, second}, {}, WorkspaceID::personal(), false, false});
    PipelineQueue* queue = app.pipeline().queue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->heldJobs().size() == 2; }, 20'000));
    main->selectSection(QStringLiteral("home"));  // adding opened the Meetings list
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* body = find(window->contentItem(), QStringLiteral("home-hold-body"));
        return body && body->property("text").toString()
            == QStringLiteral("2 meetings are saved and will be written up when your computer is plugged in.");
    }, 30'000));
    const auto jobs = queue->heldJobs();
    const auto idText = [](const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); };

    auto* writeUp = find(window->contentItem(), QStringLiteral("home-write-up-now-") + idText(jobs[0].id));
    ASSERT_NE(writeUp, nullptr);
    QMetaObject::invokeMethod(writeUp, "clicked");
    EXPECT_FALSE(queue->isHeld(jobs[0].id));

    // The other job's own row, its move menu open, the workspace chosen.
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = find(window->contentItem(), QStringLiteral("home-job-") + idText(jobs[1].id));
        return row && find(row, QStringLiteral("home-move-job"));
    }, 30'000));
    QMetaObject::invokeMethod(find(row, QStringLiteral("home-move-job")), "clicked");
    QQuickItem* target = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* item : findAll(window->contentItem(), QStringLiteral("home-move-to-") + QString::fromStdString(clients->id.rawValue))) {
            if (item->isVisible()) target = item;
        }
        return target != nullptr;
    }, 30'000));
    QMetaObject::invokeMethod(target, "triggered");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto moved = queue->job(jobs[1].id);
        return moved && moved->workspaceID == clients->id;
    }, 30'000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        auto* line = find(window->contentItem(), QStringLiteral("home-queue-elsewhere"));
        return line && line->property("text").toString() == QStringLiteral("1 more waiting in Clients");
    }, 30'000));
}

TEST_F(MainWindowView, CitationSelectsTheMeetingAndLeavesTheJumpForItsDocument)
{
    auto root = launch();
    QQuickWindow* window = mainWindow(*root);
    MainWindowModel* main = model(window);
    main->setMeetingsSelection({QStringLiteral("other")});
    main->selectSection(QStringLiteral("dictionary"));

    main->openCitation(QStringLiteral("standup"), QStringLiteral("ship it"), 7);
    EXPECT_EQ(main->section(), QStringLiteral("meetings"));
    EXPECT_EQ(main->meetingsSelection(), QStringList {QStringLiteral("standup")});
    const auto& pending = root->appState().searchNavigator().pending();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->slug, "standup");
    EXPECT_EQ(pending->query, "ship it");
    EXPECT_EQ(pending->target, MeetingSearchTarget::transcript(7));

    // With call detection off, the first-meeting fix asks the gate, which wants its
    // acknowledgement first.
    main->performSetupTask(SetupTask::firstMeeting);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root->scenes().openWindow(QStringLiteral("recording-gate")) != nullptr; }, 30'000));
}

TEST(AddMeetingSheetModel, AFileRemovedWhileItIsProbedKeepsNoResultAndIsProbedAgainWhenReAdded)
{
    const std::filesystem::path slow = "/media/slow.wav", quick = "/media/quick.wav";
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto slowCalls = std::make_shared<std::atomic<int>>(0);
    AddMeetingSheetModel::Probe probe = [release, slowCalls, slow](const std::filesystem::path& file) {
        if (file == slow && ++*slowCalls == 1) {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return AddMeetingFileInfo {60.0, std::nullopt, std::string("WAV")};
    };
    const std::vector<WorkspaceRecord> workspaces = {{WorkspaceID::personal(), "Personal", WorkspaceColor::blue, 0, {}, {}}};
    AddMeetingSheetModel sheet(QStringLiteral("r"), AddMeetingDraft {{slow, quick}, {}, WorkspaceID::personal(), false, false},
                               workspaces, false, probe);
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); };
    const auto detailOf = [&](const std::filesystem::path& path) {
        for (const QVariant& row : sheet.files()) {
            if (row.toMap().value("url").toUrl() == url(path)) return row.toMap().value("detail").toString();
        }
        return QStringLiteral("<absent>");
    };

    QTest::qWait(20);  // the slow probe is running
    sheet.removeFile(url(slow));
    release->store(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.probing(); }, 30'000));
    QTest::qWait(50);  // the cut-short probe has come back by now, and must have been dropped
    EXPECT_EQ(sheet.files().size(), 1);
    EXPECT_EQ(detailOf(quick), QStringLiteral("1 min · WAV"));

    // Had the cut-short result been kept, the file would count as described and not be probed.
    sheet.addFiles({url(slow)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.probing(); }, 30'000));
    EXPECT_EQ(slowCalls->load(), 2);
    EXPECT_EQ(detailOf(slow), QStringLiteral("1 min · WAV"));
    sheet.addFiles({url(quick), url(slow)});
    EXPECT_EQ(sheet.files().size(), 2) << "listed files are not added or probed again";
}

TEST_F(MainWindowView, StopAndIgnoreAlertClosesUnansweredWhenTheRecordedApplicationChanges)
{
    auto root = launch();
    AppState& app = root->appState();
    auto snapshot = std::make_shared<CallDetectionSnapshot>();
    MainWindowServices services;
    services.settings = &app.settings();
    services.workspaces = &app.workspaces();
    services.notifications = &app.notifications();
    services.callDetection = [snapshot] { return *snapshot; };
    MainWindowModel model(std::move(services));

    QQmlEngine& engine = root->scenes().engine();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tallyhollow.MainWindow\n"
                      "Window { width: 600; height: 400; visible: true; required property var m\n"
                      "  StopAndIgnoreAlert { anchors.centerIn: parent; model: m } }",
                      QUrl());
    std::unique_ptr<QObject> window(component.createWithInitialProperties({{"m", QVariant::fromValue(&model)}}));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* alert = window->findChild<QObject*>(QStringLiteral("stop-and-ignore-alert"));
    ASSERT_NE(alert, nullptr);

    *snapshot = {TranscriberState::recording, true, false, std::string("Zoom"), true};
    model.callDetectionChanged();
    EXPECT_TRUE(model.showsStopAndIgnore());
    EXPECT_EQ(model.stopAndIgnoreTitle(), QStringLiteral("Stop & Ignore Zoom"));
    EXPECT_EQ(model.stopAndIgnoreButtonText(), QStringLiteral("Stop && Ignore Zoom"));
    EXPECT_EQ(model.recordTitle(), QStringLiteral("Stop"));
    EXPECT_EQ(model.pillLabel(), QStringLiteral("Recording"));
    model.pressStopAndIgnore();
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(alert->property("title").toString(), QStringLiteral("Stop & Ignore Zoom?"));
    auto* confirm = window->findChild<QObject*>(QStringLiteral("stop-and-ignore-confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->property("text").toString(), QStringLiteral("Stop && Ignore")) << "a lone & is a mnemonic mark";
    EXPECT_TRUE(model.stopAndIgnoreMessage().contains(QStringLiteral("won't start recording Zoom again")));

    model.callDetectionChanged();  // the same application goes on: the question stays
    EXPECT_TRUE(alert->property("visible").toBool());

    snapshot->autoRecordingAppName = "Teams";
    model.callDetectionChanged();
    EXPECT_TRUE(model.pendingStopAndIgnore().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alert->property("visible").toBool(); }, 30'000));

    model.pressStopAndIgnore();
    EXPECT_EQ(model.pendingStopAndIgnore(), QStringLiteral("Teams"));
    *snapshot = {};  // the recording ends
    model.callDetectionChanged();
    EXPECT_TRUE(model.pendingStopAndIgnore().isEmpty());
    EXPECT_FALSE(model.showsStopAndIgnore());
    EXPECT_EQ(model.pillLabel(), QStringLiteral("Off"));
    EXPECT_EQ(model.recordTitle(), QStringLiteral("Record"));
}

TEST_F(MainWindowView, LockedVaultShowsTheLockedScreenTakesNoDropsAndDisablesRecordingCommands)
{
    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", "1"}});
    QQuickWindow* window = mainWindow(*root);
    MainWindowModel* main = model(window);
    EXPECT_TRUE(main->vaultLocked());
    EXPECT_EQ(find(window->contentItem(), QStringLiteral("main-sidebar")), nullptr);
    main->hoverDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a.wav"))});
    EXPECT_FALSE(main->dropActive());
    root->appState().notifications().post(AppNotificationName::showAddMeetingInMain);
    EXPECT_EQ(main->addSheet(), nullptr);
    for (const char* name : {"menu-start-stop-call-detection", "menu-record-app", "menu-add-meeting-from-file"}) {
        auto* action = window->findChild<QObject*>(QString::fromUtf8(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->property("enabled").toBool()) << name;
    }
    auto* review = window->findChild<QObject*>(QStringLiteral("menu-review-speakers"));
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->property("enabled").toBool());
}

TEST_F(MainWindowView, LiveCaptionsAreOffUnlessSwitchedOnAndThenTheirPanelCanBeMoved)
{
    for (const bool switchedOn : {false, true}) {
        SCOPED_TRACE(switchedOn);
        auto root = launch({}, switchedOn ? std::vector<std::string>{"Tallyhollow", "--live-captions"}
                                          : std::vector<std::string>{"Tallyhollow"});
        QQuickWindow* window = mainWindow(*root);
        EXPECT_EQ(root->appState().liveCaptionsSwitchedOn(), switchedOn);
        auto* move = window->findChild<QObject*>(QStringLiteral("menu-move-live-captions"));
        ASSERT_NE(move, nullptr);
        EXPECT_EQ(move->property("enabled").toBool(), switchedOn);
        // Not recording: no panel either way.
        EXPECT_FALSE(root->appState().liveCaptions().hasContent());
        root.reset();
    }
}

TEST_F(MainWindowView, TheKeyboardShortcutsCardListsWhatTheWindowsReallyBind)
{
    auto root = launch();
    QQuickWindow* main = mainWindow(*root);
    auto meeting = root->scenes().openMeetingWindow(QStringLiteral("no-such-meeting"));
    ASSERT_TRUE(meeting.has_value());
    auto card = root->scenes().openScene(QStringLiteral("shortcuts"));
    ASSERT_TRUE(card.has_value());

    // Every key the menus and the windows' own key handling bind, with the titles it goes by.
    std::map<QString, std::set<QString>> bound;
    const auto portable = [](const QString& keys) { return QKeySequence(keys).toString(QKeySequence::PortableText); };
    for (QQuickWindow* window : {main, *meeting, *card}) {
        for (QObject* object : window->findChildren<QObject*>()) {
            if (object->inherits("QQuickAction") && !object->property("shortcut").toString().isEmpty()) {
                bound[portable(object->property("shortcut").toString())].insert(object->property("text").toString());
            } else if (auto* shortcut = qobject_cast<QShortcut*>(object)) {
                bound[shortcut->key().toString(QKeySequence::PortableText)];
            }
        }
    }
    ASSERT_FALSE(bound.empty());

    std::set<QString> listed;
    for (const ShortcutCheatSheet::Group& group : ShortcutCheatSheet::groups()) {
        for (const ShortcutCheatSheet::Item& item : group.items) {
            const QString title = QString::fromStdString(item.title);
            const QString keys = QString::fromStdString(item.shortcut);
            SCOPED_TRACE(title.toStdString());
            if (keys.endsWith(QStringLiteral("1\u20139"))) {
                // One key per workspace; a new data folder has one.
                const QString stem = keys.chopped(3);
                for (int digit = 1; digit <= 9; ++digit) {
                    listed.insert(portable(stem + QString::number(digit)));
                }
                EXPECT_TRUE(bound.contains(portable(stem + QStringLiteral("1"))));
                continue;
            }
            listed.insert(portable(keys));
            const auto it = bound.find(portable(keys));
            ASSERT_NE(it, bound.end()) << keys.toStdString() << " is listed but nothing binds it";
            if (it->second.empty()) {
                continue;  // a window's own key, not a menu item
            }
            const bool named = it->second.contains(title)
                || (title == QStringLiteral("Start / Stop Call Detection")
                    && (it->second.contains(QStringLiteral("Start Call Detection"))
                        || it->second.contains(QStringLiteral("Stop Call Detection"))));
            EXPECT_TRUE(named) << keys.toStdString() << " is bound under another name: "
                               << QStringList(it->second.begin(), it->second.end()).join(u", ").toStdString();
        }
    }
    for (const auto& [keys, titles] : bound) {
        EXPECT_TRUE(listed.contains(keys)) << keys.toStdString() << " is bound but the card does not list it";
    }
}

}  // namespace
