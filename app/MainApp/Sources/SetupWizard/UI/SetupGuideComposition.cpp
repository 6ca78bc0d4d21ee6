#include "SetupWizard/UI/SetupGuideComposition.h"

#include "Permissions/PermissionsController.h"
#include "Support/Logging.h"
#include "Support/Platform/NotificationManager.h"
#include "Vault/MeetingsStoreLayout.h"
#include "Vault/VaultUnlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

TALLYHOLLOW_LOG(setupCompositionLog, "SetupGuide")

namespace SetupGuideComposition {

bool startFirstAvailable(const std::vector<QStringList>& commands)
{
    for (const QStringList& command : commands) {
        if (command.isEmpty() || QStandardPaths::findExecutable(command.front()).isEmpty()) {
            continue;
        }
        return QProcess::startDetached(command.front(), command.mid(1));
    }
    return false;
}

QString appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

namespace {

// The first settings application of the list this desktop has; false, logged, when none is
// there, so the guide can say what to do instead.
std::function<bool()> opening(std::vector<QStringList> commands)
{
    return [commands = std::move(commands)] {
        const bool opened = startFirstAvailable(commands);
        if (!opened) {
            qCCritical(setupCompositionLog, "Settings open request failed");
        }
        return opened;
    };
}

// Parameters by value: the coroutine outlives the call that started it.
QCoro::Task<void> askForMicrophone(PermissionsController* permissions, bool needsMicrophone)
{
    co_await Permissions::ensureMicrophoneAccess();
    co_await permissions->check(needsMicrophone, std::chrono::duration<double>(0),
                                MicrophoneHealthCheckMode::authorizationOnly);
}

}  // namespace

VaultServices vaultServices(const VaultComposition& vault, const AppPaths& paths)
{
    const TransferEnvelopeStore envelopes(paths.transferEnvelope);
    VaultServices services;
    services.transfer = std::make_shared<MeetingTransfer>(vault.provider, envelopes);
    // A new unlock per attempt: it reads the envelope as it is now.
    services.unlock = [keyStore = vault.keyStore, envelopes,
                       vaultDatabase = MeetingsStoreLayout::from(paths).vault](const TransferCode& code) {
        return VaultUnlock(keyStore, envelopes, vaultDatabase).unlock(code);
    };
    return services;
}

std::unique_ptr<SetupGuideModel> make(Inputs inputs)
{
    SetupGuideServices services;
    services.settings = &inputs.settings;
    services.inventory = &inputs.inventory;
    services.catalog = LlamaModelCatalog::all();
    services.readFacts = [dataDir = inputs.paths.dataDir] { return DeviceFacts::live(dataDir); };
    services.archiveFailed = inputs.archiveFailed;
    VaultServices vault = vaultServices(inputs.vault, inputs.paths);
    services.transfer = std::move(vault.transfer);
    services.unlock = std::move(vault.unlock);
    services.relaunch = inputs.relaunch;
    services.hasTransferCode = inputs.hasTransferCode;
    services.transferCodeSaved = inputs.transferCodeSaved;
    PermissionsController* permissions = &inputs.permissions;
    services.requestMicrophone = [permissions, needsMicrophone = inputs.permissionCheckRequiresMicrophone] {
        return askForMicrophone(permissions, needsMicrophone && needsMicrophone());
    };
    NotificationManager* notifications = &inputs.notifications;
    services.requestNotifications = [notifications] { return notifications->requestAuthorization(); };
    services.notificationStatus = [notifications] { return notifications->notificationAuthorizationStatus(); };
    const std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    services.loginItem = std::make_shared<MainAppLoginItem>(inputs.environment, executable);
    services.isInstalledBuild = LaunchAtLoginPolicy::isInstalledBuild(executable, QDir::homePath().toStdString());
    services.openNotificationSettings = opening(notificationSettings);
    services.openLoginItemsSettings = opening(autostartSettings);
    services.animatesGlyphs = inputs.animatesGlyphs;
    services.chooseSummaryProvider = inputs.chooseSummaryProvider;
    services.appVersion = appVersion();
    services.dismiss = inputs.dismiss;
    services.showMain = inputs.showMain;
    return std::make_unique<SetupGuideModel>(std::move(services));
}

}  // namespace SetupGuideComposition
