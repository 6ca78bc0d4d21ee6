#include "App/AppState.h"

#include "Ask/AskIndexer.h"
#include "Ask/AskLive.h"

#include "App/ActiveStages.h"
#include "App/SpeakerMatcherFactory.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/SpeakerNamingStore.h"
#include "Pipeline/Stages/PipelineStageTypes.h"

#include "Assistants/AssistantAccessServer.h"
#include "Assistants/AssistantWriteToasts.h"
#include "App/AppIntentHandler.h"
#include "Intents/IntentsService.h"
#include "Audio/FFmpegHelper.h"
#include "Audio/Store/ImportFileTypes.h"
#include "Audio/Store/RecordingStore.h"
#include "Audio/Store/WorkingAudioCleanup.h"
#include "Storage/WorkingAudioActiveSet.h"
#include "ASR/EngineController.h"
#include "Capture/AudioInputProcessDiagnosticSpike.h"
#include "Updates/UpdateController.h"
#include "Capture/ChannelHealthController.h"
#include "Permissions/PermissionsController.h"
#include "Diarization/BrookDiarizerFactory.h"
#include "Diarization/PinnedBrookVAD.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/TokenFile.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Database/MeetingsStoreOpener.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Inference/LlamaProcess.h"
#include "Inference/LlamaServerSupervisor.h"
#include "Inference/ModelManifest.h"
#include "Meetings/Operations/MeetingExporter.h"
#include "Meetings/Operations/MeetingMoveService.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "Meetings/SpeakerRepair/SpeakerRepairComposition.h"
#include "Naming/UI/SpeakerSnippetFiles.h"
#include "Pipeline/Reprocess/MeetingReprocessService.h"
#include "Pipeline/Passes/PipelineRecoveryPasses.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Offload/Engine/OffloadCoordinator.h"
#include "Offload/UI/OffloadRecordingMenu.h"
#include "Retention/RetentionComposition.h"
#include "Retention/RetentionRules.h"
#include "Retention/RetentionSweeper.h"
#include "Storage/StorageComposition.h"
#include "Storage/StorageInventory.h"
#include "Meetings/Operations/WorkspaceRemoval.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/Transcript/MeetingProtocolBackfill.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentFindObject.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "Naming/UI/PeopleSectionModel.h"
#include "Inference/PinnedModelStore.h"
#include "Ops/OpsDatabase.h"
#include "Search/MeetingSearchNavigator.h"
#include "Search/MeetingsDatabaseSearching.h"
#include "Search/SearchPaletteWindowController.h"
#include "Pipeline/Queue/LogindInhibitor.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "Pipeline/Stages/PipelineStages.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Protocol/Generation/ProtocolGeneratorFactory.h"
#include "MainWindow/Library/UI/LibraryContext.h"
#include "MainWindow/Library/UI/PeopleLibraryModel.h"
#include "Meetings/People/PersonExportService.h"
#include "Protocol/Generation/ProtocolPrompt.h"
#include "Meetings/People/SpeakerErasureService.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Power/PowerStateMonitor.h"
#include "Detection/RecordOnlyCaptureStore.h"
#include "Detection/WatchingComposition.h"
#include "Detection/WatchingController.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/DesktopNotifications.h"
#include "Support/SerialQueue.h"
#include "Support/WorkerThreads.h"
#include "UI/SystemToastAnnouncer.h"
#include "UI/SystemToastScheduler.h"
#include "UI/ToastCenter.h"
#include "Vocalbrook/Shared/AudioSampleSource.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <thread>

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
                   const Environment& environment, AppNotifying& notifier, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_settings(std::move(settings))
    , m_notifier(&notifier)
    , m_vault(std::move(vault))
    , m_hasTransferCode(m_vault.hasTransferCode())
{
    // The speech package never downloads by itself (models arrive through the pinned installer)
    // and logs only warnings and worse, never mirrored to stderr.
    LocalPinnedModelRuntime::configureSpeechPackage();
    startPersistentLog(environment);
    // Decoded meeting audio it spills to disk stays in our owner-only work folder.
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(m_paths.workDir);
    // Long recordings decode on parallel recognisers: each model run gets its share of the cores,
    // and the tensors runs free stay in the heap for the next run.
    vocalbrook::MLModel::setIntraOpThreadLimit(vocalbrook::intraOpThreadsForChunkWorkers(
        static_cast<int>(std::thread::hardware_concurrency()),
        vocalbrook::ASRConfig::defaultConfig().parallelChunkConcurrency));
    vocalbrook::MLModel::retainFreedRunMemory();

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
            .activeStages = [this] {
                const PipelineQueue* queue = m_pipeline ? m_pipeline->queue() : nullptr;
                if (!queue) {
                    return std::map<std::string, MeetingLiveState> {};
                }
                return ActiveStages::compute({queue->jobs(), queue->heldJobID(), queue->heldStage(), queue->hold(),
                                              [queue](const QUuid& id) { return queue->isHeld(id); }});
            },
            .depth = [this] { return m_settings->processingDepth(); },
            .workspace = [this] { return WorkspaceID{m_settings->activeWorkspaceID().toStdString()}; },
            .regeneratingSlugs = [this] {
                return m_transcriptService ? m_transcriptService->regeneratingSlugs() : std::set<std::string>{};
            },
        },
        m_opsDB,
        MeetingPurge::removeFile,
        MeetingPurge::purge,
        m_notifications);
    connect(m_settings.get(), &AppSettings::activeWorkspaceIDChanged, this, [this] { m_meetings->refresh(); });
    m_workspaces = std::make_unique<WorkspacesStore>(m_meetingsDB);

    m_channelHealth = std::make_unique<ChannelHealthController>(
        *m_notifier, [this] { return m_settings->asymmetricSilenceWarningSeconds(); },
        [this] { return m_settings->perChannelIndicatorEnabled(); });
    // Developer switches that force the channel-health indicators, read once at start.
    const auto forced = ForcedSilenceFlags::fromEnvironment([&environment](const char* name) -> const char* {
        const auto value = environment.find(name);
        return value == environment.end() ? nullptr : value->second.c_str();
    });
    m_channelHealth->applyForcedFlagsForE2E(forced.micSilent, forced.appSilent, forced.recordingSilent);

    // The watching controller comes later in construction; the gate reaches it when asked.
    m_recordingGate = std::make_unique<RecordingGateCoordinator>(
        m_settings.get(),
        RecordingGateCoordinator::Actions{
            .onNeedsGate = [this] { m_notifications.post(AppNotificationName::showRecordingGate); },
            .startCallDetection = [this] {
                if (m_watching) m_watching->toggleWatching();
            },
            .startManualRecording =
                [this](const ManualRecordingRequest& request) {
                    (void)m_settings->markManualRecordingUsed();  // a failed write is announced by the settings
                    if (!m_watching) return;
                    m_watching->startManualRecording(
                        request.pid, request.appName, request.title,
                        request.workspaceID.empty() ? std::nullopt : std::optional(WorkspaceID{request.workspaceID}),
                        request.titleIsUserChosen);
                },
            .canStartCallDetection = [this] {
                if (vaultLocked() || (m_watching && m_watching->isWatching())) return false;
                return !m_watching || !m_watching->watchLoop() || !m_watching->watchLoop()->isManualRecording();
            },
            .canStartManualRecording = [this] { return !vaultLocked(); },
        });

    m_toasts = std::make_unique<ToastCenter>(std::make_shared<SystemToastScheduler>(),
                                             std::make_shared<SystemToastAnnouncer>());
    m_settingsNavigator = std::make_unique<SettingsNavigator>(*m_settings);

    // The queue takes files from now on; it processes them once an engine and the stages exist.
    m_inhibitor = std::make_unique<LogindInhibitor>();
    // Reads the tuning settings each time it makes a diarizer; the models come from the pinned store.
    auto pinnedModels = std::make_shared<LocalPinnedModelRuntime>(m_paths.pinnedModelsDir);
    m_diarizerFactory = std::make_unique<BrookDiarizerFactory>(*m_settings, pinnedModels);
    buildPipelineStages();
    buildPipelinePasses();
    buildNaming();
    m_pipeline = std::make_unique<PipelineController>(
        *m_settings, *m_notifier, nullptr, m_meetingsDB, m_opsDB, vaultLocked(),
        PipelineControllerParts{
            .logDir = m_paths.ipcDir,
            .captureDir = m_paths.captureDir,
            .notifications = &m_notifications,
            .runner = m_pipelineStages.get(),
            .rowWriter = m_pipelineRows.get(),
            .passes = m_pipelinePasses.get(),
            .beginActivity = [inhibitor = m_inhibitor.get()] { return inhibitor->begin(); },
            // The factory reads the tuning from the settings itself.
            .makeDiarizer = [factory = m_diarizerFactory.get()](DiarizerMode mode, const OfflineDiarizerTuning&)
                -> std::shared_ptr<DiarizationProvider> { return factory->make(mode); },
            .makeSpeechGate = [pinnedModels](float threshold) -> std::shared_ptr<SpeechGating> {
                return PinnedBrookVAD::make(threshold, pinnedModels);
            },
            .makeMatcherFactory =
                [pseudonyms = *m_voicePseudonymizer](const AppSettings& settings, std::shared_ptr<MeetingsDatabase> db) {
                    return AppSpeakerMatcherFactory::make(settings, std::move(db), pseudonyms);
                },
            .makeMatcher = AppSpeakerMatcherFactory::maker(*m_voicePseudonymizer),
            .makeNamingSession =
                [statsLog = m_recognitionStatsLog, keys = m_vault.provider](const SpeakerNamingSessionServices& services) {
                    auto* queue = dynamic_cast<PipelineQueue*>(services.delegate);
                    SpeakerNamingSession::Extras extras;
                    extras.statsLog = statsLog;
                    extras.keyProvider = keys;
                    extras.diarizeTwoTracks = PipelineStages::twoTrackDiarization(queue);
                    extras.terminology = [owner = QPointer<PipelineQueue>(queue)](const std::string& text,
                                                                                 const QUuid& jobID) {
                        const auto job = owner ? owner->job(jobID) : std::nullopt;
                        return job ? PipelineStages::applyTranscriptTerminology(*owner, text, JobContext::from(*job))
                                   : text;
                    };
                    extras.render = [micTrack = services.diarizeMicTrack](
                                        const DiarizationRun& run, const std::vector<TimestampedSegment>& segments,
                                        bool dual, const std::map<std::string, std::string>& names) {
                        return SpeakerLabelling::renderLabeledTranscript(run, segments, dual, names, "", micTrack);
                    };
                    return std::make_unique<SpeakerNamingSession>(queue, services, std::move(extras));
                },
        });
    buildPowerAndHolds(environment);

    buildTranscriptService();

    m_recordingStore = std::make_unique<RecordingStore>(m_settings->storeDir(), m_vault.provider);
    m_storeUpkeep = std::make_unique<SerialQueue>("RecordingStoreUpkeep");
    QTimer::singleShot(0, this, [this] { startRecordingStoreUpkeep(); });  // with the event loop
    // The batch engine installs its models from the shipped manifest into the pinned-models
    // folder. A degraded start holds processing, and with it the preload, which runs once the
    // hold ends.
    m_modelWarmupQueue = std::make_unique<ModelWarmupQueue>();
    m_engineController = std::make_unique<EngineController>(
        *m_settings, *m_modelWarmupQueue, std::make_shared<LocalPinnedModelRuntime>(m_paths.pinnedModelsDir));
    m_enginePreload = std::make_unique<EnginePreloadScheduler>(*m_engineController,
                                                               [this] { return currentProcessingHold().has_value(); });
    // The queue shares the batch engine without owning it: the engine controller outlives it here.
    m_pipeline->setEngineProvider([engines = m_engineController.get()]() -> std::shared_ptr<TranscribingEngine> {
        return std::shared_ptr<TranscribingEngine>(std::shared_ptr<void> {}, &engines->parakeetEngine());
    });
    m_searchNavigator = std::make_unique<MeetingSearchNavigator>();
    setUpLocalRuntime();
    // Summary back ends share one network session; the built-in one leases the local runtime,
    // which the pipeline is given once the launch has set it up.
    m_networkSession = std::make_unique<QNetworkAccessManager>();
    m_pipeline->setProtocolGeneratorFactory(
        [session = m_networkSession.get()](const GeneratorSpec& spec, std::string language) {
            return ProtocolGeneratorFactory::make(spec, std::move(language), session);
        });
    m_askIndexer = AskIndexer::live(
        askServices(), [this] { return m_pipeline->queue() && m_pipeline->queue()->isProcessing(); },
        [this] { return currentProcessingHold(); });

    const std::filesystem::path tokenFile = AssistantAccessServer::tokenFileURL(m_paths.dataDir);
    m_assistantAccess = std::make_unique<RPCServerController>(RPCServerController::Hooks {
        .isEnabled = [this] { return m_settings->assistantAccessConsent().isActive(); },
        .envForceEnabled = [this] { return AssistantAccessServer::envForced() && m_settings->assistantAccessConsent().isActive(); },
        .rotateToken = [tokenFile] { return LoopbackServerSecurity::rotateToken(tokenFile).has_value(); },
    });
    m_assistantAccess->activate([self = QPointer<AppState>(this)]() -> std::unique_ptr<RPCServing> {
        return self ? self->buildAssistantAccessServer() : nullptr;
    });
    connect(m_settings.get(), &AppSettings::assistantAccessConsentChanged, this,
            [this] { m_assistantAccess->apply(); }, Qt::QueuedConnection);
    buildIntents();
    buildPermissions();
    buildOffload();
    buildMeetingOperations();
    buildMeetingReprocessing();
    buildMeetingDetail();
    connectPipelinePasses();
    buildLiveCaptions();
    buildWatching();
    buildPeople();
    buildMeetingsSection();
    buildPeopleSection();
    // Expired sessions, voices, journal entries, leftovers, old audio, logs and model folders;
    // the launch tasks start its sweeps. A job waiting for names keeps its session.
    const std::filesystem::path logFolder = PersistentDiagnosticLog::logDirectory(environment);
    m_retention = makeRetentionSweeper(RetentionWiring {
        .settings = *m_settings,
        .meetings = m_meetingsStoreFailure ? nullptr : m_meetingsDB,
        .ops = m_opsDB,
        .paths = m_paths,
        .logFolder = logFolder,
        .waitingForNames = [this] { return jobsWaitingForNames(); },
        .captionModelsInUse = m_captionModelsInUse,
    });
    // What the storage pane measures, lists and removes.
    m_storage = std::make_unique<StorageServices>(makeStorageServices(StorageWiring {
        .settings = *m_settings,
        .meetings = m_meetingsStoreFailure ? nullptr : m_meetingsDB,
        .paths = m_paths,
        .logsDir = logFolder,
        .executable = QCoreApplication::applicationFilePath().toStdString(),
        .environment = environment,
        .removeAllData = {},
    }));
    m_library = std::make_unique<LibraryContext>(LibraryContext::Services {
        m_meetingsDB, [this] { return WorkspaceID {m_settings->activeWorkspaceID().toStdString()}; }, &m_notifications,
        std::string(ProtocolPrompt::templateText())});
    m_peopleLibrary = std::make_unique<PeopleLibraryModel>(PeopleLibraryModel::Services {
        m_settings.get(), m_peopleSection.get(),
        [database = m_meetingsDB](const WorkspaceID& workspace) -> std::optional<std::int64_t> {
            const auto counts = Workspaces::contentCounts(*database, workspace);
            return counts ? std::optional(counts->people) : std::nullopt;
        },
        [this] { m_settingsNavigator->open(SettingsDestination {SettingsTab::diarization, SettingsAnchor::speakerRecognition}); },
        m_personExport.get(), m_toasts.get(), QDir::homePath().toStdString()});
    // Every service exists: the captions may warm their models (nothing while they are off).
    m_liveCaptions.coordinator->beginPrewarm(
        [self = QPointer<AppState>(this)]() -> TranscribingEngine* {
            return self ? &self->m_engineController->parakeetEngine() : nullptr;
        },
        [self = QPointer<AppState>(this)] { return self && self->m_watching && self->m_watching->isRecording(); });
    observeRecordingForUpdates(environment);
    announceUpdatedVersion();
    observeDownloadAndRetry();
    observeQuit();
}

