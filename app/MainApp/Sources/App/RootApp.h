#pragma once

#include "App/LaunchSwitches.h"

#include <QObject>

#include <memory>

class AppCommands;
class AppPickerViewModel;
class AppPaths;
class AppState;
class LockedMeetingsModel;
class MainWindowModel;
class MenuBarExtra;
class MenuBarPanelModel;
struct MenuBarPanelAction;
class PendingRecordingGateModel;
class SceneHost;
class SpeakerNamingWindowModel;

// The top of the object graph: builds AppState, declares the scenes, reads the launch
// switches and routes the window requests posted on the notification bus.
class RootApp : public QObject {
    Q_OBJECT
public:
    RootApp(const AppPaths& paths, const Environment& environment, const LaunchSwitches& switches,
            QObject* parent = nullptr);
    ~RootApp() override;

    AppState& appState() noexcept { return *m_appState; }
    SceneHost& scenes() noexcept { return *m_scenes; }

    // Shows the status item and the main window; called once the event loop can run.
    void launch();

    // Carries out the panel's status-card action.
    void handleMenuBarPanelAction(const MenuBarPanelAction& action);
    MenuBarPanelModel& menuBarPanel() noexcept { return *m_menuBarPanel; }

private:
    void installRoutes();
    void buildMenuBarPanel();
    // Hands the panel a fresh snapshot, the workspace rows, the missing acknowledgements and the look.
    void feedMenuBarPanel();

    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<PendingRecordingGateModel> m_recordingGateModel;
    std::unique_ptr<LockedMeetingsModel> m_lockedMeetingsModel;  // only after a degraded start
    // The main window's state and commands; outlives the windows that show it.
    std::unique_ptr<MainWindowModel> m_mainWindow;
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
};
