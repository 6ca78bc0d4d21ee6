// The root application's window routes and shared actions over the real application state,
// scenes and window-focus coordinator, offscreen.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "Detection/WatchingController.h"
#include "MainWindow/Home/UI/HomeSectionModel.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsNavigator.h"
#include "SetupWizard/UI/SetupGuideModel.h"
#include "Support/AppPaths.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/DesktopNotifications.h"
#include "Support/Platform/NotificationManager.h"

#include "AppTestHome.h"

#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class RootRoutes : public ::testing::Test {
protected:
    std::unique_ptr<RootApp> start(std::vector<std::string> arguments = {"Tallyhollow"})
    {
        const Environment environment = m_home.environment();
        auto root = std::make_unique<RootApp>(m_home.paths(), environment, LaunchSwitches::read(arguments, environment));
        root->setSettingsOpener([this](const QString& tab, const QString& anchor) { settingsRequests.push_back({tab, anchor}); });
        return root;
    }
    static void finishSetup(RootApp& root)
    {
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        (void)root.appState().settings().grantRecordingResponsibility(now, QStringLiteral("1.0"));
        (void)root.appState().settings().grantCallDetectionAcknowledgement(now, QStringLiteral("1.0"));
    }
    static QQuickWindow* window(RootApp& root, const char* key)
    {
        return qobject_cast<QQuickWindow*>(root.windowFocus().registry().window(AppWindowKey::scene(QString::fromLatin1(key))));
    }

    AppTestHome m_home;
    std::vector<std::pair<QString, QString>> settingsRequests;
};

TEST_F(RootRoutes, AFirstLaunchShowsTheSetupGuideAndAVisibleMainWindowWinsOverIt)
{
    auto root = start();
    ASSERT_TRUE(root->appState().settings().shouldOfferSetupGuide());
    root->launch();
    EXPECT_EQ(window(*root, "setup"), nullptr) << "nothing before the event loop runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "setup") != nullptr; }, 10'000));
    EXPECT_EQ(window(*root, "main"), nullptr);

    root->focus(AppWindowFocusPolicy::Kind::main);
    QQuickWindow* main = window(*root, "main");
    ASSERT_NE(main, nullptr);
    window(*root, "setup")->close();
    root->appState().notifications().post(AppNotificationName::showMain);
    EXPECT_EQ(window(*root, "setup"), nullptr) << "the guide is still due, but the main window is visible";
    EXPECT_EQ(window(*root, "main"), main);

    main->close();
    finishSetup(*root);
    root->appState().notifications().post(AppNotificationName::showMain);
    EXPECT_NE(window(*root, "main"), nullptr);
    EXPECT_EQ(window(*root, "setup"), nullptr);
}

TEST_F(RootRoutes, DoneInTheGuideOpensTheMainWindowAndHelpOpensTheGuideAgain)
{
    auto root = start();
    root->launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "setup") != nullptr; }, 10'000));
    auto* guide = window(*root, "setup")->property("guide").value<SetupGuideModel*>();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->page(), SetupGuideModel::Page::Guide);
    guide->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "main") != nullptr; }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window(*root, "setup") == nullptr; }, 10'000));
    const SetupGuideState done = root->appState().settings().setupGuide();
    EXPECT_TRUE(done.isComplete());
    EXPECT_EQ(done.completedAppVersion, "?") << "no version is set outside the application's main";
    EXPECT_FALSE(root->appState().settings().shouldOfferSetupGuide());

    root->focus(AppWindowFocusPolicy::Kind::setup);  // Help > Setup Guide
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "setup") != nullptr; }, 10'000));
    EXPECT_EQ(guide->step(), SetupGuideModel::Step::Device) << "each opening starts afresh";
}

TEST_F(RootRoutes, AddMeetingOpensTheMainWindowThenItsSheet)
{
    auto root = start();
    finishSetup(*root);
    ASSERT_EQ(window(*root, "main"), nullptr);
    root->showAddMeeting();
    QQuickWindow* main = window(*root, "main");
    ASSERT_NE(main, nullptr);
    auto* model = main->property("model").value<MainWindowModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_NE(model->addSheet(), nullptr);
}