std::unique_ptr<AssistantAccessServer> AppState::buildAssistantAccessServer()
{
    const auto token = AssistantAccessServer::tokenForNewServer(AssistantAccessServer::tokenFileURL(m_paths.dataDir));
    if (!token) {
        return nullptr;
    }
    AssistantAccessOperations operations;
    const std::shared_ptr<MeetingsDatabase> database = m_meetingsDB;
    operations.workspaces = [database] { return awaitOnWorker([database] { return database->assistantWorkspaces(); }); };
    operations.activeWorkspace = [this] { return WorkspaceID {m_settings->activeWorkspaceID().toStdString()}; };
    operations.meetingPage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size, AssistantMeetingFilters filters) {
        return awaitOnWorker([=] { return database->assistantMeetingPage(workspace, page, size, filters); });
    };
    operations.globalSearch = [database](std::string query, WorkspaceID workspace, std::optional<jsonenc::Timestamp> after,
                                         std::optional<jsonenc::Timestamp> before, std::int64_t limit, AssistantSearchCursors cursors) {
        return awaitOnWorker([=] {
            const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
            return database->assistantSearch(query, workspace, after, before, limit, cursors, now);
        });
    };
    // Consent first: a stored write switch means nothing once access itself was withdrawn.
    operations.writeAccessAllowed = [this] {
        return m_settings->assistantAccessConsent().isActive() && m_settings->assistantWriteAccessEnabled();
    };
    operations.appVersion = QCoreApplication::applicationVersion().toStdString();
    operations.summary = [database](std::string slug) { return awaitOnWorker([=] { return database->assistantSummary(slug); }); };
    operations.summaries = [database](std::vector<std::string> slugs) {
        return awaitOnWorker([=] { return database->assistantSummaries(slugs); });
    };
    operations.transcript = [database](std::string slug, std::optional<AssistantTranscriptAnchor> anchor, std::int64_t before,
                                       std::int64_t after, std::optional<std::string> cursor, std::int64_t limit) {
        return awaitOnWorker([=] { return database->assistantMeetingTranscript(slug, anchor, before, after, cursor, limit); });
    };
    operations.dictionaryPage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
        return awaitOnWorker([=] { return database->assistantDictionaryPage(workspace, page, size); });
    };
    operations.templatePage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
        return awaitOnWorker([=] { return database->assistantTemplatePage(workspace, page, size); });
    };
    operations.templateRecord = [database](std::string id, WorkspaceID workspace) {
        return awaitOnWorker([=] { return database->assistantTemplate(id, workspace); });
    };

    // After a write that changed something: tell the views, then show the toast with its undo,
    // both before the answer leaves.
    const QPointer<ToastCenter> toasts = m_toasts.get();
    const QPointer<NotificationBus> bus = &m_notifications;
    const auto announce = [bus] {
        if (bus) {
            bus->post(AppNotificationName::meetingsDidChange);
        }
    };
    const auto context = [database, toasts, announce] {
        return AssistantWriteToasts::Context {database, toasts ? toasts->undoManager() : nullptr, announce, [toasts] {
                                                  if (toasts) {
                                                      Toast failed;
                                                      failed.message = AssistantWriteToasts::undoFailedMessage;
                                                      toasts->show(std::move(failed));
                                                  }
                                              }};
    };
    const auto show = [toasts](Toast toast) {
        if (toasts) {
            toasts->show(std::move(toast));
        }
    };
    const AssistantWriteToasts::Effects effects {announce, show, context};
    operations.rename = [database, effects](std::string slug, std::string title) {
        return AssistantWriteToasts::rename(database, std::move(slug), std::move(title), effects);
    };
    operations.upsertDictionaryTerm = [database, effects](WorkspaceID workspace, std::optional<std::string> id, std::string canonical,
                                                          std::vector<std::string> variants, bool enabled) {
        return AssistantWriteToasts::upsertDictionaryTerm(database, std::move(workspace), std::move(id), std::move(canonical),
                                                          std::move(variants), enabled, effects);
    };
    operations.upsertTemplate = [database, effects](WorkspaceID workspace, std::optional<std::string> id,
                                                    std::optional<std::string> revision, AssistantTemplateWrite write) {
        return AssistantWriteToasts::upsertTemplate(database, std::move(workspace), std::move(id), std::move(revision), std::move(write),
                                                    effects);
    };
    return std::make_unique<AssistantAccessServer>(AssistantAPI::port, *token, std::move(operations));
}

