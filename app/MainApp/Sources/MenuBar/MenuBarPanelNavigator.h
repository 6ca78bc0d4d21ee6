#pragma once

// Which page the panel shows and which callbacks close it: gates a start while an
// acknowledgement is missing, confirms Stop & Ignore, and remembers the application just ignored
// for as long as the panel stays open. No Qt: the view model calls it and draws its page.

#include "Meetings/Database/Workspace.h"
#include "MenuBar/MenuBarPanelPresentation.h"
#include "Settings/Store/RecordingGatePolicy.h"

#include <functional>
#include <optional>
#include <string>

enum class MenuBarPanelGateStep { responsibility, callDetection };
std::string_view toString(MenuBarPanelGateStep step) noexcept;

struct MenuBarPanelGateAction {
    enum class Kind { manual, callDetection };
    Kind kind = Kind::callDetection;
    ManualRecordingRequest request {};  // manual only

    static MenuBarPanelGateAction callDetection() { return {}; }
    static MenuBarPanelGateAction manual(ManualRecordingRequest r) { return {Kind::manual, std::move(r)}; }
    friend bool operator==(const MenuBarPanelGateAction& a, const MenuBarPanelGateAction& b)
    {
        return a.kind == b.kind && (a.kind == Kind::callDetection || a.request == b.request);
    }
};

struct MenuBarPanelPage {
    enum class Kind { control, gate, stopAndIgnore, appPicker };
    Kind kind = Kind::control;
    MenuBarPanelGateStep step = MenuBarPanelGateStep::responsibility;  // gate
    MenuBarPanelGateAction action {};                                   // gate
    std::string appName {};                                             // stopAndIgnore

    static MenuBarPanelPage control() { return {}; }
    static MenuBarPanelPage appPicker() { return {Kind::appPicker}; }
    static MenuBarPanelPage gate(MenuBarPanelGateStep s, MenuBarPanelGateAction a) { return {Kind::gate, s, std::move(a)}; }
    static MenuBarPanelPage stopAndIgnore(std::string name) { return {Kind::stopAndIgnore, {}, {}, std::move(name)}; }
    friend bool operator==(const MenuBarPanelPage&, const MenuBarPanelPage&) = default;
};

class MenuBarPanelNavigator {
public:
    struct Callbacks {
        std::function<void(bool)> toggleCallDetection = [](bool) {};
        std::function<void(MenuBarPanelGateStep)> grantGate = [](MenuBarPanelGateStep) {};
        std::function<void()> stopRecording = [] {};
        std::function<bool(const std::string&)> stopAndIgnore = [](const std::string&) { return false; };
        std::function<void()> openTallyhollow = [] {};
        std::function<void()> search = [] {};
        std::function<void()> settings = [] {};
        std::function<void()> quit = [] {};
        std::function<void(const WorkspaceID&)> switchWorkspace = [](const WorkspaceID&) {};
        std::function<void(const WorkspaceID&)> retargetRecording = [](const WorkspaceID&) {};
        std::function<void()> manageWorkspaces = [] {};
        std::function<void(const MenuBarPanelAction&)> statusAction = [](const MenuBarPanelAction&) {};
        std::function<void(const ManualRecordingRequest&)> manualRecording = [](const ManualRecordingRequest&) {};
        std::function<void()> update = [] {};
        std::function<void()> resetPicker = [] {};
        std::function<void()> dismiss = [] {};  // closes the panel
    };
    enum class Command { stopRecording, openTallyhollow, search, settings, manageWorkspaces, update, quit };

    explicit MenuBarPanelNavigator(Callbacks callbacks);

    const MenuBarPanelPage& page() const noexcept { return m_page; }
    const std::optional<std::string>& ignoredAppName() const noexcept { return m_ignoredAppName; }
    // The acknowledgements still missing, read from the application each time the panel is built.
    void setGateSteps(std::optional<MenuBarPanelGateStep> callDetection, std::optional<MenuBarPanelGateStep> manual);

    void toggleCallDetection(bool on);
    void recordApp();
    void stopAndIgnore(const std::string& appName);
    void run(Command command);
    void statusAction(const MenuBarPanelAction& action);
    void switchWorkspace(const WorkspaceID& id) { m_callbacks.switchWorkspace(id); }
    void retargetRecording(const WorkspaceID& id) { m_callbacks.retargetRecording(id); }
    void startManualRecording(const ManualRecordingRequest& request);
    void confirmGate();
    void confirmStopAndIgnore();
    // Cancel or Back on any secondary page.
    void returnToControl();
    // The snapshot changed: the automatic recording named, and whether a recording runs.
    void snapshotChanged(const std::optional<std::string>& stopAndIgnoreAppName, bool recordingPresent);
    void panelDisappeared();

private:
    Callbacks m_callbacks;
    MenuBarPanelPage m_page;
    std::optional<std::string> m_ignoredAppName;
    std::optional<MenuBarPanelGateStep> m_callDetectionGate;
    std::optional<MenuBarPanelGateStep> m_manualGate;
    std::optional<std::string> m_lastStopAndIgnoreAppName;
    bool m_recordingPresent = false;
    bool m_seenSnapshot = false;
};
