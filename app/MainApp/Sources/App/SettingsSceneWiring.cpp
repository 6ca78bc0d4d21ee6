#include "App/SettingsSceneWiring.h"

#include "App/AppState.h"
#include "ASR/EngineController.h"
#include "ASR/ParakeetEngine.h"
#include "Detection/CallAppResolver.h"
#include "Inference/LlamaModelInventory.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/UI/RecognitionStatsModel.h"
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
#include "Storage/StorageSources.h"
#include "Updates/UpdateController.h"
#include "Support/AppVersion.h"
#include "Support/Diagnostics/DiagnosticExporter.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/AppWindowFocus.h"
#include "Support/Platform/FolderReveal.h"
#include "Support/Platform/LoginItem.h"
#include "UI/ReduceMotion.h"
#include "UI/ToastCenter.h"
#include "Vault/UI/VaultScreens.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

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

}  // namespace

std::unique_ptr<QObject> makeSettingsSceneFor(AppState& app, std::function<void()> relaunch)
{
    AppSettings& settings = app.settings();
    const std::filesystem::path home = QDir::homePath().toStdString();
    const std::optional<StageTimingLog> timings =
        app.pipeline().queue() ? app.pipeline().queue()->stageTimingLog() : std::nullopt;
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
        VaultScreens::Application {.restart = relaunch, .quit = {}});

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
            toast.action = ToastAction {QStringLiteral("Show in Folder"), [archive] { FolderReveal::showItems({archive}); }};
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