AppState::~AppState()
{
    m_storeUpkeepCancel.cancel();  // a running reconcile stops at its next page
    stopPersistentLogStreamer();
}

void AppState::setUpLocalRuntime()
{
    // Without the shipped manifest the catalogue is empty and nothing is ever downloaded.
    static const ModelManifest::Document noManifest;
    const auto& manifest = ModelManifest::shipped();
    m_localModels = std::make_unique<LlamaModelInventory>(LlamaModelCatalog::all(), m_paths.localModelsDir,
                                                          manifest ? *manifest : noManifest);
    m_localRuntime = std::make_shared<LlamaServerSupervisor>(
        BundledRuntime::serverURL(),
        [this](int contextTokens) {
            // Ask's embedding model: through an endpoint it is named by the endpoint's model name.
            const AskSettingsState ask = m_settings->ask();
            const std::string& embeddingID =
                ask.embeddingProvider == AskProvider::openAICompatible ? ask.embeddingModelName : ask.embeddingModel;
            return m_localModels->slots(m_settings->localModel().toStdString(), embeddingID, contextTokens);
        },
        m_paths.runtimeDir / "models.ini", LlamaSupervisorPolicy::live());
}

void AppState::preloadActiveModelUnlessHeld()
{
    m_enginePreload->preloadUnlessHeld();
}

