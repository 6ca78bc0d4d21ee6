#include "Vault/TransferSettingsPresentation.h"

#include "Vault/LockedMeetingsCopy.h"

std::string TransferSettingsPresentation::displayPath(const std::filesystem::path& folder,
                                                      const std::filesystem::path& home)
{
    const std::string path = folder.string();
    std::string homePath = home.string();
    if (homePath.empty()) {
        return path;
    }
    if (path == homePath) {
        return "~";
    }
    if (!homePath.ends_with('/')) {
        homePath += '/';  // so "/home/ann2" is not inside "/home/ann"
    }
    if (path.starts_with(homePath)) {
        return "~/" + path.substr(homePath.size());
    }
    return path;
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
