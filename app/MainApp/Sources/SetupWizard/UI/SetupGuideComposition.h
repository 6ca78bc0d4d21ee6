#pragma once

#include "SetupWizard/UI/SetupGuideModel.h"
#include "Support/AppPaths.h"
#include "Vault/VaultComposition.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class NotificationManager;
class PermissionsController;

// How the application wires the setup guide to its services.
namespace SetupGuideComposition {

struct Inputs {
    AppSettings& settings;
    LlamaModelInventory& inventory;
    PermissionsController& permissions;
    NotificationManager& notifications;
    const VaultComposition& vault;
    const AppPaths& paths;
    const Environment& environment;
    std::function<bool()> archiveFailed;
    std::function<bool()> hasTransferCode;
    std::function<void()> transferCodeSaved;
    std::function<bool()> permissionCheckRequiresMicrophone;
    std::function<bool()> animatesGlyphs;
    std::function<void()> chooseSummaryProvider;
    std::function<bool()> relaunch;
    std::function<void()> dismiss;
    std::function<void()> showMain;
};

std::unique_ptr<SetupGuideModel> make(Inputs inputs);

// The transfer step's service and the restore page's unlock over this data folder's vault.
struct VaultServices {
    std::shared_ptr<const MeetingTransferService> transfer;
    std::function<VaultUnlockOutcome(const TransferCode&)> unlock;
};
VaultServices vaultServices(const VaultComposition& vault, const AppPaths& paths);

// The desktop's settings pages: the first program found on PATH is started with its
// arguments; false when none could be.
bool startFirstAvailable(const std::vector<QStringList>& commands);
inline const std::vector<QStringList> notificationSettings {
    {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")},
    {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")}};
inline const std::vector<QStringList> autostartSettings {
    {QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")}};

// The application's version for the completion record; "?" when it has none.
QString appVersion();

}  // namespace SetupGuideComposition
