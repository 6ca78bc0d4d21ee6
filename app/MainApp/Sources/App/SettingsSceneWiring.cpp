#include "App/SettingsSceneWiring.h"

#include "App/AppState.h"
#include "Ask/AskIndexer.h"
#include "Assistants/BundledBridge.h"
#include "Debug/RPCServerController.h"
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Settings/LanguageModels/AskSettingsModel.h"
#include "Settings/LanguageModels/AssistantsSettingsModel.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"
#include "Settings/UI/ApiKeyFieldModel.h"
#include "Settings/Store/KeychainHelper.h"
#include "Support/SerialQueue.h"
#include "ASR/EngineController.h"
#include "ASR/ParakeetEngine.h"
#include "Detection/CallAppResolver.h"
#include "Inference/LlamaModelInventory.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/UI/RecognitionStatsModel.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Offload/UI/OffloadSettingsModel.h"
#include "Permissions/PermissionHealthCheck.h"
#include "Permissions/PermissionsController.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Power/PowerStateMonitor.h"
#include "Settings/Recording/PulseMicrophones.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Settings/Window/SettingsScene.h"
#include "SetupWizard/DeviceVerdict.h"
#include "Storage/StorageComposition.h"
#include "Storage/StorageInventory.h"
#include "Storage/StorageSources.h"
#include "Storage/UI/StoragePaneModel.h"
#include "Updates/UpdateController.h"
#include "Support/AppVersion.h"
#include "Support/Diagnostics/DiagnosticExporter.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/AppWindowFocus.h"
#include "Support/Platform/DesktopHandOff.h"
#include "Support/Platform/LoginItem.h"
#include "UI/ReduceMotion.h"
#include "UI/ToastCenter.h"
#include "Vault/UI/VaultScreens.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace {

jsonenc::Timestamp now()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

QString appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

TranscriptionPanePresentation::ModelState paneState(EngineModelState state)
{
    switch (state) {
    case EngineModelState::unloaded:
        return TranscriptionPanePresentation::ModelState::unloaded;
    case EngineModelState::downloading:
        return TranscriptionPanePresentation::ModelState::downloading;
    case EngineModelState::loading:
        return TranscriptionPanePresentation::ModelState::loading;
    case EngineModelState::loaded:
        return TranscriptionPanePresentation::ModelState::loaded;
    }
    return TranscriptionPanePresentation::ModelState::unloaded;
}

// The Ask tab's view of the application's indexer.
class AskIndexerView final : public AskIndexing {
public:
    explicit AskIndexerView(AskIndexer& indexer) : m_indexer(&indexer)
    {
        connect(&indexer, &AskIndexer::changed, this, &AskIndexing::changed);
    }
    std::optional<AskIndexCoverage> coverage() const override
    {
        return m_indexer ? m_indexer->coverage() : std::nullopt;
    }
    std::optional<AskIndexProgress> progress() const override
    {
        if (!m_indexer || !m_indexer->progress()) return std::nullopt;
        return AskIndexProgress {m_indexer->progress()->completed, m_indexer->progress()->total};
    }
    std::optional<AskIndexPause> pausedReason() const override
    {
        if (!m_indexer || !m_indexer->pausedReason()) return std::nullopt;
        const AskIndexer::PausedReason& reason = *m_indexer->pausedReason();
        using From = AskIndexer::PausedReason::Kind;
        using To = AskIndexPause::Kind;
        const To kind = reason.kind == From::held          ? To::held
                        : reason.kind == From::unavailable  ? To::unavailable
                        : reason.kind == From::pipelineBusy ? To::pipelineBusy
                                                            : To::notConfigured;
        return AskIndexPause {kind, reason.hold, reason.message};
    }
    QCoro::Task<> refreshCoverage() override
    {
        if (m_indexer) co_await m_indexer->refreshCoverage();
    }
    QCoro::Task<> indexNow() override
    {
        if (m_indexer) co_await m_indexer->indexNow();
    }

private:
    QPointer<AskIndexer> m_indexer;
};

