#include "Detection/DesktopRunningAppsProvider.h"

#include "ProcessTreeEnumerator.h"

#include <map>

DesktopRunningAppsProvider::DesktopRunningAppsProvider(DesktopApplicationIndex applications)
    : m_applications(std::move(applications))
{
}

DesktopRunningAppsProvider::DesktopRunningAppsProvider(std::function<DesktopApplicationIndex()> loadApplications)
    : m_load(std::move(loadApplications))
{
}

std::vector<RunningApp> DesktopRunningAppsProvider::runningApps()
{
    namespace fs = std::filesystem;
    if (!m_applications) {
        m_applications = m_load();
    }
    std::map<std::string, RunningApp> byEntry;
    for (const int32_t pid : audiotap::ProcessTreeEnumerator::liveRunningPIDs()) {
        const auto executable = audiotap::ProcessTreeEnumerator::executablePath(pid);
        if (!executable) continue;
        const fs::path path(*executable);
        const DesktopApplication* entry = m_applications->forExecutable(path, CallAppResolver::bundleOf(path));
        if (!entry || !entry->visible || entry->name.empty()) continue;
        // One row per application: its helpers started later, so the smallest pid is the one
        // the user launched.
        const auto known = byEntry.find(entry->desktopID);
        if (known != byEntry.end() && known->second.id < pid) continue;
        byEntry.insert_or_assign(entry->desktopID, RunningApp{.id = pid,
                                                              .name = entry->name,
                                                              .bundleIdentifier = entry->desktopID,
                                                              .icon = entry->icon.empty() ? std::nullopt : std::optional(entry->icon)});
    }
    std::vector<RunningApp> apps;
    for (auto& [id, app] : byEntry) apps.push_back(std::move(app));
    return AppPickerLogic::order(std::move(apps));
}
