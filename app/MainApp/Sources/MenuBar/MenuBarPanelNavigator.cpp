#include "MenuBar/MenuBarPanelNavigator.h"

std::string_view toString(MenuBarPanelGateStep step) noexcept
{
    return step == MenuBarPanelGateStep::responsibility ? "responsibility" : "callDetection";
}

MenuBarPanelNavigator::MenuBarPanelNavigator(Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
{
}

void MenuBarPanelNavigator::setGateSteps(std::optional<MenuBarPanelGateStep> callDetection,
                                         std::optional<MenuBarPanelGateStep> manual)
{
    m_callDetectionGate = callDetection;
    m_manualGate = manual;
}

void MenuBarPanelNavigator::toggleCallDetection(bool on)
{
    if (on && m_callDetectionGate) {
        m_page = MenuBarPanelPage::gate(*m_callDetectionGate, MenuBarPanelGateAction::callDetection());
        return;
    }
    m_callbacks.toggleCallDetection(on);
    if (on) {
        m_callbacks.dismiss();  // switching off keeps the panel open
    }
}

void MenuBarPanelNavigator::recordApp()
{
    m_callbacks.resetPicker();
    m_page = MenuBarPanelPage::appPicker();
}

void MenuBarPanelNavigator::stopAndIgnore(const std::string& appName)
{
    m_page = MenuBarPanelPage::stopAndIgnore(appName);
}

void MenuBarPanelNavigator::run(Command command)
{
    switch (command) {
    case Command::quit:
        m_callbacks.quit();  // the panel is not closed first
        return;
    case Command::stopRecording: m_callbacks.stopRecording(); break;
    case Command::openTallyhollow: m_callbacks.openTallyhollow(); break;
    case Command::search: m_callbacks.search(); break;
    case Command::settings: m_callbacks.settings(); break;
    case Command::manageWorkspaces: m_callbacks.manageWorkspaces(); break;
    case Command::update: m_callbacks.update(); break;
    }
    m_callbacks.dismiss();
}

void MenuBarPanelNavigator::statusAction(const MenuBarPanelAction& action)
{
    m_callbacks.statusAction(action);
    m_callbacks.dismiss();
}

void MenuBarPanelNavigator::startManualRecording(const ManualRecordingRequest& request)
{
    if (m_manualGate) {
        m_page = MenuBarPanelPage::gate(*m_manualGate, MenuBarPanelGateAction::manual(request));
        return;
    }
    m_callbacks.manualRecording(request);
    m_callbacks.dismiss();
}

void MenuBarPanelNavigator::confirmGate()
{
    if (m_page.kind != MenuBarPanelPage::Kind::gate) {
        return;
    }
    const MenuBarPanelGateStep granted = m_page.step;
    const MenuBarPanelGateAction action = m_page.action;
    m_callbacks.grantGate(granted);
    const auto required = action.kind == MenuBarPanelGateAction::Kind::manual ? m_manualGate : m_callDetectionGate;
    if (required && *required != granted) {
        m_page = MenuBarPanelPage::gate(*required, action);
        return;
    }
    if (action.kind == MenuBarPanelGateAction::Kind::manual) {
        m_callbacks.manualRecording(action.request);
    } else {
        m_callbacks.toggleCallDetection(true);
    }
    m_callbacks.dismiss();
}

void MenuBarPanelNavigator::confirmStopAndIgnore()
{
    if (m_page.kind != MenuBarPanelPage::Kind::stopAndIgnore) {
        return;
    }
    const std::string appName = m_page.appName;
    m_page = MenuBarPanelPage::control();
    if (m_callbacks.stopAndIgnore(appName)) {
        m_ignoredAppName = appName;
    }
}

void MenuBarPanelNavigator::returnToControl()
{
    m_callbacks.resetPicker();
    m_page = MenuBarPanelPage::control();
}

void MenuBarPanelNavigator::snapshotChanged(const std::optional<std::string>& stopAndIgnoreAppName, bool recordingPresent)
{
    if (!m_seenSnapshot) {
        // The first value is not a change.
        m_seenSnapshot = true;
        m_lastStopAndIgnoreAppName = stopAndIgnoreAppName;
        m_recordingPresent = recordingPresent;
        return;
    }
    if (stopAndIgnoreAppName != m_lastStopAndIgnoreAppName) {
        m_lastStopAndIgnoreAppName = stopAndIgnoreAppName;
        if (m_page.kind == MenuBarPanelPage::Kind::stopAndIgnore && stopAndIgnoreAppName != m_page.appName) {
            m_page = MenuBarPanelPage::control();
        }
    }
    if (recordingPresent != m_recordingPresent) {
        m_recordingPresent = recordingPresent;
        if (recordingPresent) {
            m_ignoredAppName.reset();  // a new recording makes the remembered ignore stale
        }
    }
}

void MenuBarPanelNavigator::panelDisappeared()
{
    m_page = MenuBarPanelPage::control();
    m_callbacks.resetPicker();
    m_ignoredAppName.reset();
}
