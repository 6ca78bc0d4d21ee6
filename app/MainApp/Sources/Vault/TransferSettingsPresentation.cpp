#include "Vault/TransferSettingsPresentation.h"

#include "Support/DisplayPath.h"
#include "Vault/LockedMeetingsCopy.h"

std::string TransferSettingsPresentation::displayPath(const std::filesystem::path& folder,
                                                      const std::filesystem::path& home)
{
    return ::displayPath(folder, home);
}

TransferSettingsPresentation TransferSettingsPresentation::make(const Inputs& inputs)
{
    TransferSettingsPresentation shown;
    shown.showsMoveSteps = inputs.transferAvailable;
    shown.showsSection = inputs.transferAvailable || inputs.setAside.has_value();
    shown.hasCode = inputs.hasCode;
    shown.showsPutBack = inputs.setAside.has_value() && inputs.canPutBack;
    shown.dataFolderDisplay = displayPath(inputs.dataFolder, inputs.home);
    if (inputs.setAside) {
        shown.setAsideOn = LockedMeetingsCopy::setAsideOn(*inputs.setAside, inputs.locale, inputs.timeZone);
    }
    return shown;
}
