#include "MenuBar/UI/MenuBarPanelModel.h"

#include "Settings/Recording/InlineMarkdown.h"

#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "Settings/Store/AcknowledgementSheets.h"

#include <cmath>

namespace {

QColor toQColor(const PanelColor& c)
{
    QColor colour(c.red, c.green, c.blue);
    colour.setAlphaF(float(c.alpha));
    return colour;
}

QString colourName(WorkspaceColor color)
{
    return QString::fromUtf8(WorkspaceColors::code(color).data(), qsizetype(WorkspaceColors::code(color).size()));
}

}  // namespace

MenuBarPanelModel::MenuBarPanelModel(MenuBarPanelNavigator::Callbacks callbacks, QObject* parent)
    : QObject(parent)
    , m_navigator([this](MenuBarPanelNavigator::Callbacks c) {
        // Every way off the picker page clears the picker first.
        c.resetPicker = [this, host = std::move(c.resetPicker)] {
            if (m_appPicker) {
                m_appPicker->reset();
            }
            host();
        };
        return c;
    }(std::move(callbacks)))
{
    m_refresh.setTimerType(Qt::PreciseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &MenuBarPanelModel::refresh);
    recompute();
}

void MenuBarPanelModel::setSnapshot(MenuBarPanelSnapshot snapshot)
{
    const MenuBarPanelPage pageBefore = m_navigator.page();
    m_navigator.snapshotChanged(snapshot.stopAndIgnoreAppName, snapshot.recording.has_value());
    const bool updateChanged = snapshot.update != m_snapshot.update;
    m_snapshot = std::move(snapshot);
    const MenuBarPanelPresentation before = m_presentation;
    recompute();
    schedule();
    // A new snapshot of an unchanged application (only `now` moved) notifies nobody.
    if (!(before == m_presentation) || !(pageBefore == m_navigator.page()) || updateChanged) {
        Q_EMIT changed();
    }
}

void MenuBarPanelModel::setWorkspaces(WorkspaceSwitcherPresentation workspaces)
{
    if (workspaces == m_workspaces) {
        return;
    }
    m_workspaces = std::move(workspaces);
    Q_EMIT changed();
}

void MenuBarPanelModel::setGateSteps(std::optional<MenuBarPanelGateStep> callDetection, std::optional<MenuBarPanelGateStep> manual)
{
    m_navigator.setGateSteps(callDetection, manual);
}

void MenuBarPanelModel::setAppearance(bool dark, bool increasedContrast)
{
    const MenuBarPanelPalette next {dark, increasedContrast};
    if (next == m_palette) {
        return;
    }
    m_palette = next;
    Q_EMIT changed();
}

void MenuBarPanelModel::recompute()
{
    const MenuBarTime now = std::max(m_now(), m_snapshot.now);
    m_presentation = MenuBarPanelPresentation::compute(m_snapshot.withIgnoredAppName(m_navigator.ignoredAppName()).at(now));
}

void MenuBarPanelModel::refresh()
{
    const MenuBarPanelPresentation before = m_presentation;
    recompute();
    schedule();
    if (!(before == m_presentation)) {
        Q_EMIT changed();
    }
}

void MenuBarPanelModel::schedule()
{
    const MenuBarTime now = std::max(m_now(), m_snapshot.now);
    const MenuBarPanelSnapshot current = m_snapshot.at(now);
    const MenuBarPanelSchedule next = MenuBarPanelSchedule::of(current);
    switch (next.kind) {
    case MenuBarPanelSchedule::Kind::elapsed: {
        // On the next whole second after the snapshot's moment, so counts tick with the clock.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_snapshot.now).count();
        m_refresh.setSingleShot(true);
        m_refresh.start(int(1000 - since % 1000));
        break;
    }
    case MenuBarPanelSchedule::Kind::doneExpiration: {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next.deadline - now).count();
        m_refresh.setSingleShot(true);
        m_refresh.start(int(std::max<long long>(wait, 0)));
        break;
    }
    case MenuBarPanelSchedule::Kind::staticContent:
        m_refresh.stop();
        break;
    }
}

MenuBarPanelModel::Page MenuBarPanelModel::page() const
{
    switch (m_navigator.page().kind) {
    case MenuBarPanelPage::Kind::control: return Page::Control;
    case MenuBarPanelPage::Kind::gate: return Page::Gate;
    case MenuBarPanelPage::Kind::stopAndIgnore: return Page::StopAndIgnore;
    case MenuBarPanelPage::Kind::appPicker: return Page::AppPicker;
    }
    return Page::Control;
}