void AppState::setUpLocalRuntimeAtLaunch()
{
    if (std::exchange(m_localRuntimeSetUp, true)) {
        return;
    }
    LlamaRuntimeReaper::reapStrays();
    m_localModels->refresh();
    // Installed after the refresh, so the launch's own refresh stops nothing. A new or removed
    // model: the next lease starts a runtime that serves the new set.
    m_localModels->onInventoryChanged = [self = QPointer<AppState>(this)] {
        if (self) {
            self->m_localRuntime->resetAfterInventoryChange();
        }
    };
    m_pipeline->setLocalRuntimeGate(m_localRuntime);
}

LocalRuntimeGate& AppState::localRuntimeGate() noexcept
{
    return *m_localRuntime;
}

AskLiveServices AppState::askServices()
{
    return AskLiveServices {m_meetingsDB, m_settings.get(), m_localRuntime, m_localModels.get(), m_networkSession.get(),
                            LlamaModelCatalog::all(), {}};
}

void AppState::startRecordingStoreUpkeep()
{
    // Working audio needs the real meetings database; a degraded start has only a stand-in.
    if (m_meetingsStoreFailure) {
        return;
    }
    // The root application's launch tasks reconcile the working audio, now and every 60 s.
}

void AppState::reconcileWorkingAudio()
{
    if (m_reconcileRunning->exchange(true)) {
        return;  // the previous pass is still going
    }
    // The meetings of unfinished jobs keep their working audio; a job that has written no
    // meeting yet keeps its own identifier.
    std::vector<WorkingAudioActiveSet::Job> jobs;
    for (const auto& job : m_pipeline->queue()->jobs()) {
        if (!isTerminal(job.state)) {
            jobs.push_back({jsonenc::formatUuid(job.id), job.namingSlug});
        }
    }
    m_storeUpkeep->post([db = m_meetingsDB, outputDir = m_settings->storeDir(), cancel = m_storeUpkeepCancel,
                         running = m_reconcileRunning, jobs = std::move(jobs), logged = m_reconcileUnresolvedLogged] {
        const auto active = WorkingAudioActiveSet::compute(jobs, [&db](const std::string& slug) -> std::optional<std::string> {
            const auto row = db->meetingBySlug(slug);
            return row && *row ? std::optional((*row)->id) : std::nullopt;
        });
        for (const std::string& jobID : active.unresolvedJobIDs) {
            if (logged->insert(jobID).second) {
                qCWarning(appStateLog).noquote()
                    << logging::Line("working_audio_job_without_meeting").field("job", jobID).text();
            }
        }
        WorkingAudioCleanup::reconcile(*db, outputDir, active.activeMeetingIDs, cancel);
        running->store(false);
    });
}

void AppState::showSearchPalette(QQmlEngine& engine, const WindowFocus& focus)
{
    (void)m_settings->markSearchPaletteUsed();  // a failed write is announced by the settings
    if (!m_searchPalette) {
        // With the vault locked there is no database: the palette opens and finds nothing.
        const auto searching = m_meetingsDB ? std::make_shared<MeetingsDatabaseSearching>(m_meetingsDB) : nullptr;
        SearchPaletteModel::Dependencies dependencies;
        dependencies.service = searching;
        dependencies.terminology = searching;
        dependencies.workspaceProvider = [this] { return WorkspaceID {m_settings->activeWorkspaceID().toStdString()}; };
        dependencies.scopeNameProvider = [this]() -> std::optional<std::string> {
            const auto record = m_workspaces->workspace(WorkspaceID {m_settings->activeWorkspaceID().toStdString()});
            return record ? std::optional(record->name) : std::nullopt;
        };
        dependencies.onOpen = [this, focus](const PaletteOpenRequest& request, SearchPaletteModel::OpenMode mode) {
            if (const auto* term = std::get_if<PaletteOpenRequest::Term>(&request.target)) {
                m_notifications.post(AppNotificationName::showDictionaryTermInMain,
                                     {{AppNotificationKey::terminologyEntryID, QString::fromStdString(term->entryID)},
                                      {AppNotificationKey::searchQuery, QString::fromStdString(term->query)}});
                focus.main();
                return;
            }
            const auto& destination = std::get<MeetingSearchDestination>(request.target);
            m_searchNavigator->request(destination.slug, destination.query, destination.target);
            const QString slug = QString::fromStdString(destination.slug);
            if (mode == SearchPaletteModel::OpenMode::separateWindow) {
                focus.meeting(slug);
                return;
            }
            m_notifications.post(AppNotificationName::showMeetingInMain, {{AppNotificationKey::meetingSlug, slug}});
            focus.main();
        };
        m_searchPalette = std::make_unique<SearchPaletteWindowController>(engine, std::move(dependencies));
        m_searchPalette->model().listenForWorkspaceChanges(m_notifications);
    }
    m_searchPalette->show();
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
    m_audioInputSpikeMonitor = std::make_unique<AudioInputProcessDiagnosticSpike>();
    m_audioInputSpikeMonitor->start();  // events are ignored: the records are what this mode is for
    m_audioInputDiagnosticSpike = true;
    Q_EMIT audioInputDiagnosticSpikeChanged();
    qCInfo(appStateLog, "Audio-input diagnostic spike started (recording disabled)");
}

