#include "Vault/UI/VaultScreens.h"

#include "Vault/LockedArchive.h"
#include "Vault/VaultLog.h"

#include <QDir>

namespace VaultScreens {

LockedMeetingsModel::Actions lockedMeetingsActions(const VaultComposition& vault, const MeetingsStoreLayout& layout,
                                                   const std::filesystem::path& transferEnvelope, Application application)
{
    LockedMeetingsModel::Actions actions;
    actions.unlock = [keyStore = vault.keyStore, envelopes = TransferEnvelopeStore(transferEnvelope),
                      vaultDatabase = layout.vault](const TransferCode& code) {
        return VaultUnlock(keyStore, envelopes, vaultDatabase).unlock(code);
    };
    actions.onUnlocked = application.restart;
    actions.setAside = [layout, transferEnvelope]() {
        const auto entry = LockedArchive(layout, transferEnvelope).setAside(std::chrono::system_clock::now());
        if (!entry) {
            qCCritical(vaultLog).noquote() << "could not set the locked meetings aside:"
                                           << QString::fromStdString(entry.error().userMessage());
        }
        return entry.has_value();
    };
    actions.onSetAside = application.restart;
    actions.onRestart = application.restart;
    actions.onQuit = application.quit;
    return actions;
}

std::unique_ptr<LockedMeetingsModel> lockedMeetingsModel(MeetingsVaultFailure failure, const VaultComposition& vault,
                                                         const AppPaths& paths, Application application)
{
    return std::make_unique<LockedMeetingsModel>(
        failure,
        lockedMeetingsActions(vault, MeetingsStoreLayout::from(paths), paths.transferEnvelope, std::move(application)));
}

std::unique_ptr<TransferSettingsModel> transferSettingsModel(const VaultComposition& vault, const AppPaths& paths,
                                                             bool hasTransferCode, std::function<void()> onSaved,
                                                             Application application)
{
    const MeetingsStoreLayout layout = MeetingsStoreLayout::from(paths);

    TransferSettingsModel::Inputs inputs;
    inputs.transfer = std::make_shared<MeetingTransfer>(vault.provider, vault.envelopes);
    inputs.hasCode = hasTransferCode;
    inputs.findSetAside = [layout, envelope = paths.transferEnvelope] {
        return LockedArchive(layout, envelope).mostRecent();
    };
    inputs.dataFolder = paths.storeDir;
    inputs.home = QDir::homePath().toStdString();

    TransferSettingsModel::Actions actions;
    actions.onSaved = std::move(onSaved);
    actions.putBack = [layout, envelope = paths.transferEnvelope]() {
        const LockedArchive archive(layout, envelope);
        const auto entry = archive.mostRecent();
        if (!entry) {
            return false;  // nothing found: nothing happens
        }
        if (auto recovered = archive.recover(*entry); !recovered) {
            qCCritical(vaultLog).noquote() << "could not put the set-aside meetings back:"
                                           << QString::fromStdString(recovered.error().userMessage());
            return false;
        }
        return true;
    };
    actions.onPutBack = application.restart;
    actions.showFolder = std::move(application.showFolder);
    return std::make_unique<TransferSettingsModel>(std::move(inputs), std::move(actions));
}

}  // namespace VaultScreens