QString MenuBarPanelModel::gateStep() const
{
    return qs(std::string(toString(m_navigator.page().step)));
}

QString MenuBarPanelModel::stopAndIgnorePageApp() const
{
    return qs(m_navigator.page().appName);
}

QVariantMap MenuBarPanelModel::gateTexts() const
{
    const bool responsibility = m_navigator.page().step == MenuBarPanelGateStep::responsibility;
    const AcknowledgementSheetPresentation& sheet = responsibility ? AcknowledgementSheetPresentation::recordingResponsibility()
                                                                   : AcknowledgementSheetPresentation::callDetection();
    // The sheets' own paragraphs, rendered as the sheets render them.
    const QString first = QString::fromStdString(InlineMarkdown::rendered(sheet.paragraphs.at(0)));
    const QString second = QString::fromStdString(InlineMarkdown::rendered(sheet.paragraphs.at(1)));
    return {{"title", qs(sheet.title)},          {"first", first},
            {"second", second},                  {"acknowledgement", qs(sheet.acknowledgement)},
            {"firstSpoken", qs(InlineMarkdown::spoken(sheet.paragraphs.at(0)))},
            {"secondSpoken", qs(InlineMarkdown::spoken(sheet.paragraphs.at(1)))},
            {"note", qs(sheet.note)},            {"confirmTitle", qs(sheet.confirmTitle)},
            {"toggleID", qs(sheet.toggleID)},    {"confirmID", qs(sheet.confirmID)},
            {"cancelID", qs(sheet.cancelID)}};
}

QString MenuBarPanelModel::actionTitle() const
{
    return m_presentation.contextualAction ? qs(std::string(m_presentation.contextualAction->buttonTitle())) : QString();
}

bool MenuBarPanelModel::showsRecordingDot() const
{
    switch (m_presentation.state) {
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
    case MenuBarState::saveFailure:
        return true;
    default:
        return false;
    }
}

QString MenuBarPanelModel::destinationName() const
{
    // An action always wins over the destination chip.
    if (m_presentation.contextualAction || !m_presentation.recordingDestination) {
        return {};
    }
    return qs(m_presentation.recordingDestination->name);
}

QString MenuBarPanelModel::callDetectionStatus() const
{
    switch (m_presentation.callDetection) {
    case MenuBarPanelCallDetectionState::on: return tr("On");
    case MenuBarPanelCallDetectionState::off: return tr("Off");
    case MenuBarPanelCallDetectionState::unavailable: return tr("Unavailable");
    }
    return {};
}

QVariantMap MenuBarPanelModel::workspace() const
{
    const auto& active = m_workspaces.active;
    return {{"id", qs(active.id.rawValue)}, {"name", qs(active.name)}, {"initials", qs(active.initials)}, {"color", colourName(active.color)}};
}

QVariantList MenuBarPanelModel::rows(const WorkspaceSwitcherPresentation& p)
{
    QVariantList list;
    for (const auto& row : p.rows) {
        list.append(QVariantMap {{"id", qs(row.id.rawValue)},
                                 {"name", qs(row.name)},
                                 {"initials", qs(row.initials)},
                                 {"color", colourName(row.color)},
                                 {"colorCode", colourName(row.color)},  // what the shared Workspace menu reads
                                 {"isActive", row.isActive},
                                 {"digit", row.shortcutDigit ? QVariant(*row.shortcutDigit) : QVariant()}});
    }
    return list;
}

QVariantList MenuBarPanelModel::workspaceRows() const
{
    return rows(m_workspaces);
}

QVariantList MenuBarPanelModel::destinationRows() const
{
    if (!m_presentation.recordingDestination) {
        return {};  // the destination list never opens
    }
    return rows(m_workspaces.reflagged(m_presentation.recordingDestination->id));
}

