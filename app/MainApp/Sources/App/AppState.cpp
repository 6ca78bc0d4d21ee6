#include "App/AppState.h"

#include "Ask/AskIndexer.h"
#include "Ask/AskLive.h"

#include "App/SpeakerMatcherFactory.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/SpeakerNamingStore.h"

#include "Assistants/AssistantAccessServer.h"
#include "App/AppIntentHandler.h"
#include "App/ArchiveComposition.h"
#include "App/AssistantAccessComposition.h"
#include "App/MeetingOperationsComposition.h"
#include "App/PipelineComposition.h"
#include "App/RecordingComposition.h"
#include "App/SectionsComposition.h"
#include "Intents/IntentsService.h"
#include "Audio/FFmpegHelper.h"
#include "Audio/Store/ImportFileTypes.h"
#include "Audio/Store/RecordingStore.h"
#include "ASR/EngineController.h"
#include "Capture/AudioInputProcessDiagnosticSpike.h"
#include "Updates/UpdateController.h"
#include "Capture/ChannelHealthController.h"
#include "Permissions/PermissionsController.h"
#include "Diarization/BrookDiarizerFactory.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/TokenFile.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Inference/LlamaProcess.h"
#include "Inference/LlamaServerSupervisor.h"
#include "Inference/ModelManifest.h"
#include "Meetings/Operations/MeetingMoveService.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "Meetings/SpeakerRepair/SpeakerRepairComposition.h"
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

