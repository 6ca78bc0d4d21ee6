// The root state's side of the menu bar over a real, freshly started application.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "MenuBar/MenuBarPanelPresentation.h"
#include "Settings/Store/AppSettings.h"
#include "Support/AppPaths.h"
#include "Support/Platform/AppNotificationName.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

struct FreshApp {
    TemporaryFolder folder;
    Environment environment {{"HOME", folder.path().string()}, {"XDG_CONFIG_HOME", (folder / "config").string()}};
    AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (folder / "data").string()}},
                                       PlatformFolders::fromSystem({{"HOME", folder.path().string()}}));
    RootApp root {paths, environment, LaunchSwitches::read({"Tallyhollow"}, environment)};
};

TEST(AppStateMenuBar, FreshStartIsOffWithNothingToShow)
{
    FreshApp app;
    AppState& state = app.root.appState();
    const auto now = std::chrono::system_clock::now();
    const MenuBarInputs inputs = state.menuBarInputs(now);
    EXPECT_FALSE(inputs.watchLoopActive);
    EXPECT_EQ(inputs.watchLoopState, WatchLoopPhase::idle);
    EXPECT_FALSE(inputs.vaultLocked);
    EXPECT_EQ(inputs.now, now);

    const MenuBarPanelSnapshot snapshot = state.menuBarPanelSnapshot(now);
    EXPECT_EQ(snapshot.state, MenuBarState::off);
    EXPECT_EQ(snapshot.callDetection, MenuBarPanelCallDetectionState::off);
    EXPECT_FALSE(snapshot.isManualRecording);
    EXPECT_EQ(snapshot.recording, std::nullopt);
    EXPECT_EQ(snapshot.activeWorkspace.id, WorkspaceID::personal());
    EXPECT_EQ(snapshot.activeWorkspace.initials, "PE");
    EXPECT_EQ(snapshot.stopAndIgnoreAppName, std::nullopt);
    EXPECT_EQ(snapshot.ignoredAppName, std::nullopt);
    EXPECT_EQ(state.currentStatus(), std::nullopt);
    EXPECT_FALSE(state.canIgnoreAutoRecording());

    ASSERT_TRUE(state.settings().setRecordOnly(true));
    EXPECT_TRUE(state.menuBarInputs(now).recordOnly);
    ASSERT_TRUE(state.settings().setMenuBarIconAnimationEnabled(false));
    EXPECT_FALSE(state.menuBarIconAnimates());
}

TEST(AppStateMenuBar, PanelActionsReachSettingsAndTheWindows)
{
    FreshApp app;
    AppState& state = app.root.appState();
    std::vector<std::pair<QString, NotificationUserInfo>> posted;
    QObject::connect(&state.notifications(), &NotificationBus::posted,
                     [&](const QString& name, const NotificationUserInfo& info) { posted.emplace_back(name, info); });
    std::vector<std::pair<QString, QString>> settings;
    app.root.setSettingsOpener([&](const QString& tab, const QString& anchor) { settings.emplace_back(tab, anchor); });

    app.root.handleMenuBarPanelAction(MenuBarPanelAction::openSettings({"advanced", "permissions"}));
    EXPECT_EQ(settings, (std::vector<std::pair<QString, QString>> {{"advanced", "permissions"}}));

    const QUuid job = QUuid::createUuid();
    app.root.handleMenuBarPanelAction(MenuBarPanelAction::nameSpeakers(job));
    EXPECT_EQ(state.selectedNamingJobID(), job);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().first, AppNotificationName::focusSceneOpen) << "the naming window is asked for";
    EXPECT_EQ(posted.back().second.value(AppNotificationKey::sceneID), "speaker-naming");

    app.root.handleMenuBarPanelAction(MenuBarPanelAction::unlockMeetings());
    EXPECT_EQ(posted.back().first, AppNotificationName::showMain);
}

}  // namespace
