#include "Retention/RetentionComposition.h"

#include "Audio/Store/RecordingStore.h"
#include "Inference/ModelFolderCleanup.h"
#include "Retention/RetentionRules.h"
#include "Retention/RetentionSweeper.h"
#include "Settings/Store/AppSettings.h"
#include "Support/AppPaths.h"

std::unique_ptr<RetentionSweeper> makeRetentionSweeper(const RetentionWiring& wiring)
{
    auto waiting = std::make_shared<WaitingForNames>();
    RetentionRuleInputs inputs {
        .meetings = wiring.meetings,
        .ops = wiring.ops,
        .storeDir = wiring.settings.storeDir(),
        .captureDir = wiring.paths.captureDir,
        .scratchRoot = RecordingStore::scratchRoot(),
        .launchScratchDir = RecordingStore::launchScratchDir(),
        .logs = {wiring.logFolder, {}},
        .legacyCaptionRoot = LegacyCaptionModelCleanup::rootDirectory(),
        .pinnedModelsDir = wiring.paths.pinnedModelsDir,
        .dataDir = wiring.paths.dataDir,
        .waiting = waiting,
        .captionModelsInUse = wiring.captionModelsInUse,
    };
    AppSettings* settings = &wiring.settings;
    return std::make_unique<RetentionSweeper>(
        [settings] { return settings->recordingsRetentionPolicy(); }, RetentionRules::live(inputs), RetentionSweeper::Clock {},
        nullptr, [waiting, names = wiring.waitingForNames] { waiting->set(names ? names() : std::set<std::string> {}); });
}
