#pragma once

#include "Detection/AppPickerLogic.h"
#include "Detection/CallAppResolver.h"

#include <functional>
#include <optional>

// The applications a user can record by hand: running processes started from a visible desktop
// entry, one per entry (its outermost process), named and iconed by the entry, in display order.
class DesktopRunningAppsProvider final : public RunningAppsProvider {
public:
    explicit DesktopRunningAppsProvider(DesktopApplicationIndex applications);
    // Reads the entries at the first listing: a desktop has hundreds, and the picker may never open.
    explicit DesktopRunningAppsProvider(std::function<DesktopApplicationIndex()> loadApplications);
    std::vector<RunningApp> runningApps() override;

private:
    std::function<DesktopApplicationIndex()> m_load;
    std::optional<DesktopApplicationIndex> m_applications;
};
