#include "App/ArchiveComposition.h"

#include "App/ActiveStages.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Database/MeetingsStoreOpener.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"
#include "Vault/UI/MeetingsMigrationScreen.h"
#include "Vault/VaultComposition.h"

TALLYHOLLOW_LOG(archiveLog, "AppState")

namespace {

// The developer switch that forces a degraded start of a chosen kind.
std::optional<MeetingsVaultFailure> forcedVaultFailureFromEnvironment(const Environment& environment)
{
    const auto value = environment.find("TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED");
    if (value == environment.end()) {
        return std::nullopt;
    }
    if (value->second == "1") {
        return MeetingsVaultFailure::keyMissingButVaultExists;
    }
    const auto failure = meetingsVaultFailureFromString(value->second);
    if (failure == MeetingsVaultFailure::archiveFromNewerVersion) {
        return std::nullopt;  // not one of the kinds the switch can force
    }
    return failure;
}

}  // namespace

OpenedMeetings openMeetingsArchive(const AppPaths& paths, const VaultComposition& vault, const Environment& environment)
{
    OpenedMeetings opened;
    // A forced failure wins over a healthy vault; then a custody failure; then what the
    // opener reports for the vault or plaintext file.
    if (const auto forced = forcedVaultFailureFromEnvironment(environment)) {
        opened.failure = forced;
    } else if (vault.failure) {
        opened.failure = meetingsVaultFailure(*vault.failure);
    }
    if (!opened.failure) {
        // The vault file, the plaintext one without a key, or the opener's own in-memory
        // fallback for a damaged plaintext file (not a degraded start).
        // Off the GUI thread, so a long migration can show its progress meanwhile.
        auto store = MeetingsStoreOpenResult::refused(MeetingsVaultFailure::vaultUnreadable);
        MeetingsMigrationScreen().run([&](const MeetingsMigrationScreen::Report& report) {
            store = MeetingsStoreOpener::open(MeetingsStoreLayout::from(paths), vault.databaseKey, {},
                                              [&report](const MigrationProgress& progress) { report(progress.fraction()); });
        });
        if (store.failure()) {
            opened.failure = store.failure();
        } else {
            opened.database = store.database();
        }
    }
    if (!opened.database) {
        // Degraded start: a fresh in-memory database; recording and processing stay held.
        auto memory = MeetingsDatabase::openInMemory();
        if (!memory) {
            qFatal("Unable to open an in-memory meetings database");
        }
        opened.database = *memory;
    }
    if (opened.failure) {
        qCWarning(archiveLog).noquote() << logging::Line("meetings_store_degraded")
                                               .field("failure", std::string(toString(*opened.failure)))
                                               .text();
    }
    return opened;
}

std::unique_ptr<MeetingsStore> makeMeetingsStore(MeetingsStoreWiring wiring)
{
    AppSettings& settings = wiring.settings;
    return std::make_unique<MeetingsStore>(
        wiring.meetingsDB,
        MeetingsStore::Providers{
            .outputDir = [&settings] { return settings.storeDir(); },
            .activeStages = [queueOf = std::move(wiring.queue)] {
                const PipelineQueue* queue = queueOf();
                if (!queue) {
                    return std::map<std::string, MeetingLiveState> {};
                }
                return ActiveStages::compute({queue->jobs(), queue->heldJobID(), queue->heldStage(), queue->hold(),
                                              [queue](const QUuid& id) { return queue->isHeld(id); }});
            },
            .depth = [&settings] { return settings.processingDepth(); },
            .workspace = [&settings] { return WorkspaceID{settings.activeWorkspaceID().toStdString()}; },
            .regeneratingSlugs = std::move(wiring.regeneratingSlugs),
        },
        wiring.opsDB,
        MeetingPurge::removeFile,
        MeetingPurge::purge,
        wiring.notifications);
}