AppState::AppState(const AppPaths& paths, std::unique_ptr<AppSettings> settings, VaultComposition vault,
                   const Environment& environment, AppNotifying& notifier, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_settings(std::move(settings))
    , m_notifier(&notifier)
    , m_vault(std::move(vault))
    , m_hasTransferCode(m_vault.hasTransferCode())
    , m_assistantAPIPort(AssistantAPI::portFromEnvironment(environment))
{
    // The speech package never downloads by itself (models arrive through the pinned installer)
    // and logs only warnings and worse, never mirrored to stderr.
    LocalPinnedModelRuntime::configureSpeechPackage();
    const std::filesystem::path logFolder = PersistentDiagnosticLog::logDirectory(environment);
    startPersistentLog(logFolder);
    // Decoded meeting audio it spills to disk stays in our owner-only work folder.
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(m_paths.workDir);
    // Long recordings decode on parallel recognisers: each model run gets its share of the cores,
    // and the tensors runs free stay in the heap for the next run.
    vocalbrook::MLModel::setIntraOpThreadLimit(vocalbrook::intraOpThreadsForChunkWorkers(
        static_cast<int>(std::thread::hardware_concurrency()),
        vocalbrook::ASRConfig::defaultConfig().parallelChunkConcurrency));
    vocalbrook::MLModel::retainFreedRunMemory();

    OpenedMeetings opened = openMeetingsArchive(m_paths, m_vault, environment);
    m_meetingsStoreFailure = opened.failure;
    m_meetingsDB = std::move(opened.database);

    // Falls back to memory by itself; a damaged file is set aside first.
    m_opsDB = OpsDatabase::openOrInMemory(m_paths.opsDB);

    // The pipeline, the transcript service and meeting operations feed the live stages,
    // regenerations and deletion once they exist.
    m_meetings = makeMeetingsStore(MeetingsStoreWiring {
        .settings = *m_settings,
        .meetingsDB = m_meetingsDB,
        .opsDB = m_opsDB,
        .notifications = m_notifications,
        .queue = [this]() -> const PipelineQueue* { return m_pipeline ? m_pipeline->queue() : nullptr; },
        .regeneratingSlugs = [this] {
            return m_transcriptService ? m_transcriptService->regeneratingSlugs() : std::set<std::string>{};
        },
    });
    connect(m_settings.get(), &AppSettings::activeWorkspaceIDChanged, this, [this] { m_meetings->refresh(); });
    m_workspaces = std::make_unique<WorkspacesStore>(m_meetingsDB);

    m_channelHealth = makeChannelHealth(*m_notifier, *m_settings, environment);
    m_recordingGate = makeRecordingGate(RecordingGateWiring {
        .settings = *m_settings,
        .notifications = m_notifications,
        .watching = [this] { return m_watching.get(); },
        .vaultLocked = vaultLocked(),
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
    m_pipeline = makePipelineController(PipelineWiring {
        .settings = *m_settings,
        .notifier = *m_notifier,
        .meetings = m_meetingsDB,
        .ops = m_opsDB,
        .vaultLocked = vaultLocked(),
        .paths = m_paths,
        .notifications = m_notifications,
        .stages = *m_pipelineStages,
        .rows = *m_pipelineRows,
        .passes = *m_pipelinePasses,
        .inhibitor = *m_inhibitor,
        .diarizerFactory = *m_diarizerFactory,
        .pinnedModels = pinnedModels,
        .pseudonyms = *m_voicePseudonymizer,
        .recognitionStatsLog = m_recognitionStatsLog,
        .keys = m_vault.provider,
    });
    buildPowerAndHolds(environment);

    buildTranscriptService();

    m_recordingStore = std::make_unique<RecordingStore>(m_settings->storeDir(), m_vault.provider);
    m_storeUpkeep = std::make_unique<SerialQueue>("RecordingStoreUpkeep");
    QTimer::singleShot(0, this, [this] { startRecordingStoreUpkeep(); });  // with the event loop
    auto engine = makeBatchEngine(*m_settings, m_paths, [this] { return currentProcessingHold().has_value(); });
    m_modelWarmupQueue = std::move(engine.warmupQueue);
    m_engineController = std::move(engine.controller);
    m_enginePreload = std::move(engine.preload);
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

    m_assistantAccess = makeAssistantAccess(*m_settings, m_paths.dataDir, [self = QPointer<AppState>(this)] {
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
    m_peopleLibrary = makePeopleLibrary(PeopleLibraryWiring {
        .settings = *m_settings,
        .database = m_meetingsDB,
        .peopleSection = *m_peopleSection,
        .settingsNavigator = *m_settingsNavigator,
        .personExport = *m_personExport,
        .toasts = *m_toasts,
    });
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
    return makeAssistantAccessServer(AssistantAccessWiring {
        .dataDir = m_paths.dataDir,
        .port = m_assistantAPIPort,
        .meetings = m_meetingsDB,
        .settings = *m_settings,
        .toasts = m_toasts.get(),
        .notifications = m_notifications,
    });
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

LocalRuntimeGate& AppState::localRuntimeGate() noexcept
{
    return *m_localRuntime;
}

AskLiveServices AppState::askServices()
{
    return AskLiveServices {m_meetingsDB, m_settings.get(), m_localRuntime, m_localModels.get(), m_networkSession.get(),
                            LlamaModelCatalog::all(), {}};
}

AppNotifying& AppState::notifier() noexcept
{
    return *m_notifier;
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
    auto built = makeTranscriptServices(TranscriptWiring {
        .settings = *m_settings,
        .meetings = m_meetingsDB,
        .notifications = m_notifications,
        .pipeline = *m_pipeline,
        .localModels = [this]() -> const LlamaModelInventory* { return m_localModels.get(); },
    });
    m_transcriptService = std::move(built.service);
    m_protocolBackfill = std::move(built.backfill);
}

void AppState::buildPipelineStages()
{
    auto built = makePipelineStages(m_paths, m_vault.provider);
    m_pipelineStages = std::move(built.stages);
    m_pipelineRows = std::move(built.rows);
}

void AppState::buildMeetingOperations()
{
    auto built = makeMeetingOperations(MeetingOperationsWiring {
        .settings = *m_settings,
        .meetingsDB = m_meetingsDB,
        .opsDB = m_opsDB,
        .meetings = *m_meetings,
        .notifications = m_notifications,
        .pipeline = *m_pipeline,
        .transcriptService = *m_transcriptService,
        .engines = *m_engineController,
        .diarizers = *m_diarizerFactory,
        .keys = m_vault.provider,
        .pseudonyms = *m_voicePseudonymizer,
        .offload = m_offload.get(),
        .selectNamingJob = [this](QUuid jobID) { setSelectedNamingJobID(jobID); },
        .context = *this,
    });
    m_moves = std::move(built.moves);
    m_workspaceRemoval = std::move(built.workspaceRemoval);
    m_stageRunner = std::move(built.stageRunner);
    m_speakerRepair = std::move(built.speakerRepair);
}

void AppState::buildOffload()
{
    if (m_meetingsStoreFailure) {
        return;  // a degraded start has no database to move recordings from
    }
    m_offload = makeRecordingOffload(RecordingOffloadWiring {
        .settings = *m_settings,
        .paths = m_paths,
        .meetingsDB = m_meetingsDB,
        .keys = m_vault.provider,
        .toasts = *m_toasts,
        .notifications = m_notifications,
        .recordingStore = *m_recordingStore,
    });
    m_offloadRecordingMenu = makeOffloadRecordingMenu(*m_offload->coordinator, *m_offload->model, *m_settingsNavigator);
}

void AppState::buildMeetingReprocessing()
{
    m_reprocess = makeMeetingReprocessing(MeetingReprocessWiring {
        .settings = *m_settings,
        .meetingsDB = m_meetingsDB,
        .meetings = *m_meetings,
        .pipeline = *m_pipeline,
        .toasts = *m_toasts,
        .offload = m_offload.get(),
        .stageRunner = *m_stageRunner,
    });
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
        [this] { return exportFolder(*m_settings, m_paths); },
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

void AppState::buildMeetingsSection()
{
    m_meetingsSection = makeMeetingsSection(MeetingsSectionWiring {
        .document = meetingDocumentWiring(),
        .meetings = *m_meetings,
        .workspaces = *m_workspaces,
        .keys = m_vault.provider,
        .moves = *m_moves,
        .toasts = *m_toasts,
        .reveal = revealReporting(),
    });
}

MeetingDocumentWiring AppState::meetingDocumentWiring()
{
    return MeetingDocumentWiring {
        .settings = *m_settings,
        .paths = m_paths,
        .database = m_meetingsDB,
        .transcriptService = *m_transcriptService,
        .notifications = m_notifications,
        .stageRunner = *m_stageRunner,
        .speakerRepair = m_speakerRepair,
        .recordingStore = *m_recordingStore,
        .offload = m_offload.get(),
        .offloadRecordingMenu = m_offloadRecordingMenu.get(),
        .searchNavigator = *m_searchNavigator,
    };
}

void AppState::buildPeopleSection()
{
    m_peopleSection = makePeopleSection(PeopleSectionWiring {
        .settings = *m_settings,
        .database = m_meetingsDB,
        .pseudonyms = *m_voicePseudonymizer,
        .erasure = *m_speakerErasure,
        .recognitionStatsLog = m_recognitionStatsLog,
        .personExport = *m_personExport,
        .toasts = *m_toasts,
        .pipeline = *m_pipeline,
        .peopleLibrary = [this] { return m_peopleLibrary.get(); },
    });
}