TEST_F(RootRoutes, SettingsRequestsReachTheSettingsOpener)
{
    auto root = start();
    NotificationBus& bus = root->appState().notifications();
    bus.post(AppNotificationName::showSettings, {{AppNotificationKey::settingsTab, "protocolTab"},
                                                 {AppNotificationKey::settingsAnchor, "summaryModel"}});
    bus.post(AppNotificationName::showSettings);
    bus.post(AppNotificationName::showPermissionSettings);
    // A tap on "Model Download Failed" goes the same way.
    root->notificationManager().perform(*NotificationRouter::route(
        "openSettings", QString::fromLatin1(DesktopNotifications::defaultActionIdentifier), {}));
    EXPECT_EQ(settingsRequests, (std::vector<std::pair<QString, QString>> {{"protocolTab", "summaryModel"},
                                                                          {"", ""},
                                                                          {"advanced", "permissions"},
                                                                          {"protocolTab", "summaryModel"}}));
}

// The composition root's language-model panes over the real application state.
TEST_F(RootRoutes, TheSettingsWindowShowsTheAIAssistantsTab)
{
    const Environment environment = m_home.environment();
    auto root = std::make_unique<RootApp>(m_home.paths(), environment, LaunchSwitches::read({"Tallyhollow"}, environment));
    finishSetup(*root);
    root->openSettings(QStringLiteral("assistants"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "settings") != nullptr; }, 10'000));
    QQuickWindow* settings = window(*root, "settings");
    const auto find = [settings](const char* name) -> QQuickItem* {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == QLatin1String(name)) return item;
            for (QQuickItem* child : item->childItems()) {
                if (QQuickItem* found = walk(child)) return found;
            }
            return nullptr;
        };
        return walk(settings->contentItem());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("assistantAccessStatusRow") != nullptr; }, 10'000));
    EXPECT_EQ(find("assistantAccessStatusRow")->property("text").toString(), "Off. No assistant can access your meetings.");
    ASSERT_NE(find("assistantAccessToggle"), nullptr);
}

TEST_F(RootRoutes, WindowRequestsFromNotificationsGoThroughTheCoordinator)
{
    auto root = start();
    NotificationBus& bus = root->appState().notifications();
    const auto before = root->windowFocus().generation();
    bus.post(AppNotificationName::showMeetingDetail, {{AppNotificationKey::meetingSlug, "no-such-meeting"}});
    EXPECT_NE(root->windowFocus().registry().window(AppWindowKey::meeting("no-such-meeting")), nullptr)
        << "a slug that names no meeting still gets its window";
    bus.post(AppNotificationName::showMeetingDetail, {{AppNotificationKey::meetingSlug, ""}});
    bus.post(AppNotificationName::focusMeetingOpen);
    EXPECT_EQ(root->windowFocus().generation(), before + 1);

    // The pipeline's naming requests bring no window; a response to the notification does.
    bus.post(AppNotificationName::showSpeakerNaming);
    EXPECT_EQ(root->windowFocus().generation(), before + 1);
    root->notificationManager().perform(NotificationRoutedAction {NotificationRoutedAction::Kind::showSpeakerNaming, {}, {}, {}});
    EXPECT_EQ(root->windowFocus().generation(), before + 2);
    EXPECT_FALSE(root->appState().selectedNamingJobID()) << "no job waits, so none is selected";
    // A notification of one job's speakers shows that job's, whichever was shown before.
    const QUuid job = QUuid::createUuid();
    root->appState().setSelectedNamingJobID(QUuid::createUuid());
    root->notificationManager().perform(NotificationRoutedAction {
        NotificationRoutedAction::Kind::showSpeakerNaming, job.toString(QUuid::WithoutBraces).toUpper(), {}, {}});
    EXPECT_EQ(root->appState().selectedNamingJobID(), job);

    bus.post(AppNotificationName::showRecordingGate);
    EXPECT_NE(window(*root, "recording-gate"), nullptr);
}

TEST_F(RootRoutes, TheErrorRouteSelectsHome)
{
    auto root = start();
    AppSettings& settings = root->appState().settings();
    (void)settings.setMainSelectedSection(QStringLiteral("meetings"));
    root->appState().notifications().post(AppNotificationName::showErrorInMain);
    EXPECT_EQ(settings.mainSelectedSection(), "home") << "even without a job";
}

