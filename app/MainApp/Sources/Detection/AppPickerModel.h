#pragma once

#include "Detection/AppPickerLogic.h"
#include "Settings/Store/RecordingGatePolicy.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The Record App picker's state on the main thread: the ranked applications, the filtered
// ones, the search text, the typed title and the choice. Emits only on change.
class AppPickerModel : public QObject {
    Q_OBJECT
public:
    AppPickerModel(RunningAppsProvider& appsProvider, std::function<std::string()> workspaceIDProvider,
                   std::optional<std::string> ownBundleIdentifier, QObject* parent = nullptr);

    const std::vector<RunningApp>& apps() const noexcept { return m_apps; }
    const std::vector<RunningApp>& visibleApps() const noexcept { return m_visibleApps; }
    const std::string& query() const noexcept { return m_query; }
    const std::string& meetingTitle() const noexcept { return m_meetingTitle; }
    std::optional<int32_t> selectedPID() const noexcept { return m_selectedPID; }
    // From `apps`, not the filtered list: a selection the query hides stays selected.
    std::optional<RunningApp> selectedApp() const;

    void setQuery(std::string query);  // refilters, even when equal
    void setMeetingTitle(std::string title);
    void select(std::optional<int32_t> pid);

    void load();
    // None without a selection; asks for the workspace each time.
    std::optional<ManualRecordingRequest> resolvedRequest() const;
    void reset();

Q_SIGNALS:
    void appsChanged();
    void visibleAppsChanged();
    void queryChanged();
    void meetingTitleChanged();
    void selectedPIDChanged();

private:
    void setApps(std::vector<RunningApp> apps);
    void setVisibleApps(std::vector<RunningApp> apps);

    RunningAppsProvider& m_appsProvider;
    std::function<std::string()> m_workspaceIDProvider;
    std::optional<std::string> m_ownBundleIdentifier;
    std::vector<RunningApp> m_apps;
    std::vector<RunningApp> m_visibleApps;
    std::string m_query;
    std::string m_meetingTitle;
    std::optional<int32_t> m_selectedPID;
};
