#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneCatalog.h"
#include "App/SceneHost.h"
#include "MainWindow/UI/AddMeetingSheetModel.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Support/AppPaths.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/UndoManager.h"
#include "UI/ToastCenter.h"

#include "AppTestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

class Scenes : public ::testing::Test {
protected:
    AppPaths paths() const { return m_folder.paths(); }
    std::unique_ptr<RootApp> launch(std::vector<std::string> arguments = {"Tallyhollow"},
                                    Environment environment = {},
                                    std::chrono::milliseconds autoWatchDelay = LaunchSwitches::defaultAutoWatchDelay)
    {
        environment = m_folder.environment(std::move(environment));
        LaunchSwitches switches = LaunchSwitches::read(arguments, environment);
        switches.autoWatchDelay = autoWatchDelay;
        return std::make_unique<RootApp>(paths(), environment, switches);
    }

    // Launched with the recording responsibility acknowledged, so the setup guide no longer
    // stands in for the main window; null when it never opened.
    static QQuickWindow* launchToMainWindow(RootApp& root)
    {
        (void)root.appState().settings().grantRecordingResponsibility(
            std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()), QStringLiteral("1.0"));
        root.launch();
        (void)QTest::qWaitFor([&] { return root.scenes().openWindow(QStringLiteral("main")) != nullptr; }, 10'000);
        return root.scenes().openWindow(QStringLiteral("main"));
    }

    AppTestHome m_folder;
};