// The summary providers' sections, the Ask tab and the AI Assistants tab.
void addLanguageModelParts(AppState& app, SettingsScene::Parts& parts)
{
    AppSettings& settings = app.settings();
    const std::filesystem::path runtimeDir = app.paths().runtimeDir;
    const std::string home = QDir::homePath().toStdString();
    // One keyring queue per window: a key's save and the listing's read of it stay in order.
    auto keychain = std::make_shared<SerialQueue>("settings-keyring");
    auto session = std::make_shared<QNetworkAccessManager>();
    LanguageModelServices services;
    services.now = now;
    services.appVersion = appVersion().toStdString();
    services.formatDate = [](jsonenc::Timestamp at) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.time_since_epoch().count());
        return QLocale().toString(local, QLocale::ShortFormat).toStdString();
    };
    services.listModels = [session](std::string endpoint,
                                    std::optional<std::string> key) -> QCoro::Task<std::expected<std::vector<std::string>, std::string>> {
        auto listed = co_await OpenAIProtocolGenerator::testConnection(std::move(endpoint), std::move(key), session.get());
        if (!listed) {
            co_return std::unexpected(listed.error().userMessage());
        }
        co_return std::move(*listed);
    };
    services.readKey = [keychain, service = settings.keychainService()](APIKeyAccount account) -> QCoro::Task<std::optional<std::string>> {
        // A named future: GCC 12 destroys a lambda temporary inside a co_await expression twice.
        QFuture<std::optional<std::string>> read =
            keychain->submit([service, raw = std::string(rawValue(account))] { return KeychainHelper::read(raw, service); });
        co_return co_await read;
    };
    services.makeKeyField = [&settings, keychain](APIKeyAccount account, QObject* parent) -> QObject* {
        return new ApiKeyFieldModel(settings, account, *keychain, parent);
    };
    const auto searchPaths = [home] {
        return AssistantBinaryDiscovery::searchDirectories(home, AssistantBinaryDiscovery::installedNodeVersions(home));
    };
    services.probeClaude = [searchPaths, runtimeDir](std::string selected) {
        return ClaudeCodeProbe::run(std::move(selected), searchPaths(), runtimeDir);
    };
    services.probeCodex = [searchPaths](std::string selected) { return CodexProbe::run(std::move(selected), searchPaths()); };
    services.home = home;
    auto languageModels = std::make_unique<LanguageModelSettings>(settings, std::move(services));

    LlamaModelInventory& inventory = app.localModels();
    AskSettingsModel::Inventory askInventory {
        [&inventory](const std::string& id) -> std::optional<LlamaModelState> {
            const auto found = inventory.states().find(id);
            return found == inventory.states().end() ? std::nullopt : std::optional(found->second);
        },
        [&inventory] { inventory.refresh(); },
        [&inventory](LlamaModelCatalog::Entry entry) { return inventory.download(std::move(entry)); },
        [dataDir = app.paths().dataDir, cached = std::make_shared<std::optional<std::optional<std::string>>>()] {
            if (!*cached) *cached = DeviceVerdict::compute(DeviceFacts::live(dataDir)).recommendedChatModelID;
            return **cached;
        },
        {},
    };
    auto indexerView = std::make_unique<AskIndexerView>(app.askIndexer());
    auto ask = std::make_unique<AskSettingsModel>(settings, languageModels->services(), std::move(askInventory),
                                                  indexerView.get());
    indexerView.release()->setParent(ask.get());
    QObject::connect(&inventory, &LlamaModelInventory::statesChanged, ask.get(), &AskSettingsModel::inventoryChanged);

    AssistantsSettingsModel::Inputs assistantInputs;
    assistantInputs.now = now;
    assistantInputs.appVersion = appVersion();
    if (const auto bridge = BundledBridge::url()) {
        LiveAssistantConnectionService::Paths paths {home, AppPaths::processEnvironment(), runtimeDir, appVersion().toStdString()};
        assistantInputs.bridgePath = bridge->string();
        assistantInputs.connections =
            std::make_unique<AssistantConnectionModel>(LiveAssistantConnectionService(paths), bridge->string());
        assistantInputs.openApp = [paths](AssistantFamily family) { LiveAssistantConnectionService(paths).openApp(family); };
    }
    auto assistants = std::make_unique<AssistantsSettingsModel>(settings, std::move(assistantInputs));
    assistants->watch(app.assistantAccess());

    parts.languageModels = std::move(languageModels);
    parts.ask = std::move(ask);
    parts.assistants = std::move(assistants);
}

// The storage pane's view of destinations and moved recordings; none in a degraded start.
QObject* offloadSettingsView(AppState& app)
{
    OffloadServices* offload = app.offload();
    if (!offload) return nullptr;
    if (!offload->settingsView) {
        offload->settingsView =
            std::make_unique<OffloadSettingsModel>(app.settings(), offload->model.get(), offload->sweeper.get());
    }
    return offload->settingsView.get();
}

}  // namespace

