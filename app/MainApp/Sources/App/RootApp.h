#pragma once

#include "App/LaunchSwitches.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Support/Platform/AppWindowFocus.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppCommands;
class AppPickerViewModel;
class AppLaunchDelegate;
class AppLaunchTasks;
class AppPaths;
class AppState;
class LiveCaptionsWindowController;
class LockedMeetingsModel;
class HomeSectionModel;
class AskSectionModel;
class MainWindowModel;
class ManageWorkspacesModel;
class MenuBarExtra;
class MenuBarPanelModel;
struct MenuBarPanelAction;
class NotificationManager;
class PendingRecordingGateModel;
class SceneHost;
struct PreparedScenes;
class SetupGuideModel;
class SpeakerNamingWindowModel;
class TerminationSignals;

// Decisions of the window routes, free of windows and services.
namespace AppRoutePolicy {
// A visible main window always wins over a setup guide that is still due.
AppWindowFocusPolicy::Kind mainWindowTarget(bool mainWindowVisible, bool shouldOfferSetupGuide);
// The workspace of the queued job that `jobIDText` names; none when the text is absent, no
// UUID, or names no queued job.
std::optional<WorkspaceID> workspaceForErrorRoute(const std::optional<QString>& jobIDText,
                                                  const std::vector<PipelineJob>& jobs);
}  // namespace AppRoutePolicy

// The top of the object graph: builds the notification layer and AppState, the window machinery
// and the scenes, reads the launch switches and routes the window requests posted on the
// notification bus. Routes and launch tasks start with the event loop, tray or not.
class RootApp : public QObject {
    Q_OBJECT
public:
    RootApp(const AppPaths& paths, const Environment& environment, const LaunchSwitches& switches,
            QObject* parent = nullptr);
    ~RootApp() override;

    AppState& appState() noexcept { return *m_appState; }
    SceneHost& scenes() noexcept { return *m_scenes; }
    AppWindowFocusCoordinator& windowFocus() noexcept { return *m_windowFocus; }
    NotificationManager& notificationManager() noexcept { return *m_notificationManager; }
    AppLaunchDelegate& launchDelegate() noexcept { return *m_launchDelegate; }
    AppLaunchTasks& launchTasks() noexcept { return *m_launchTasks; }

    // Shows the status item, starts the launch tasks and lets the launch delegate finish; called
    // once the event loop can run.
    void launch();

    // Carries out the panel's status-card action.
    void handleMenuBarPanelAction(const MenuBarPanelAction& action);
    MenuBarPanelModel& menuBarPanel() noexcept { return *m_menuBarPanel; }

    // Application-level actions shared by the main window, its menus and the panel.
    void focus(AppWindowFocusPolicy::Kind kind);
    // Stops call detection (and a recording it runs), then asks the application to quit.
    void quit();
    void showAddMeeting();
    // Selects the first job waiting for names when none is selected, then brings the naming window.
    void reviewSpeakers();
    void switchWorkspace(const WorkspaceID& id);
    void showSearchPalette();
    void buildHomeSection();
    void buildAskSection();
    // A later launch's switches: honours --ask and --live-captions, then shows the main window.
    void takeHandedOverSwitches(const LaunchSwitches& switches);
    // Live captions on for the rest of the run; their panel shows while a recording runs.
    void switchOnLiveCaptions();

    // Where Settings requests go: the tab and anchor raw values, empty for "where it is". Until a
    // settings navigator takes it over, the Settings window is brought forward.
    using SettingsOpener = std::function<void(const QString& tab, const QString& anchor)>;
    void setSettingsOpener(SettingsOpener opener) { m_openSettings = std::move(opener); }
    void openSettings(const QString& tab = {}, const QString& anchor = {});

private:
    void installRoutes();
    void buildMenuBarPanel();
    // Hands the panel a fresh snapshot, the workspace rows, the missing acknowledgements and the look.
    void feedMenuBarPanel();
    void buildWindowFocus();
    void startLaunchTasks();
    void onApplicationActive();
    bool mainWindowIsKey() const;
    bool relaunch();

    // Made first, so the main window's views load while everything else is built; handed to
    // the scene host.
    std::unique_ptr<PreparedScenes> m_preparedScenes;
    // Declared before AppState, which holds a reference to it.
    std::unique_ptr<NotificationManager> m_notificationManager;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<PendingRecordingGateModel> m_recordingGateModel;
    std::unique_ptr<LockedMeetingsModel> m_lockedMeetingsModel;  // only after a degraded start
    // The main window's state and commands; outlives the windows that show it.
    std::unique_ptr<HomeSectionModel> m_homeSection;  // the main window points at it: outlives it
    std::unique_ptr<AskSectionModel> m_askSection;    // likewise
    std::unique_ptr<MainWindowModel> m_mainWindow;
    // The "setup" scene's guide; each opening of its window starts it afresh. Outlives the windows.
    std::unique_ptr<SetupGuideModel> m_setupGuide;
    std::unique_ptr<ManageWorkspacesModel> m_manageWorkspaces;
    std::unique_ptr<SceneHost> m_scenes;
    std::unique_ptr<MenuBarPanelModel> m_menuBarPanel;
    // The panel's Record App picker: the desktop's running applications.
    std::unique_ptr<AppPickerViewModel> m_panelAppPicker;
    std::unique_ptr<MenuBarExtra> m_menuBar;
    std::unique_ptr<AppCommands> m_commands;

    // Builds the main window's state and commands, shared by its content, toolbar and menus.
    void buildMainWindow();

    // The "Review Speakers" window: its model lives for the whole run.
    void buildSpeakerNaming();
    std::unique_ptr<SpeakerNamingWindowModel> m_speakerNaming;
    void buildSetupGuide(const Environment& environment);
    // The window machinery: one registry, one settings-link opener and one coordinator.
    std::unique_ptr<AppWindowRegistry> m_windowRegistry;
    std::unique_ptr<SystemSettingsOpener> m_settingsLinks;
    std::unique_ptr<AppWindowFocusCoordinator> m_windowFocus;
    std::unique_ptr<AppLaunchDelegate> m_launchDelegate;
    std::unique_ptr<AppLaunchTasks> m_launchTasks;
    std::unique_ptr<TerminationSignals> m_termination;
    SettingsOpener m_openSettings;

    // The captions panel: made at start-up, shown while live captions are on and a recording runs.
    void buildCaptionsWindow(bool liveCaptions);
    void updateCaptionsWindow();
    std::unique_ptr<LiveCaptionsWindowController> m_captionsWindow;
};
