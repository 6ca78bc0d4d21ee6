#include "App/AppComposition.h"

#include "App/AppState.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(compositionLog, "AppComposition")

namespace AppComposition {

std::unique_ptr<AppState> makeAppState(const AppPaths& paths, const Environment& environment, AppNotifying& notifier)
{
    auto settings = std::make_unique<AppSettings>(SettingsFile::open(SettingsFile::defaultLocation(environment)),
                                                  paths.storeDir);
    if (const auto problem = settings->startupProblem()) {
        qCWarning(compositionLog).noquote() << logging::Line("settings_startup_problem")
                                                   .field("reason", problem->userMessage())
                                                   .text();
    }
    // Before AppState: may block on the keyring and show its unlock prompt.
    VaultComposition vault = VaultComposition::resolveAtStartup(environment, paths.vaultDB, paths.transferEnvelope,
                                                                VaultCustody::desktop(PlatformFolders::fromSystem(environment)));
    return std::make_unique<AppState>(paths, std::move(settings), std::move(vault), environment, notifier);
}

}  // namespace AppComposition