TEST_F(Scenes, MainWindowOpensAtLaunchWithItsIdentifier)
{
    auto root = launch();
    QQuickWindow* main = launchToMainWindow(*root);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->objectName(), QStringLiteral("main"));
    EXPECT_EQ(main->title(), QStringLiteral("Home")) << "the window is titled after its section";
    EXPECT_TRUE(main->isVisible());
    // Its default size, shrunk onto a screen smaller than that.
    const QRect area = main->screen()->availableGeometry();
    EXPECT_EQ(main->size(), QSize(1200, 680).boundedTo(area.size()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main, 30'000));
}

TEST_F(Scenes, TheMainWindowLaysOutAtAnyWidthAPersonGivesIt)
{
    auto root = launch();
    QQuickWindow* main = launchToMainWindow(*root);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 30'000));
    // Narrower and lower than its content asks, down to almost nothing, and back: each one laid out
    // and drawn.
    main->setMinimumSize(QSize(1, 1));
    for (const QSize size : {QSize(700, 500), QSize(320, 240), QSize(40, 30), QSize(1, 1), QSize(1100, 650)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        main->resize(size);
        QQuickItem* content = main->contentItem();
        ASSERT_TRUE(QTest::qWaitFor([&] { return qRound(content->width()) == size.width(); }, 10'000));
        main->grabWindow();
        EXPECT_TRUE(main->isVisible());
    }
}

TEST_F(Scenes, EverySingleWindowOpensByIdentifierOnceAndClosesAlone)
{
    auto root = launch();
    SceneHost& scenes = root->scenes();
    for (const SceneDescriptor& scene : sceneCatalog()) {
        if (scene.kind != SceneKind::singleWindow) {
            continue;
        }
        const QString identifier = QString::fromStdString(scene.identifier);
        SCOPED_TRACE(scene.identifier);
        auto first = scenes.openScene(identifier);
        ASSERT_TRUE(first) << first.error().detail;
        EXPECT_EQ((*first)->objectName(), identifier);
        if (!scene.title.empty()) {
            EXPECT_EQ((*first)->title(), QString::fromStdString(scene.title));
        }
        auto again = scenes.openScene(identifier);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *first) << "an open single window is raised, not opened twice";
    }

    scenes.closeWindow(QStringLiteral("record-app"));
    QCoreApplication::processEvents();
    EXPECT_EQ(scenes.openWindow(QStringLiteral("record-app")), nullptr);
    EXPECT_NE(scenes.openWindow(QStringLiteral("settings")), nullptr) << "closing one window closes no other";
    scenes.closeWindow(QStringLiteral("no-such-window"));  // does nothing

    const auto unknown = scenes.openScene(QStringLiteral("no-such-window"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, SceneError::Kind::unknownScene);
}

TEST_F(Scenes, MainAndSettingsShowTheSameToastsAndClosingSettingsKeepsThemShowing)
{
    auto root = launch();
    root->launch();
    root->focus(AppWindowFocusPolicy::Kind::main);
    ToastCenter& toasts = root->appState().toasts();
    QQuickWindow* main = root->scenes().openWindow(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.isHosted(); }, 30'000));
    auto* mainUndo = main->property("undoManager").value<UndoManager*>();
    ASSERT_NE(mainUndo, nullptr);
    EXPECT_EQ(toasts.undoManager(), mainUndo);

    auto settings = root->scenes().openScene(QStringLiteral("settings"));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.undoManager() != mainUndo; }, 30'000));
    EXPECT_EQ(toasts.undoManager(), (*settings)->property("undoManager").value<UndoManager*>());

    root->scenes().closeWindow(QStringLiteral("settings"));
    QTest::qWait(50);
    EXPECT_TRUE(toasts.isHosted()) << "the main window still shows the centre";
    EXPECT_EQ(toasts.undoManager(), mainUndo);
    Toast shown;
    shown.message = "Exported to ~/Notes";
    toasts.show(shown);
    EXPECT_TRUE(toasts.current());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        auto* message = main->findChild<QQuickItem*>(QStringLiteral("toast-message"));
        return message && message->property("text").toString() == "Exported to ~/Notes";
    }, 30'000));
    // With TALLYHOLLOW_SCREENSHOT_DIR set, a picture of the window to be looked at.
    if (const QString folder = qEnvironmentVariable("TALLYHOLLOW_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QTest::qWait(300);
        main->grabWindow().save(folder + "/main-window-toast.png");
    }
}

TEST_F(Scenes, MeetingWindowsAreKeyedBySlug)
{
    auto root = launch();
    NotificationBus& bus = root->appState().notifications();
    bus.post(AppNotificationName::focusMeetingOpen, {{AppNotificationKey::meetingSlug, QStringLiteral("standup")}});
    bus.post(AppNotificationName::focusMeetingOpen, {{AppNotificationKey::meetingSlug, QStringLiteral("standup")}});
    bus.post(AppNotificationName::focusMeetingOpen, {{AppNotificationKey::meetingSlug, QStringLiteral("retro")}});
    bus.post(AppNotificationName::focusMeetingOpen, {{AppNotificationKey::meetingSlug, QString()}});

    QQuickWindow* standup = root->scenes().openWindow(QStringLiteral("meeting:standup"));
    QQuickWindow* retro = root->scenes().openWindow(QStringLiteral("meeting:retro"));
    ASSERT_NE(standup, nullptr);
    ASSERT_NE(retro, nullptr);
    EXPECT_NE(standup, retro);
    EXPECT_EQ(standup->objectName(), QStringLiteral("meeting-detail"));
    EXPECT_EQ(root->scenes().openWindow(QStringLiteral("meeting:")), nullptr);
}

TEST_F(Scenes, FocusSceneOpenNeedsATextSceneIdentifier)
{
    auto root = launch();
    NotificationBus& bus = root->appState().notifications();
    bus.post(AppNotificationName::focusSceneOpen, {});
    bus.post(AppNotificationName::focusSceneOpen, {{AppNotificationKey::sceneID, QString()}});
    EXPECT_EQ(root->scenes().openWindow(QStringLiteral("settings")), nullptr);
    bus.post(AppNotificationName::focusSceneOpen, {{AppNotificationKey::sceneID, QStringLiteral("settings")}});
    EXPECT_NE(root->scenes().openWindow(QStringLiteral("settings")), nullptr);
}

// The three seconds themselves are timed on the built application (AppProcessTests).
TEST_F(Scenes, AutoWatchStartIsPostedOnceAfterItsDelay)
{
    constexpr auto delay = std::chrono::milliseconds(400);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Environment environment;
        bool posts;
    };
    const Case cases[] = {
        {"auto-watch", {"Tallyhollow", "--auto-watch"}, {}, true},
        {"suppressed", {"Tallyhollow", "--auto-watch"}, {{LaunchSwitches::suppressAutoWatchVariable, "1"}}, false},
        {"diagnostic mode", {"Tallyhollow", "--auto-watch", "--audio-input-spike"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        auto root = launch(c.arguments, c.environment, delay);
        std::vector<qint64> postedAt;
        root->appState().notifications().observe(AppNotificationName::autoWatchStart, root.get(),
                                                 [&](const NotificationUserInfo&) { postedAt.push_back(clock.elapsed()); });
        // A start that should come is awaited; then, well past the delay, a second or a
        // wrongly scheduled one would show.
        if (c.posts) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !postedAt.empty(); }, 10'000));
        }
        QTest::qWait(int(delay.count()) + 1500);
        if (c.posts) {
            ASSERT_EQ(postedAt.size(), 1u);
            EXPECT_GE(postedAt.front(), delay.count());
        } else {
            EXPECT_TRUE(postedAt.empty());
        }
    }
}

TEST_F(Scenes, AutoWatchWithoutAcknowledgementsAsksBeforeRecording)
{
    auto root = launch();
    root->appState().notifications().post(AppNotificationName::autoWatchStart);
    QQuickWindow* gate = root->scenes().openWindow(QStringLiteral("recording-gate"));
    ASSERT_NE(gate, nullptr) << "a first start of call detection shows the recording gate";
    EXPECT_EQ(gate->title(), QStringLiteral("Before you record"));
    EXPECT_TRUE(root->appState().recordingGate().hasPendingAction());
}

TEST_F(Scenes, MainWindowShowsLockedMeetingsOnlyAfterADegradedStart)
{
    struct Case {
        const char* name;
        Environment environment;
        bool locked;
    };
    const Case cases[] = {
        {"healthy start", {}, false},
        {"forced with 1", {{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", "1"}}, true},
        {"forced by kind", {{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", "migrationFailed"}}, true},
        {"unknown kind forces nothing", {{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", "sometimes"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = launch({"Tallyhollow"}, c.environment);
        root->launch();
        root->focus(AppWindowFocusPolicy::Kind::main);
        QQuickWindow* main = root->scenes().openWindow(QStringLiteral("main"));
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->findChild<QQuickItem*>(QStringLiteral("locked-meetings")) != nullptr, c.locked);
        EXPECT_EQ(root->appState().vaultLocked(), c.locked);
        ASSERT_NE(root->appState().meetingsDB(), nullptr) << "a locked start still has an in-memory database";
        if (!c.locked) {
            EXPECT_TRUE(std::filesystem::exists(paths().vaultDB)) << "a healthy start opens the encrypted database";
        }
    }
}

TEST_F(Scenes, AudioInputSpikeStartsDuringConstructionBeforeAnyWindow)
{
    auto root = launch({"Tallyhollow", "--audio-input-spike"});
    EXPECT_TRUE(root->appState().audioInputDiagnosticSpikeActive());
    EXPECT_EQ(root->scenes().openWindow(QStringLiteral("main")), nullptr);

    QSignalSpy changed(&root->appState(), &AppState::audioInputDiagnosticSpikeChanged);
    root->appState().startAudioInputDiagnosticSpike();  // a second start does nothing
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(Scenes, FilesDroppedOnTheMainWindowOpenTheAddSheetAndReachTheQueue)
{
    const auto audio = m_folder / "drop" / "standup.wav";
    std::filesystem::create_directories(audio.parent_path());
    std::ofstream(audio) << "RIFF";
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(audio.string()));
    const QUrl directory = QUrl::fromLocalFile(QString::fromStdString(audio.parent_path().string()));
    struct Case {
        const char* name;
        Environment environment;
        QList<QUrl> urls;
        bool taken;
    };
    const Case cases[] = {
        {"an audio file", {}, {file}, true},
        {"a folder refuses the whole drop", {}, {file, directory}, false},
        {"locked vault", {{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", "1"}}, {file}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = launch({"Tallyhollow"}, c.environment);
        root->launch();
        root->focus(AppWindowFocusPolicy::Kind::main);
        QQuickWindow* main = root->scenes().openWindow(QStringLiteral("main"));
        ASSERT_NE(main, nullptr);
        auto* model = main->property("model").value<MainWindowModel*>();
        ASSERT_NE(model, nullptr);
        model->performDrop(c.urls);
        ASSERT_EQ(model->addSheet() != nullptr, c.taken);
        if (c.taken) model->addSheet()->confirm();
        // The job arrives once the meeting lookups have run off the GUI thread.
        const std::size_t expected = c.taken ? 1U : 0U;
        QElapsedTimer waited;
        waited.start();
        while (root->appState().pipeline().queue()->jobs().size() < expected && waited.elapsed() < 5'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(root->appState().pipeline().queue()->jobs().size(), expected);
        EXPECT_EQ(model->addSheet(), nullptr) << "confirming closes the sheet";
    }
}

}  // namespace

namespace {

double relativeLuminance(QColor colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QQuickItem* highlightedFileRow(QQuickItem* item)
{
    if (QString::fromLatin1(item->metaObject()->className()).contains(QStringLiteral("FileDialogDelegate"))
        && item->property("highlighted").toBool()) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = highlightedFileRow(child)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// The file dialogs our windows open: the chosen row's text must stand out from its highlight.
TEST_F(Scenes, AFileDialogsChosenRowIsReadable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"a-standup.wav", "b-review.m4a"}) {
        std::ofstream(std::filesystem::path(folder.path().toStdString()) / name) << "x";
    }
    auto prepared = PreparedScenes::start();
    QQmlComponent component(prepared->engine.get());
    component.setData(QStringLiteral(R"(import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
ApplicationWindow {
    width: 800; height: 600; visible: true
    property alias folder: dialog.currentFolder
    FileDialog { id: dialog }
    function openDialog() { dialog.open() }
})").toUtf8(), QUrl(QStringLiteral("qrc:/scene-file-dialog-check.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    window->setProperty("folder", QUrl::fromLocalFile(folder.path()));
    QMetaObject::invokeMethod(window, "openDialog");
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = highlightedFileRow(window->contentItem())) != nullptr; }, 30'000))
        << "the dialog showed no chosen row";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30'000));
    QTest::qWait(100);

    const QImage image = window->grabWindow();
    const qreal ratio = image.devicePixelRatio();
    const QRect area = row->mapRectToScene(row->boundingRect()).toAlignedRect();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            counts[image.pixel(int(x * ratio), int(y * ratio))]++;
        }
    }
    ASSERT_FALSE(counts.isEmpty());
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > counts[background]) background = it.key();
    }
    // The text: the colour furthest in luminance from the highlight, seen often enough to be
    // glyph cores rather than a stray anti-aliased edge.
    const double backgroundLuminance = relativeLuminance(QColor(background));
    double contrast = 1.0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() < 3) continue;
        const double l = relativeLuminance(QColor(it.key()));
        contrast = std::max(contrast, (std::max(l, backgroundLuminance) + 0.05) / (std::min(l, backgroundLuminance) + 0.05));
    }
    EXPECT_GE(contrast, 3.0) << "chosen row's background " << QColor(background).name().toStdString();
}