QVariantMap MenuBarPanelModel::palette() const
{
    const MenuBarPanelPalette& p = m_palette;
    const auto tone = p.tone(m_presentation.tone);
    const auto background = p.panelBackground();
    return {
        {"isDark", p.isDark},
        {"accent", toQColor(p.accent())},
        {"onAccent", toQColor(p.onAccent())},
        {"alertRed", toQColor(p.alertRed())},
        {"primaryText", toQColor(p.primaryText())},
        {"secondaryText", toQColor(p.secondaryText())},
        {"tertiaryText", toQColor(p.tertiaryText())},
        {"hairline", toQColor(p.hairline())},
        {"controlFill", toQColor(p.controlFill())},
        {"controlPressedFill", toQColor(p.controlPressedFill())},
        {"pressedHighlight", toQColor(p.pressedHighlight())},
        {"rowFill", toQColor(p.rowFill())},
        {"separator", toQColor(p.separator())},
        {"quitTint", toQColor(p.quitTint())},
        {"scrim", toQColor(p.scrim())},
        {"dropdownBackground", toQColor(p.dropdownBackground())},
        {"dropdownShadow", toQColor(p.dropdownShadow())},
        {"listWell", toQColor(p.listWell())},
        {"backgroundFirst", toQColor(background.first)},
        {"backgroundSecond", toQColor(background.second)},
        {"toneFill", toQColor(tone.fill)},
        {"toneBorder", toQColor(tone.border)},
    };
}

void MenuBarPanelModel::toggleCallDetection(bool on)
{
    m_navigator.toggleCallDetection(on);
    Q_EMIT changed();
}

void MenuBarPanelModel::recordApp()
{
    m_navigator.recordApp();
    Q_EMIT changed();
}

void MenuBarPanelModel::stopRecording() { m_navigator.run(MenuBarPanelNavigator::Command::stopRecording); }
void MenuBarPanelModel::openTallyhollow() { m_navigator.run(MenuBarPanelNavigator::Command::openTallyhollow); }
void MenuBarPanelModel::search() { m_navigator.run(MenuBarPanelNavigator::Command::search); }
void MenuBarPanelModel::openSettings() { m_navigator.run(MenuBarPanelNavigator::Command::settings); }
void MenuBarPanelModel::quit() { m_navigator.run(MenuBarPanelNavigator::Command::quit); }
void MenuBarPanelModel::update() { m_navigator.run(MenuBarPanelNavigator::Command::update); }
void MenuBarPanelModel::manageWorkspaces() { m_navigator.run(MenuBarPanelNavigator::Command::manageWorkspaces); }

void MenuBarPanelModel::requestStopAndIgnore()
{
    if (m_presentation.stopAndIgnoreAppName) {
        m_navigator.stopAndIgnore(*m_presentation.stopAndIgnoreAppName);
        Q_EMIT changed();
    }
}

void MenuBarPanelModel::statusAction()
{
    if (m_presentation.contextualAction) {
        m_navigator.statusAction(*m_presentation.contextualAction);
    }
}

void MenuBarPanelModel::switchWorkspace(const QString& id)
{
    m_navigator.switchWorkspace(WorkspaceID {id.toStdString()});
}

void MenuBarPanelModel::retargetRecording(const QString& id)
{
    m_navigator.retargetRecording(WorkspaceID {id.toStdString()});
}

void MenuBarPanelModel::confirmGate()
{
    m_navigator.confirmGate();
    Q_EMIT changed();
}

void MenuBarPanelModel::confirmStopAndIgnore()
{
    m_navigator.confirmStopAndIgnore();
    refresh();
    Q_EMIT changed();
}

void MenuBarPanelModel::returnToControl()
{
    m_navigator.returnToControl();
    Q_EMIT changed();
}

void MenuBarPanelModel::panelDisappeared()
{
    m_navigator.panelDisappeared();
    refresh();
    Q_EMIT changed();
}

QVariantMap MenuBarPanelModel::dropdownPlacement(double rowMinY, double rowMaxY, double containerHeight, double inset,
                                                 bool hasManageRow) const
{
    const auto p = MenuBarDropdownPlacement::place(rowMinY, rowMaxY, containerHeight, inset, hasManageRow);
    return {{"opensUpward", p.opensUpward}, {"listMaxHeight", p.listMaxHeight}, {"top", p.top}, {"bottom", p.bottom}};
}

void MenuBarPanelModel::setAppPicker(AppPickerViewModel* picker, std::function<WorkspaceID()> activeWorkspace)
{
    m_appPicker = picker;
    m_pickerWorkspace = std::move(activeWorkspace);
    Q_EMIT appPickerChanged();
}

void MenuBarPanelModel::startAppRecording()
{
    if (!m_appPicker) {
        return;
    }
    const WorkspaceID workspace = m_pickerWorkspace ? m_pickerWorkspace() : m_workspaces.active.id;
    const auto request = m_appPicker->takeResolvedRequest(workspace.rawValue);
    if (!request) {
        return;
    }
    m_navigator.startManualRecording(*request);
    Q_EMIT changed();
}