void AppState::buildIntents()
{
    m_intentHandler = std::make_unique<AppIntentHandler>(*this);
    m_intents = std::make_unique<IntentsService>([handler = m_intentHandler.get()]() -> IntentActionHandling* { return handler; });
}

void AppState::buildPermissions()
{
    // The permission trace stays in the private work folder: a shared /tmp is readable by others.
    m_permissionLog = std::make_unique<PermissionDebugLog>(m_paths.workDir / "permission.log");
    m_permissions = std::make_unique<PermissionsController>(*m_notifier, *m_permissionLog,
                                                            PermissionsController::liveProbe(*m_permissionLog));
}

void AppState::buildTranscriptService()
{
    MeetingTranscriptService::SummaryCallbacks summaries;
    summaries.makeGenerator = [this](std::optional<std::string> language) {
        return m_pipeline->makeProtocolGenerator(std::move(language));
    };
    // Only the built-in runtime needs a downloaded model.
    summaries.summaryModelReady = [this] {
        if (m_settings->protocolProvider() != ProtocolProvider::builtIn) {
            return true;
        }
        if (!m_localModels) {
            return false;
        }
        const auto& states = m_localModels->states();
        const auto state = states.find(m_settings->localModel().toStdString());
        return state != states.end() && state->second.kind == LlamaModelState::Kind::downloaded;
    };
    summaries.summaryRemoteVerdict = [this] { return m_settings->summaryRemoteVerdict(); };
    summaries.defaultSummaryLanguage = [this] { return m_settings->protocolLanguage().toStdString(); };
    m_transcriptService = std::make_unique<MeetingTranscriptService>(m_meetingsDB, &m_notifications, std::move(summaries));
    m_protocolBackfill = std::make_unique<MeetingProtocolBackfill>(*m_transcriptService);
}

void AppState::buildPipelineStages()
{
    // A finished recording becomes a meeting: transcribed, labelled by track and stored sealed.
    m_pipelineStages = std::make_unique<PipelineStages>(PipelineStagesConfig {
        .workRoot = m_paths.workDir,
        .keyProvider = m_vault.provider,
        .appVersion = QCoreApplication::applicationVersion().toStdString(),
        .micLeakSuppression = MicLeakConfiguration {},
        .makeVAD = [runtime = std::make_shared<LocalPinnedModelRuntime>(m_paths.pinnedModelsDir)](
                       float threshold) -> std::shared_ptr<SpeechGating> {
            return PinnedBrookVAD::make(threshold, runtime);
        },
        // On the data folder's disk: the runtime folder does not outlive a logout.
        .checkpointRoot = m_paths.dataDir / "transcribed",
    });
    m_pipelineRows = std::make_unique<PipelineMeetingRows>();
}

void AppState::buildMeetingOperations()
{
    // The meetings the queue still works on: jobs neither done nor failed.
    const auto unfinishedJobs = [this] {
        std::vector<PipelineJob> jobs;
        if (const PipelineQueue* queue = m_pipeline->queue()) {
            for (const PipelineJob& job : queue->jobs()) {
                if (!isTerminal(job.state)) {
                    jobs.push_back(job);
                }
            }
        }
        return jobs;
    };
    m_moves = std::make_unique<MeetingMoveService>(
        m_meetingsDB,
        [unfinishedJobs] {
            std::set<std::string> slugs;
            for (const PipelineJob& job : unfinishedJobs()) {
                if (job.namingSlug) {
                    slugs.insert(*job.namingSlug);
                }
            }
            return slugs;
        },
        &m_notifications);
    m_workspaceRemoval = std::make_unique<WorkspaceRemovalService>(
        m_meetingsDB, [this] { return m_settings->storeDir(); },
        [unfinishedJobs] {
            std::map<WorkspaceID, std::int64_t> counts;
            for (const PipelineJob& job : unfinishedJobs()) {
                if (job.workspaceID) {
                    ++counts[*job.workspaceID];
                }
            }
            return counts;
        },
        MeetingPurge::removeFile, m_opsDB, &m_notifications);

    m_speakerRepair = makeSpeakerRepairService(
        *m_settings, m_meetingsDB, *m_engineController, *m_diarizerFactory, m_vault.provider,
        AppSpeakerMatcherFactory::make(*m_settings, m_meetingsDB, *m_voicePseudonymizer), m_notifications,
        m_offload ? m_offload->speakerPlayback : nullptr);
    m_stageRunner = std::make_unique<MeetingStageRunner>();
    m_stageRunner->startSpeakerReview = [repair = m_speakerRepair](const std::string& slug) { repair->startReview(slug); };
    m_stageRunner->nameWaitingSpeakers = [this](const std::string& slug) {
        PipelineQueue* queue = m_pipeline->queue();
        if (!queue) {
            return false;
        }
        const auto waiting = queue->pendingSpeakerNamingJobs();
        const auto job = std::ranges::find(waiting, std::optional(slug), &PipelineJob::namingSlug);
        if (job == waiting.end() || !queue->naming() || !queue->naming()->namingData(job->id)) {
            return false;
        }
        setSelectedNamingJobID(job->id);
        m_notifications.post(AppNotificationName::showSpeakerNaming,
                             {{AppNotificationKey::origin, QStringLiteral("user")}});
        return true;
    };
    m_stageRunner->depthProvider = [this] { return m_settings->processingDepth(); };
    m_stageRunner->startProtocolRegeneration = [this](const std::string& slug) {
        return m_transcriptService->startProtocolRegeneration(slug);
    };
    m_stageRunner->clearProtocolRegenerationFailure = [this](const std::string& slug) {
        m_transcriptService->clearProtocolRegenerationFailure(slug);
    };
    m_stageRunner->releaseHold = [this](const std::string& slug) {
        PipelineQueue* queue = m_pipeline->queue();
        if (!queue) {
            return false;
        }
        for (const PipelineJob& job : queue->heldJobs()) {
            if (job.namingSlug == slug) {
                return queue->writeUpNow(job.id);
            }
        }
        return false;
    };
    m_notifications.observe(AppNotificationName::continueMeetingProcessing, this,
                            [this](const NotificationUserInfo& info) {
                                const QString slug = info.value(QStringLiteral("meetingSlug"));
                                if (!slug.isEmpty()) {
                                    m_stageRunner->resume(slug.toStdString(), *m_meetings, &m_notifications);
                                }
                            });
}