std::unique_ptr<QObject> makeSettingsSceneFor(AppState& app, std::function<bool()> relaunch)
{
    AppSettings& settings = app.settings();
    const std::filesystem::path home = QDir::homePath().toStdString();
    // Shared rather than an optional copy: GCC's release build misreads the optional's copy in
    // the closure as uninitialised.
    std::shared_ptr<const StageTimingLog> timings;
    if (app.pipeline().queue()) {
        if (auto log = app.pipeline().queue()->stageTimingLog()) {
            timings = std::make_shared<const StageTimingLog>(std::move(*log));
        }
    }
    const auto loadTimings = [timings](double within, jsonenc::Timestamp at) {
        return timings ? timings->loadRecent(within, at) : std::vector<StageTimingEvent> {};
    };
    const std::shared_ptr<MeetingsDatabase> db = app.meetingsDB();

    SettingsScene::Parts parts;
    SettingsWindowModel::Inputs window;
    if (timings) {
        window.loadStageTimings = loadTimings;
    }
    window.savedVoiceCount = [db](const std::string& workspace) {
        if (!db) {
            return 0;
        }
        const auto count = people::speakerProfileCount(*db, WorkspaceID {workspace});
        return count ? static_cast<int>(*count) : 0;
    };
    window.meetingCount = [db] { return db ? static_cast<int>(StorageSources::meetingCounts(*db).meetings) : 0; };
    window.now = now;
    window.requestOpen = [&app](const SettingsDestination& destination) {
        SettingsNavigator::requestOpen(app.notifications(), destination);
    };
    parts.window = std::make_unique<SettingsWindowModel>(settings, &app.settingsNavigator(), std::move(window));

    parts.general = std::make_unique<GeneralSettingsModel>(
        settings, GeneralSettingsModel::Inputs {home, app.paths().documentsExportDir, appVersion()});
    const std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    parts.launchAtLogin = std::make_unique<LaunchAtLoginModel>(
        std::make_shared<MainAppLoginItem>(AppPaths::processEnvironment(), executable),
        LaunchAtLoginPolicy::isInstalledBuild(executable, home));
    parts.batteryRule = std::make_unique<BatteryRuleModel>(settings);
    parts.transfer = VaultScreens::transferSettingsModel(
        app.vault(), app.paths(), app.hasTransferCode(), [&app] { app.setHasTransferCode(true); },
        VaultScreens::Application {.restart = relaunch,
                                   .quit = {},
                                   .showFolder = [failed = app.handOffFailed()](const std::filesystem::path& folder) {
                                       DesktopHandOff::showItems({folder}, failed);
                                   }});

    parts.audio = std::make_unique<AudioSettingsModel>(settings, pulseMicrophones);
    CallDetectionSettingsModel::Inputs callDetection;
    callDetection.installedName = [applications = std::make_shared<std::optional<DesktopApplicationIndex>>()](
                                      const std::string& bundleID) -> std::optional<std::string> {
        if (!*applications) {
            *applications = DesktopApplicationIndex::load(QLocale::system().name().toStdString());
        }
        for (const DesktopApplication& application : (*applications)->applications()) {
            if (application.desktopID == bundleID) {
                return application.name;
            }
        }
        return std::nullopt;
    };
    callDetection.now = now;
    callDetection.appVersion = appVersion();
    parts.callDetection = std::make_unique<CallDetectionSettingsModel>(settings, std::move(callDetection));

    ParakeetEngine& engine = app.engineController().parakeetEngine();
    TranscriptionSettingsModel::Engine engineInputs {
        [&engine] { return paneState(engine.modelState()); },
        [&engine] { return engine.downloadProgress(); },
        [&engine] { return engine.lastLoadError(); },
        [&engine] { engine.loadModel(); },
    };
    parts.transcription = std::make_unique<TranscriptionSettingsModel>(settings, std::move(engineInputs));
    for (auto signal : {&ParakeetEngine::modelStateChanged, &ParakeetEngine::downloadProgressChanged,
                        &ParakeetEngine::lastLoadErrorChanged}) {
        QObject::connect(&engine, signal, parts.transcription.get(), &TranscriptionSettingsModel::engineChanged);
    }

    parts.speakers = std::make_unique<SpeakersSettingsModel>(
        settings, SpeakersSettingsModel::Inputs {now, appVersion(), [](jsonenc::Timestamp at) {
                                                     const QDateTime local = QDateTime::fromMSecsSinceEpoch(
                                                         at.time_since_epoch().count());
                                                     return QLocale().toString(local.date(), QLocale::ShortFormat).toStdString();
                                                 }});

    LlamaModelInventory& inventory = app.localModels();
    SummarySettingsModel::Inventory inventoryInputs {
        [&inventory](const std::string& id) -> std::optional<LlamaModelState> {
            const auto found = inventory.states().find(id);
            return found == inventory.states().end() ? std::nullopt : std::optional(found->second);
        },
        [&inventory] { inventory.refresh(); },
        [&inventory](const LlamaModelCatalog::Entry& entry) { inventory.download(entry); },
        // What the setup guide suggests for this computer: read once per window, not on every refresh.
        [dataDir = app.paths().dataDir, cached = std::make_shared<std::optional<std::optional<std::string>>>()] {
            if (!*cached) *cached = DeviceVerdict::compute(DeviceFacts::live(dataDir)).recommendedChatModelID;
            return **cached;
        },
    };
    parts.summary = std::make_unique<SummarySettingsModel>(settings, std::move(inventoryInputs));
    QObject::connect(&inventory, &LlamaModelInventory::statesChanged, parts.summary.get(), &SummarySettingsModel::inventoryChanged);

    PermissionsController& permissions = app.permissions();
    AdvancedSettingsModel::Inputs advanced;
    advanced.health = [&permissions] { return permissions.health(); };
    advanced.microphoneAuthorization = [] { return PermissionHealthCheck::microphoneAuthorization(); };
    advanced.exportFolder = [folder = app.paths().documentsExportDir] { return folder; };
    advanced.openSettingsURL = [](const QString& url) { (void)SystemSettingsOpener::openWithDesktop(QUrl(url)); };
    if (const auto logs = app.diagnosticLogDirectory()) {
        advanced.exportDiagnostics = [logs = *logs, staging = app.paths().workDir](
                                         const std::filesystem::path& folder, const std::map<std::string, std::string>& summary)
            -> std::expected<std::filesystem::path, std::string> {
            const DiagnosticExporter::HeaderInfo info {AppVersion::version(), AppVersion::gitCommitHash(),
                                                       DiagnosticExporter::systemVersion(), summary};
            auto archive = DiagnosticExporter::exportBundle(folder, info, 7, logs, staging, std::chrono::system_clock::now());
            if (!archive) {
                return std::unexpected(archive.error().userMessage());
            }
            return *archive;
        };
        advanced.exported = [&app](const std::filesystem::path& archive) {
            Toast toast;
            toast.message = QStringLiteral("Diagnostics saved to ") + QString::fromStdString(archive.filename().string());
            toast.action = ToastAction {QStringLiteral("Show in Folder"), [archive, failed = app.handOffFailed()] { DesktopHandOff::showItems({archive}, failed); }};
            app.toasts().show(std::move(toast));
        };
    }
    parts.advanced = std::make_unique<AdvancedSettingsModel>(settings, std::move(advanced));
    QObject::connect(&permissions, &PermissionsController::healthChanged, parts.advanced.get(), &AdvancedSettingsModel::healthChanged);
    if (timings) {
        parts.processingStats = std::make_unique<ProcessingStatsModel>(loadTimings, now);
    }
    if (const std::shared_ptr<RecognitionStatsLog> log = app.recognitionStatsLog()) {
        parts.makeRecognitionStats = [log, &settings]() -> std::unique_ptr<QObject> {
            return std::make_unique<RecognitionStatsModel>(log, WorkspaceID {settings.activeWorkspaceID().toStdString()},
                                                           std::nullopt);
        };
    }
    StorageServices& storage = app.storage();
    parts.storage = makeStoragePane(StoragePaneInput {
        .onRemove = [actions = storage.actions](StorageCategory category, const std::set<std::string>& ids) {
            if (category == StorageCategory::models && actions.removeModels) actions.removeModels(ids);
            if (category == StorageCategory::recordings && actions.deleteAudio) actions.deleteAudio(ids);
        },
        .onRemoveAllData = [&app, relaunch] { (void)app.requestRemoveAllData(relaunch); },
        .inventory = storage.inventory.get(),
        .detail = storage.detail,
        .counts = storage.meetingCounts,
        .onShowInFolder = [folderFor = storage.folderFor, failed = app.handOffFailed()](StorageCategory category) {
            DesktopHandOff::showItems({folderFor(category)}, failed);
        },
        .onOpenMeetings = [&app] {
            app.notifications().post(AppNotificationName::focusSceneOpen, {{AppNotificationKey::sceneID, QStringLiteral("main")}});
        },
        .destinationsModel = offloadSettingsView(app),
    });
    addLanguageModelParts(app, parts);
    parts.toasts = &app.toasts();
    parts.updates = app.updates();
    parts.hasInternalBattery = [&app] { return app.power().facts().hasInternalBattery; };
    parts.reduceMotion = [&app] { return app.motion().enabled(); };

    auto scene = std::make_unique<SettingsScene>(settings, std::move(parts));
    QObject::connect(&app.power(), &PowerStateMonitor::factsChanged, scene.get(), &SettingsScene::powerChanged);
    QObject::connect(&app.motion(), &ReduceMotion::enabledChanged, scene.get(), &SettingsScene::motionChanged);
    SettingsWindowModel* windowModel = scene->window();
    app.notifications().observe(AppNotificationName::meetingsDidChange, windowModel,
                                [windowModel](const NotificationUserInfo&) { windowModel->refreshCounts(); });
    return scene;
}
