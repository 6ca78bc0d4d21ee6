#include "Detection/AppPickerModel.h"

#include <algorithm>

AppPickerModel::AppPickerModel(RunningAppsProvider& appsProvider, std::function<std::string()> workspaceIDProvider,
                               std::optional<std::string> ownBundleIdentifier, QObject* parent)
    : QObject(parent),
      m_appsProvider(appsProvider),
      m_workspaceIDProvider(std::move(workspaceIDProvider)),
      m_ownBundleIdentifier(std::move(ownBundleIdentifier))
{
}

std::optional<RunningApp> AppPickerModel::selectedApp() const
{
    if (!m_selectedPID) return std::nullopt;
    const auto found = std::ranges::find(m_apps, *m_selectedPID, &RunningApp::id);
    return found == m_apps.end() ? std::nullopt : std::optional(*found);
}

void AppPickerModel::setApps(std::vector<RunningApp> apps)
{
    if (apps == m_apps) return;
    m_apps = std::move(apps);
    Q_EMIT appsChanged();
}

void AppPickerModel::setVisibleApps(std::vector<RunningApp> apps)
{
    if (apps == m_visibleApps) return;
    m_visibleApps = std::move(apps);
    Q_EMIT visibleAppsChanged();
}

void AppPickerModel::setQuery(std::string query)
{
    if (query != m_query) {
        m_query = std::move(query);
        Q_EMIT queryChanged();
    }
    setVisibleApps(AppPickerLogic::filter(m_apps, m_query));
}

void AppPickerModel::setMeetingTitle(std::string title)
{
    if (title == m_meetingTitle) return;
    m_meetingTitle = std::move(title);
    Q_EMIT meetingTitleChanged();
}

void AppPickerModel::select(std::optional<int32_t> pid)
{
    if (pid == m_selectedPID) return;
    m_selectedPID = pid;
    Q_EMIT selectedPIDChanged();
}

void AppPickerModel::load()
{
    const std::optional<int32_t> remembered = m_selectedPID;
    setApps(AppPickerLogic::rank(m_appsProvider.runningApps(), m_ownBundleIdentifier));
    setVisibleApps(AppPickerLogic::filter(m_apps, m_query));
    const bool stillRunning = remembered && std::ranges::find(m_apps, *remembered, &RunningApp::id) != m_apps.end();
    select(stillRunning ? remembered : std::nullopt);
}

std::optional<ManualRecordingRequest> AppPickerModel::resolvedRequest() const
{
    const auto app = selectedApp();
    if (!app) return std::nullopt;
    return ManualRecordingRequest{
        .pid = app->id,
        .appName = app->name,
        .title = AppPickerLogic::resolvedTitle(m_meetingTitle, app->name),
        .workspaceID = m_workspaceIDProvider(),
        .titleIsUserChosen = !AppPickerLogic::trimmed(m_meetingTitle).empty(),
    };
}

void AppPickerModel::reset()
{
    setApps({});
    setVisibleApps({});
    setQuery({});
    setMeetingTitle({});
    select(std::nullopt);
}