void AppState::buildOffload()
{
    if (m_meetingsStoreFailure) {
        return;  // a degraded start has no database to move recordings from
    }
    m_offload = std::make_unique<OffloadServices>(makeOffloadServices(OffloadWiring {
        .settings = *m_settings,
        .meetings = m_meetingsDB,
        .keys = m_vault.provider,
        .toast = [this](const std::string& text) { m_toasts->show(QString::fromStdString(text)); },
        .meetingsDidChange = [this] { m_notifications.post(AppNotificationName::meetingsDidChange); },
        .exportAudio = [this](MeetingRecord record) -> QCoro::Task<> {
            const std::filesystem::path folder = m_settings->customExportDir().value_or(
                m_paths.documentsExportDir.empty() ? m_settings->storeDir() : m_paths.documentsExportDir);
            auto work = [db = m_meetingsDB, store = m_recordingStore.get(), slug = record.slug, folder] {
                auto written = MeetingExporter::exportAudio(slug, *db, *store, folder);
                return written ? std::expected<std::filesystem::path, std::string>(*written)
                               : std::unexpected(written.error().userMessage());
            };
            auto exporting = awaitOnWorker(std::move(work));
            const auto written = co_await std::move(exporting);
            if (written) {
                m_toasts->show(Toast::exported({*written}, folder, QDir::homePath().toStdString(), {}));
            } else {
                m_toasts->show(QString::fromStdString(written.error()));
            }
        },
        .systemBus = QDBusConnection::systemBus(),
        .dataFolder = m_paths.dataDir == m_settings->storeDir() ? std::nullopt : std::optional(m_paths.dataDir),
    }));
    m_offloadRecordingMenu = makeOffloadRecordingMenu(*m_offload->coordinator, *m_offload->model, *m_settingsNavigator);
}

void AppState::buildMeetingReprocessing()
{
    MeetingReprocessService::Dependencies deps;
    deps.database = m_meetingsDB;
    deps.outputDir = [this] { return m_settings->storeDir(); };
    deps.enqueue = [this](PipelineJob job) {
        if (!m_pipeline->queue() || !m_pipeline->queue()->hasEngine()) {
            m_pipeline->rebuild();
        }
        if (PipelineQueue* queue = m_pipeline->queue()) {
            queue->enqueue(std::move(job));
        }
        m_meetings->refresh();
    };
    deps.activeSlugs = [this] {
        std::set<std::string> slugs;
        if (const PipelineQueue* queue = m_pipeline->queue()) {
            for (const PipelineJob& job : queue->jobs()) {
                if (job.state != JobState::done && job.state != JobState::error && job.namingSlug) {
                    slugs.insert(*job.namingSlug);
                }
            }
        }
        return slugs;
    };
    deps.onFailure = [this](const std::string& text) {
        m_toasts->show(QString::fromStdString(text));
    };
    if (m_offload) {
        deps.acquireAudio = [playback = m_offload->playback](std::string slug, std::vector<ArtifactKind> kinds)
            -> QCoro::Task<std::expected<MeetingReprocessService::Leases, std::string>> {
            auto acquiring = playback.acquireAudio(std::move(slug), std::set<ArtifactKind>(kinds.begin(), kinds.end()));
            auto acquired = co_await std::move(acquiring);
            if (!acquired) co_return std::unexpected(acquired.error().userMessage());
            // Each file's lease, held by the job for as long as it reads it.
            MeetingReprocessService::Leases leases;
            for (const auto& lease : *acquired) leases.push_back(std::make_unique<AudioFileUse::Lease>(lease->url()));
            co_return leases;
        };
    }
    m_reprocess = std::make_unique<MeetingReprocessService>(std::move(deps));
    m_stageRunner->reprocess = [this](const MeetingRecord& record) { return m_reprocess->reprocess(record); };
}

void AppState::buildMeetingDetail()
{
    m_meetingDetail = std::make_unique<MeetingDetailModel>();
    // Find matches letters as the user's language does (case and accent folding).
    m_meetingFind = std::make_unique<MeetingDocumentFindObject>(QLocale::system().name().toStdString());
}

void AppState::buildPipelinePasses()
{
    m_pipelinePasses = std::make_unique<PipelineRecoveryPasses>(m_vault.provider, m_paths.captureDir);
}

void AppState::connectPipelinePasses()
{
    m_stageRunner->retryImport = [this](const std::string& slug) {
        PipelineQueue* queue = m_pipeline->queue();
        return queue != nullptr && m_pipelinePasses->retryImport(*queue, slug);
    };
    const auto attach = [this] {
        PipelineQueue* queue = m_pipeline->queue();
        if (!queue) {
            return;
        }
        queue->onOriginalNotTrashed = [toasts = QPointer<ToastCenter>(m_toasts.get())](const std::filesystem::path& file) {
            if (!toasts) {
                return;
            }
            toasts->show(QStringLiteral("Added, but “%1” could not be moved to the Trash")
                             .arg(QString::fromStdString(file.filename().string())));
        };
    };
    attach();
    connect(m_pipeline.get(), &PipelineController::queueChanged, this, attach);
}

void AppState::buildLiveCaptions()
{
    m_liveCaptions = makeLiveCaptions(LiveCaptionsWiring {
        .settings = *m_settings,
        .warmupQueue = *m_modelWarmupQueue,
        .runtime = std::make_shared<LocalPinnedModelRuntime>(m_paths.pinnedModelsDir),
        .activeSpeakerMatcher =
            [this, matchers = AppSpeakerMatcherFactory::make(*m_settings, m_meetingsDB, *m_voicePseudonymizer)] {
                return matchers(WorkspaceID {m_settings->activeWorkspaceID().toStdString()});
            },
        .liveEnabled = [this] { return m_liveCaptionsOn; },
    });
}

