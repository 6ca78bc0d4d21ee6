#pragma once

#include "Detection/AppPickerLogic.h"
#include "Detection/CallAppResolver.h"

// The applications a user can record by hand: running processes started from a visible desktop
// entry, one per entry (its outermost process), named and iconed by the entry, in display order.
class DesktopRunningAppsProvider final : public RunningAppsProvider {
public:
    explicit DesktopRunningAppsProvider(DesktopApplicationIndex applications);
    std::vector<RunningApp> runningApps() override;

private:
    DesktopApplicationIndex m_applications;
};