TEST_F(RootRoutes, ALaterLaunchsSwitchesShowAskAndTurnOnLiveCaptions)
{
    auto root = start();
    finishSetup(*root);
    root->launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "main") != nullptr; }, 10'000));
    ASSERT_FALSE(root->appState().liveCaptionsSwitchedOn());

    root->takeHandedOverSwitches(LaunchSwitches::read({"Tallyhollow", "--ask", "--live-captions"}, {}));
    QQuickWindow* main = window(*root, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->property("model").value<MainWindowModel*>()->section(), "ask");
    EXPECT_TRUE(root->appState().liveCaptionsSwitchedOn());
    const auto sections = main->property("model").value<MainWindowModel*>()->sections();
    EXPECT_FALSE(std::ranges::any_of(sections, [](const QVariant& s) { return s.toMap().value(QStringLiteral("rawValue")) == QStringLiteral("ask"); }))
        << "Ask stays out of the sidebar";
}

TEST_F(RootRoutes, TheStatusAndSetupFixesOpenTheSettingsTheyName)
{
    auto root = start();
    root->launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window(*root, "setup") != nullptr; }, 10'000));
    auto* guide = window(*root, "setup")->property("guide").value<SetupGuideModel*>();
    ASSERT_NE(guide, nullptr);
    root->focus(AppWindowFocusPolicy::Kind::main);
    auto* main = window(*root, "main")->property("model").value<MainWindowModel*>();
    ASSERT_NE(main, nullptr);
    auto* home = qobject_cast<HomeSectionModel*>(main->homeSection());
    ASSERT_NE(home, nullptr);
    SettingsNavigator& navigator = root->appState().settingsNavigator();
    // The Settings window takes a request as it shows: what was asked is read as it is made.
    std::optional<SettingsDestination> asked;
    QObject::connect(&navigator, &SettingsNavigator::pendingChanged, [&] {
        if (navigator.pending()) asked = navigator.pending()->destination;
    });
    const SettingsDestination provider {SettingsTab::protocolTab, SettingsAnchor::summaryProvider};
    struct Case {
        const char* name;
        std::function<void()> press;
        SettingsDestination destination;
    };
    const Case cases[] = {
        {"Home's setup row without a shipped summary model", [&] { main->performSetupTask(SetupTask::summaryProvider); },
         provider},
        {"the guide's Choose Provider", [&] { guide->chooseSummaryProvider(); }, provider},
        {"Home's Audio Settings after a failed recording", [&] { home->openAudioSettings(); },
         SettingsDestination {SettingsTab::audio}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.reset();
        c.press();
        EXPECT_EQ(asked, c.destination);
    }
}

TEST(ErrorRouteWorkspace, OnlyAQueuedJobNamesAWorkspace)
{
    PipelineJob job;
    job.id = QUuid::createUuid();
    job.workspaceID = WorkspaceID {"client"};
    PipelineJob unassigned;
    unassigned.id = QUuid::createUuid();
    const std::vector<PipelineJob> jobs {job, unassigned};
    const auto text = [](QUuid id) { return std::optional(id.toString(QUuid::WithoutBraces).toUpper()); };
    const struct {
        const char* name;
        std::optional<QString> jobID;
        std::optional<WorkspaceID> workspace;
    } cases[] = {
        {"queued job", text(job.id), WorkspaceID {"client"}},
        {"lower-case text", std::optional(job.id.toString(QUuid::WithoutBraces)), WorkspaceID {"client"}},
        {"job without a workspace", text(unassigned.id), std::nullopt},
        {"unknown job", text(QUuid::createUuid()), std::nullopt},
        {"no UUID", QString("job-7"), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppRoutePolicy::workspaceForErrorRoute(c.jobID, jobs), c.workspace);
    }
}

TEST(MainWindowTarget, AVisibleMainWindowWinsOverADueSetupGuide)
{
    using Kind = AppWindowFocusPolicy::Kind;
    EXPECT_EQ(AppRoutePolicy::mainWindowTarget(true, true), Kind::main);
    EXPECT_EQ(AppRoutePolicy::mainWindowTarget(false, true), Kind::setup);
    EXPECT_EQ(AppRoutePolicy::mainWindowTarget(false, false), Kind::main);
    EXPECT_EQ(AppRoutePolicy::mainWindowTarget(true, false), Kind::main);
}

TEST_F(RootRoutes, QuitStopsCallDetectionBeforeAskingToTerminate)
{
    auto root = start();
    finishSetup(*root);
    WatchingController& watching = root->appState().watching();
    watching.toggleWatching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watching.isWatching(); }, 20'000)) << "call detection did not start";
    root->quit();
    EXPECT_FALSE(watching.isWatching());
}

}  // namespace