void AppState::switchOnLiveCaptions()
{
    if (std::exchange(m_liveCaptionsOn, true)) return;
    *m_captionModelsInUse = true;
    m_liveCaptions.coordinator->settingsChanged();
}

void AppState::buildWatching()
{
    m_recordOnlyStore = std::make_unique<RecordOnlyCaptureStore>(RecordOnlyCaptureStore::Services{
        .outputDir = [this] { return m_settings->storeDir(); },
        .vaultKeys = m_vault.provider,
        .meetings = m_meetingsDB,
        .ops = m_opsDB,
        .now = {},
    });
    m_watching = std::make_unique<WatchingController>(makeWatchingControllerServices(WatchingWiring{
        .settings = *m_settings,
        .notifier = *m_notifier,
        .pipeline = *m_pipeline,
        .channelHealth = *m_channelHealth,
        .permissions = *m_permissions,
        .permissionLog = *m_permissionLog,
        .notifications = m_notifications,
        .captureDir = m_paths.captureDir,
        .storage = m_recordOnlyStore.get(),
        .recordingWorkspaceLabel = [this](const std::optional<WorkspaceID>& id) -> std::optional<std::string> {
            if (!id || m_workspaces->workspaces().size() <= 1) return std::nullopt;
            const auto workspace = m_workspaces->workspace(*id);
            return workspace ? std::optional(workspace->name) : std::nullopt;
        },
        .vaultLocked = vaultLocked(),
        .attachLiveSinks = [coordinator = m_liveCaptions.coordinator.get()](DualSourceRecorder& recorder) {
            return coordinator->attachSinks(recorder);
        },
        .flushLiveCaptions = [coordinator = m_liveCaptions.coordinator.get()] { return coordinator->flush(); },
    }));
}

void AppState::buildPeople()
{
    m_speakerErasure = std::make_unique<SpeakerErasureService>(m_meetingsDB, m_notifications);
    m_personExport = std::make_unique<PersonExportService>(
        m_meetingsDB,
        [this] {
            if (auto custom = m_settings->customExportDir()) {
                return *custom;
            }
            return m_paths.documentsExportDir.empty() ? m_settings->storeDir() : m_paths.documentsExportDir;
        },
        [this] { return WorkspaceID {m_settings->activeWorkspaceID().toStdString()}; },
        [this] { return m_settings->recordingsRetentionPolicy().speakerProfileDays; });
}

void AppState::buildNaming()
{
    // Log pseudonyms stay stable across runs when the vault has a key; else for this run only.
    const auto rootKey = m_vault.provider ? m_vault.provider->currentKey() : std::nullopt;
    m_voicePseudonymizer = rootKey ? VoicePseudonymizer::fromRootKey(rootKey->rawBytes()) : VoicePseudonymizer::random();
    m_recognitionStatsLog = std::make_shared<RecognitionStatsLog>(m_meetingsStoreFailure ? nullptr : m_meetingsDB);
}

bool AppState::requestRemoveAllData(const std::function<bool()>& relaunch)
{
    // Capture and the queue stop with the quit that the relaunch asks for; the next launch
    // deletes the folders before it opens any database.
    return StorageRemoval::request(
        m_paths.dataDir, [this] { m_retention->stopPeriodicSweeps(); }, [this] { m_retention->startPeriodicSweeps(); },
        relaunch);
}

std::set<std::string> AppState::jobsWaitingForNames() const
{
    std::set<std::string> waiting;
    if (const auto* queue = m_pipeline ? m_pipeline->queue() : nullptr) {
        for (const auto& job : queue->pendingSpeakerNamingJobs()) {
            if (job.namingSlug) {
                waiting.insert(*job.namingSlug);
            }
        }
    }
    return waiting;
}

void AppState::buildMeetingsSection()
{
    MeetingsSectionServices services;
    services.store = m_meetings.get();
    services.workspaces = m_workspaces.get();
    services.exportDir = [this] {
        if (auto custom = m_settings->customExportDir()) {
            return *custom;
        }
        return m_paths.documentsExportDir.empty() ? m_settings->storeDir() : m_paths.documentsExportDir;
    };
    services.home = QDir::homePath().toStdString();
    services.reveal = revealReporting();
    services.keys = m_vault.provider;
    services.moveService = m_moves.get();
    services.recognitionActive = [this] { return m_settings->speakerRecognitionInEffect(); };
    services.toasts = m_toasts.get();
    // Without offload playback the recording is the local mix file, so nothing is brought home first.
    services.exportAudio = [db = m_meetingsDB, store = m_recordingStore.get()](std::string slug, std::filesystem::path folder)
        -> QCoro::Task<std::expected<std::filesystem::path, std::string>> {
        return awaitOnWorker([db, store, slug = std::move(slug), folder = std::move(folder)]()
                                 -> std::expected<std::filesystem::path, std::string> {
            auto written = MeetingExporter::exportAudio(slug, *db, *store, folder);
            if (!written) {
                return std::unexpected(written.error().userMessage());
            }
            return *written;
        });
    };
    services.openDetailWindow = [this](const QString& slug) {
        m_notifications.post(AppNotificationName::showMeetingDetail, {{AppNotificationKey::meetingSlug, slug}});
    };
    services.addFromFile = [this] { m_notifications.post(AppNotificationName::showAddMeetingInMain); };
    // No content search yet: the filter matches titles.
    services.openSearchHit = [this](const std::string& slug, const std::string& query, const MeetingSearchTarget& target) {
        m_searchNavigator->request(slug, query, target);
    };
    MeetingDocumentServices& document = services.document;
    document.db = m_meetingsDB;
    document.transcriptService = m_transcriptService.get();
    document.notifications = &m_notifications;
    document.storeDir = m_settings->storeDir();
    document.stageRunner = *m_stageRunner;
    document.speakerRepair = m_speakerRepair;
    document.reviewPlayback.audioStore = m_recordingStore.get();
    document.reviewPlayback.scratchDir = m_paths.scratchDir;
    document.reviewPlayback.snippetFolder = m_paths.workDir / SpeakerSnippetFiles::folderName;
    if (m_offload) {
        wireOffloadPlayback(document, m_offload->playback);
        document.recordingMenu = m_offloadRecordingMenu.get();
    }
    // The matcher keeps voices exactly when recognition is in effect.
    document.profilesActive = [this] { return m_settings->speakerRecognitionInEffect(); };
    document.defaultSummaryLanguage = [this] { return m_settings->protocolLanguage().toStdString(); };
    QPointer<MeetingSearchNavigator> navigator = m_searchNavigator.get();
    document.search.pending = [navigator]() -> std::optional<MeetingDocumentSearchHandOver::Destination> {
        if (!navigator || !navigator->pending()) {
            return std::nullopt;
        }
        const MeetingSearchDestination& destination = *navigator->pending();
        return MeetingDocumentSearchHandOver::Destination {destination.slug, destination.query, destination.target};
    };
    document.search.consume = [navigator] {
        if (navigator) {
            navigator->setPending(std::nullopt);
        }
    };
    m_meetingsSection = std::make_unique<MeetingsSectionModel>(std::move(services));
    connect(m_searchNavigator.get(), &MeetingSearchNavigator::pendingChanged, m_meetingsSection.get(), [this] {
        if (MeetingDocumentController* shown = m_meetingsSection->document()) {
            shown->pendingSearchChanged();
        }
    });
    connect(m_settings.get(), &AppSettings::activeWorkspaceIDChanged, m_meetingsSection.get(), [this] {
        m_meetingsSection->workspaceDidChange();
        m_meetings->refresh();
    });
    m_notifications.observe(AppNotificationName::showMeetingInMain, m_meetingsSection.get(),
                            [this](const NotificationUserInfo& info) {
                                const auto slug = info.constFind(AppNotificationKey::meetingSlug);
                                if (slug != info.constEnd() && !slug->isEmpty()) {
                                    m_meetingsSection->showMeeting(*slug);
                                }
                            });
}

