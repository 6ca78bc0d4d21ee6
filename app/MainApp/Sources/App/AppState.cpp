#include "App/AppState.h"

#include "Audio/RecordingStore.h"
#include "Audio/WorkingAudioCleanup.h"
#include "ASR/EngineController.h"
#include "Capture/ChannelHealthController.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Database/MeetingsStoreOpener.h"
#include "Inference/PinnedModelStore.h"
#include "Ops/OpsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/DesktopNotifications.h"
#include "Support/SerialQueue.h"
#include "UI/SystemToastAnnouncer.h"
#include "UI/SystemToastScheduler.h"
#include "UI/ToastCenter.h"
#include "Vocalbrook/Shared/AudioSampleSource.h"

#include <QTimer>

TALLYHOLLOW_LOG(appStateLog, "AppState")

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

AppState::AppState(const AppPaths& paths, std::unique_ptr<AppSettings> settings, VaultComposition vault,
                   const Environment& environment, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_settings(std::move(settings))
    , m_notifier(std::make_unique<DesktopNotifications>())
    , m_vault(std::move(vault))
    , m_hasTransferCode(m_vault.hasTransferCode())
{
    // The speech package never downloads by itself (models arrive through the pinned installer)
    // and logs only warnings and worse, never mirrored to stderr.
    LocalPinnedModelRuntime::configureSpeechPackage();
    // Decoded meeting audio it spills to disk stays in our owner-only work folder.
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(m_paths.workDir);

    // A forced failure wins over a healthy vault; then a custody failure; then what the
    // opener reports for the vault or plaintext file.
    if (const auto forced = forcedVaultFailureFromEnvironment(environment)) {
        m_meetingsStoreFailure = forced;
    } else if (m_vault.failure) {
        m_meetingsStoreFailure = meetingsVaultFailure(*m_vault.failure);
    }
    if (!m_meetingsStoreFailure) {
        // The vault file, the plaintext one without a key, or the opener's own in-memory
        // fallback for a damaged plaintext file (not a degraded start).
        auto opened = MeetingsStoreOpener::open(MeetingsStoreLayout::from(m_paths), m_vault.databaseKey);
        if (opened.failure()) {
            m_meetingsStoreFailure = opened.failure();
        } else {
            m_meetingsDB = opened.database();
        }
    }
    if (!m_meetingsDB) {
        // Degraded start: a fresh in-memory database; recording and processing stay held.
        auto memory = MeetingsDatabase::openInMemory();
        if (!memory) {
            qFatal("Unable to open an in-memory meetings database");
        }
        m_meetingsDB = *memory;
    }
    if (m_meetingsStoreFailure) {
        qCWarning(appStateLog).noquote() << logging::Line("meetings_store_degraded")
                                                .field("failure", std::string(toString(*m_meetingsStoreFailure)))
                                                .text();
    }

    // Falls back to memory by itself; a damaged file is set aside first.
    m_opsDB = OpsDatabase::openOrInMemory(m_paths.opsDB);

    // The pipeline, the transcript service and meeting operations feed the live stages,
    // regenerations and deletion once they exist.
    m_meetings = std::make_unique<MeetingsStore>(
        m_meetingsDB,
        MeetingsStore::Providers{
            .outputDir = [this] { return m_settings->storeDir(); },
            .activeStages = [] { return std::map<std::string, MeetingLiveState>{}; },
            .depth = [this] { return m_settings->processingDepth(); },
            .workspace = [this] { return WorkspaceID{m_settings->activeWorkspaceID().toStdString()}; },
            .regeneratingSlugs = [] { return std::set<std::string>{}; },
        },
        m_opsDB,
        [](const std::filesystem::path& file) -> std::expected<void, std::error_code> {
            std::error_code error;
            std::filesystem::remove(file, error);
            if (error) {
                return std::unexpected(error);
            }
            return {};
        },
        [](const MeetingPurgeRequest&) { return MeetingPurgeOutcome{.meetingNotRemoved = true}; },
        m_notifications);
    connect(m_settings.get(), &AppSettings::activeWorkspaceIDChanged, this, [this] { m_meetings->refresh(); });

    m_channelHealth = std::make_unique<ChannelHealthController>(
        *m_notifier, [this] { return m_settings->asymmetricSilenceWarningSeconds(); },
        [this] { return m_settings->perChannelIndicatorEnabled(); });
    // Developer switches that force the channel-health indicators, read once at start.
    const auto forced = ForcedSilenceFlags::fromEnvironment([&environment](const char* name) -> const char* {
        const auto value = environment.find(name);
        return value == environment.end() ? nullptr : value->second.c_str();
    });
    m_channelHealth->applyForcedFlagsForE2E(forced.micSilent, forced.appSilent, forced.recordingSilent);

    // Call detection and manual recording arrive with their own services; until then the
    // gate still asks for the acknowledgements and refuses while the vault is locked.
    m_recordingGate = std::make_unique<RecordingGateCoordinator>(
        m_settings.get(),
        RecordingGateCoordinator::Actions{
            .onNeedsGate = [this] { m_notifications.post(AppNotificationName::showRecordingGate); },
            .startCallDetection = [] { qCInfo(appStateLog, "call_detection_start_requested — not available yet"); },
            .startManualRecording =
                [this](const ManualRecordingRequest&) {
                    (void)m_settings->markManualRecordingUsed();  // a failed write is announced by the settings
                    qCInfo(appStateLog, "manual_recording_start_requested — not available yet");
                },
            .canStartCallDetection = [this] { return !vaultLocked(); },
            .canStartManualRecording = [this] { return !vaultLocked(); },
        });

    m_toasts = std::make_unique<ToastCenter>(std::make_shared<SystemToastScheduler>(),
                                             std::make_shared<SystemToastAnnouncer>());

    m_recordingStore = std::make_unique<RecordingStore>(m_settings->storeDir(), m_vault.provider);
    m_storeUpkeep = std::make_unique<SerialQueue>("RecordingStoreUpkeep");
    QTimer::singleShot(0, this, [this] { startRecordingStoreUpkeep(); });  // with the event loop
    // The batch engine installs its models from the shipped manifest into the pinned-models
    // folder. A degraded start holds processing, and with it the preload, which runs once the
    // hold ends.
    m_modelWarmupQueue = std::make_unique<ModelWarmupQueue>();
    m_engineController = std::make_unique<EngineController>(
        *m_settings, *m_modelWarmupQueue, std::make_shared<LocalPinnedModelRuntime>(m_paths.pinnedModelsDir));
    m_enginePreload = std::make_unique<EnginePreloadScheduler>(*m_engineController, [this] { return vaultLocked(); });
    QTimer::singleShot(0, this, [this] { m_enginePreload->preloadUnlessHeld(); });
}

AppState::~AppState()
{
    m_storeUpkeepCancel.cancel();  // a running reconcile stops at its next page
}

void AppState::startRecordingStoreUpkeep()
{
    // Scratch copies of earlier launches go now; the retention sweeper takes this over once it
    // exists. Only this launch's folder is kept.
    m_storeUpkeep->post([] {
        const auto launch = RecordingStore::scratchDirectory();
        if (!launch) {
            qCWarning(appStateLog).noquote() << logging::Line("scratch_sweep_skipped").field("reason", launch.error().userMessage()).text();
            return;
        }
        const int removed = RecordingStore::sweepScratchLeftovers(RecordingStore::scratchRoot(), *launch);
        qCInfo(appStateLog).noquote() << logging::Line("scratch_sweep").field("removed", removed).text();
    });
    // Working audio needs the real meetings database; a degraded start has only a stand-in.
    if (m_meetingsStoreFailure) {
        return;
    }
    reconcileWorkingAudio();
    auto* timer = new QTimer(this);  // owned by this object
    connect(timer, &QTimer::timeout, this, [this] { reconcileWorkingAudio(); });
    timer->start(std::chrono::seconds(60));
}

void AppState::reconcileWorkingAudio()
{
    if (m_reconcileRunning->exchange(true)) {
        return;  // the previous pass is still going
    }
    // No pipeline job is running yet, so no meeting is held back as active.
    m_storeUpkeep->post([db = m_meetingsDB, outputDir = m_settings->storeDir(), cancel = m_storeUpkeepCancel,
                         running = m_reconcileRunning] {
        WorkingAudioCleanup::reconcile(*db, outputDir, {}, cancel);
        running->store(false);
    });
}

AppNotifying& AppState::notifier() noexcept
{
    return *m_notifier;
}

void AppState::setSelectedNamingJobID(std::optional<QUuid> jobID)
{
    if (jobID == m_selectedNamingJobID) {
        return;
    }
    m_selectedNamingJobID = jobID;
    Q_EMIT selectedNamingJobIDChanged();
}

void AppState::setHasTransferCode(bool value)
{
    if (value == m_hasTransferCode) {
        return;
    }
    m_hasTransferCode = value;
    Q_EMIT hasTransferCodeChanged();
}

void AppState::startAudioInputDiagnosticSpike()
{
    if (m_audioInputDiagnosticSpike) {
        return;
    }
    m_audioInputDiagnosticSpike = true;
    Q_EMIT audioInputDiagnosticSpikeChanged();
    qCInfo(appStateLog, "Audio-input diagnostic spike started (recording disabled)");
}
