#pragma once

#include "Vault/MeetingsStoreLayout.h"
#include "Vault/UI/LockedMeetingsModel.h"
#include "Vault/UI/TransferSettingsModel.h"
#include "Vault/VaultComposition.h"

#include <functional>
#include <memory>

class QObject;

// How the application wires the vault's screens: what each button does, with the log lines
// for failures that show nothing on screen.
namespace VaultScreens {

struct Application {
    std::function<void()> restart;  // the relaunch; ends this process
    std::function<void()> quit;
    std::function<void(const std::filesystem::path&)> showFolder;  // default: the file manager, failing silently
};

// For the main window while the meetings database failed to open: unlock builds a new
// VaultUnlock per attempt; set-aside moves the vault files into a dated folder (logging
// "could not set the locked meetings aside: …" on failure) and then relaunches.
LockedMeetingsModel::Actions lockedMeetingsActions(const VaultComposition& vault, const MeetingsStoreLayout& layout,
                                                   const std::filesystem::path& transferEnvelope, Application application);

std::unique_ptr<LockedMeetingsModel> lockedMeetingsModel(MeetingsVaultFailure failure, const VaultComposition& vault,
                                                         const AppPaths& paths, Application application);

// For the General settings tab; build it each time the settings content is built, so the
// set-aside folder is looked up afresh. `onSaved` sets the application's has-transfer-code flag.
std::unique_ptr<TransferSettingsModel> transferSettingsModel(const VaultComposition& vault, const AppPaths& paths,
                                                             bool hasTransferCode, std::function<void()> onSaved,
                                                             Application application);

}  // namespace VaultScreens