std::expected<WorkspaceRecord, WorkspacePersistenceError> AppState::createWorkspace(const std::string& name,
                                                                                   WorkspaceColor color)
{
    const WorkspaceID id {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()};
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto created = Workspaces::createWorkspace(*m_meetingsDB, name, color, id, now);
    if (!created) {
        return created;
    }
    // A failed read leaves an empty list rather than a stale one.
    auto all = Workspaces::workspaces(*m_meetingsDB);
    m_workspaces->setWorkspaces(all ? std::move(*all) : std::vector<WorkspaceRecord> {});
    switchWorkspace(created->id);
    return created;
}

void AppState::switchWorkspace(const WorkspaceID& id)
{
    const QString next = QString::fromStdString(id.rawValue);
    if (next == m_settings->activeWorkspaceID()) {
        return;
    }
    // The meetings store refreshes on the setting's change; a failed write is announced there.
    (void)m_settings->setActiveWorkspaceID(next);
    // The names offered for naming follow the workspace; read off the GUI thread and stored
    // when the queue is still the one asked.
    if (PipelineQueue* queue = m_pipeline->queue(); queue && queue->speakerMatcherFactory()) {
        // The upkeep queue stops before this object goes, so `this` outlives the task.
        m_storeUpkeep->post([this, factory = queue->speakerMatcherFactory(), workspace = queue->knownNamesWorkspace(),
                             guard = QPointer<PipelineQueue>(queue)] {
            const auto matcher = factory(workspace);
            std::vector<std::string> names = matcher ? matcher->allSpeakerNames() : std::vector<std::string> {};
            QMetaObject::invokeMethod(this, [guard, names = std::move(names)]() mutable {
                if (guard) {
                    guard->setKnownSpeakerNames(std::move(names));
                }
            });
        });
    }
    QTimer::singleShot(0, this, [this] { m_notifications.post(AppNotificationName::activeWorkspaceDidChange); });
}

void AppState::buildPeopleSection()
{
    PeopleSectionModel::Services services;
    services.recognitionInForce = [this] { return m_settings->speakerRecognitionInEffect(); };
    services.activeWorkspace = [this] { return WorkspaceID {m_settings->activeWorkspaceID().toStdString()}; };
    services.makeMatcher = AppSpeakerMatcherFactory::make(*m_settings, m_meetingsDB, *m_voicePseudonymizer);
    services.erasure = SpeakerErasing::over(*m_speakerErasure);
    services.recognitionStatsLog = m_recognitionStatsLog;
    QPointer<PersonExportService> exporter = m_personExport.get();
    services.exportPerson = [exporter](std::string name) -> QCoro::Task<std::expected<std::filesystem::path, QString>> {
        return [](QPointer<PersonExportService> exporter,
                  std::string name) -> QCoro::Task<std::expected<std::filesystem::path, QString>> {
            if (!exporter) {
                co_return std::unexpected(QString());
            }
            auto exporting = exporter->exportPerson(std::move(name));
            const auto written = co_await std::move(exporting);
            if (!written) {
                co_return std::unexpected(exporter ? exporter->lastError() : QString());
            }
            co_return *written;
        }(exporter, std::move(name));
    };
    services.home = QDir::homePath().toStdString();
    services.toasts = m_toasts.get();
    services.namingDialogActive = [this] {
        return m_pipeline->queue() && !m_pipeline->queue()->pendingSpeakerNamingJobs().empty();
    };
    services.pipelineBusy = [this] { return m_pipeline->queue() && m_pipeline->queue()->isProcessing(); };
    services.askExport = [this](const std::string& name) {
        if (m_peopleLibrary) m_peopleLibrary->exportNamed(name);
    };
    services.selectionChanged = [this](const std::optional<std::string>& name) {
        if (m_peopleLibrary) m_peopleLibrary->selectionChanged(name);
    };
    m_peopleSection = std::make_unique<PeopleSectionModel>(std::move(services));
    auto* people = m_peopleSection.get();
    for (auto signal : {&AppSettings::activeWorkspaceIDChanged, &AppSettings::speakerRecognitionEnabledChanged,
                        &AppSettings::speakerRecognitionConsentChanged}) {
        connect(m_settings.get(), signal, people, [people] { people->refresh(); });
    }
    const auto followQueue = [this, people] {
        if (PipelineQueue* queue = m_pipeline->queue()) {
            connect(queue, &PipelineQueue::jobsChanged, people, [people] { people->queueChanged(); });
            connect(queue, &PipelineQueue::isProcessingChanged, people, [people] { people->queueChanged(); });
        }
        people->queueChanged();
    };
    followQueue();
    connect(m_pipeline.get(), &PipelineController::queueChanged, people, followQueue);
}

void AppState::reconcileWorkingAudioThen(std::function<void()> done)
{
    // Working audio needs the real meetings database; a degraded start has only a stand-in.
    if (m_meetingsStoreFailure) {
        done();
        return;
    }
    reconcileWorkingAudio();
    // The queue is first in, first out: this runs once the pass above has finished.
    m_storeUpkeep->post([self = QPointer<AppState>(this), done = std::move(done)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done] {
                if (self) {
                    done();
                }
            },
            Qt::QueuedConnection);
    });
}
