#include "Capture/RecordingProvider.h"

#include <algorithm>

CallCaptureTarget::CallCaptureTarget(std::int32_t primaryPID, const std::vector<std::int32_t>& audioProcessPIDs)
    : primaryPID(primaryPID)
{
    this->audioProcessPIDs.push_back(primaryPID);
    for (const std::int32_t pid : audioProcessPIDs) {
        if (std::ranges::find(this->audioProcessPIDs, pid) == this->audioProcessPIDs.end()) this->audioProcessPIDs.push_back(pid);
    }
}
