#include "App/RootApp.h"

#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"

#include "App/AppComposition.h"
#include "App/AppLaunchDelegate.h"
#include "App/AppLaunchTasks.h"
#include "Updates/UpdateController.h"
#include "App/AppState.h"
#include "App/AppCommands.h"
#include "App/MenuBarExtra.h"
#include "Detection/WatchLoop.h"
#include "Detection/WatchingController.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "Meetings/Operations/Workspaces.h"
#include "Detection/UI/AppPickerViewModel.h"
#include "MenuBar/UI/MenuBarPanelModel.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "App/SceneCatalog.h"
#include "App/SceneHost.h"
#include "App/SettingsSceneWiring.h"
#include "Audio/FFmpegHelper.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Inference/LlamaModelCatalog.h"
#include "Naming/UI/SpeakerNamingWindowModel.h"
#include "Naming/UI/SpeakerSnippetFiles.h"
#include "Audio/Store/RecordingStore.h"
#include "ASR/EngineController.h"
#include "Detection/WatchingController.h"
#include "Ask/AskIndexer.h"
#include "Ask/AskLive.h"
#include "Ask/UI/AskSectionModel.h"
#include "MainWindow/Home/UI/HomeComposition.h"
#include "Permissions/PermissionsController.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Settings/Store/SettingsDestination.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "Naming/UI/PeopleSectionModel.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Search/MeetingSearchNavigator.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Settings/UI/PendingRecordingGateModel.h"
#include "SetupWizard/SetupChecklist.h"
#include "SetupWizard/UI/SetupGuideComposition.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/AppRelaunch.h"
#include "Support/Platform/NotificationManager.h"
#include "Support/Platform/TerminationSignals.h"
#include "UI/ToastCenter.h"
#include "Vault/UI/VaultScreens.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QProcess>
#include "LiveCaptions/LiveCaptionsComposition.h"
#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptions/UI/LiveCaptionsWindowController.h"

#include <QStandardPaths>
#include "Support/Platform/DesktopHandOff.h"
#include <QTimer>
#include <QUrl>

TALLYHOLLOW_LOG(rootAppLog, "RootApp")

RootApp::RootApp(const AppPaths& paths, const Environment& environment, const LaunchSwitches& switches,
                 QObject* parent)
    : QObject(parent)
    , m_preparedScenes(PreparedScenes::start())
    , m_notificationManager(std::make_unique<NotificationManager>(NotificationManager::Context {}))
    , m_appState(AppComposition::makeAppState(paths, environment, *m_notificationManager))
    , m_recordingGateModel(std::make_unique<PendingRecordingGateModel>(
          m_appState->recordingGate(), m_appState->settings(),
          QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?") : QCoreApplication::applicationVersion()))
    , m_scenes(std::make_unique<SceneHost>(*m_appState, std::move(m_preparedScenes)))
{
    buildWindowFocus();
    m_launchDelegate = std::make_unique<AppLaunchDelegate>(
        switches.loginItem ? AppLaunchDelegate::LaunchKind::loginItem : AppLaunchDelegate::LaunchKind::userOpen,
        [this] { m_appState->notifications().post(AppNotificationName::showMain); },
        [this] { return m_menuBar && m_menuBar->hasTray(); });
    NotificationManager::Context notificationContext;
    notificationContext.bus = &m_appState->notifications();
    notificationContext.opener = m_settingsLinks.get();
    notificationContext.mainWindowIsKey = [this] { return mainWindowIsKey(); };
    m_notificationManager->setContext(std::move(notificationContext));
    m_notificationManager->setUp();
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::recordingGate.data(), qsizetype(SceneID::recordingGate.size())),
                                   {{QStringLiteral("gateModel"), QVariant::fromValue(m_recordingGateModel.get())}});
    if (const auto failure = m_appState->meetingsStoreFailure()) {
        m_lockedMeetingsModel = VaultScreens::lockedMeetingsModel(
            *failure, m_appState->vault(), paths,
            VaultScreens::Application{
                .restart = [this] { relaunch(); },
                .quit = [this] { quit(); },
                .showFolder = {},
            });
    }
    m_commands = std::make_unique<AppCommands>([this] { showSearchPalette(); });
    buildMenuBarPanel();
    m_commands->setShowStatusPanel([this] {
        if (m_menuBar) {
            m_menuBar->togglePanel();
        }
    });
    buildMainWindow();
    if (switches.ask) {
        m_mainWindow->selectSection(QStringLiteral("ask"));
    }
    buildCaptionsWindow(switches.liveCaptions);
    // The main window and Settings show the same toasts.
    const QVariant toasts = QVariant::fromValue(&m_appState->toasts());
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::main.data(), qsizetype(SceneID::main.size())),
                                   {{QStringLiteral("lockedModel"), QVariant::fromValue(static_cast<QObject*>(m_lockedMeetingsModel.get()))},
                                    {QStringLiteral("toastCenter"), toasts},
                                    {QStringLiteral("commands"), QVariant::fromValue(static_cast<QObject*>(m_commands.get()))},
                                    {QStringLiteral("model"), QVariant::fromValue(m_mainWindow.get())}});
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::settings.data(), qsizetype(SceneID::settings.size())),
                                   {{QStringLiteral("toastCenter"), toasts},
                                    {QStringLiteral("navigator"), QVariant::fromValue(static_cast<QObject*>(&m_appState->settingsNavigator()))}});
    m_scenes->setControllerFactory(QString::fromUtf8(SceneID::settings.data(), qsizetype(SceneID::settings.size())),
                                   [this] { return makeSettingsSceneFor(*m_appState, [this] { return relaunch(); }); });
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::recordApp.data(), qsizetype(SceneID::recordApp.size())),
                                   {{QStringLiteral("recordingGate"), QVariant::fromValue(static_cast<QObject*>(&m_appState->recordingGate()))},
                                    {QStringLiteral("settings"), QVariant::fromValue(static_cast<QObject*>(&m_appState->settings()))}});
    m_manageWorkspaces = std::make_unique<ManageWorkspacesModel>(ManageWorkspacesModel::Services {
        &m_appState->workspaces(), m_appState->meetingsDB(), &m_appState->workspaceRemoval(),
        [state = m_appState.get()](const WorkspaceDraft& draft) {
            return state->createWorkspace(QString::fromStdString(draft.name).trimmed().toStdString(), draft.color);
        },
        [state = m_appState.get()] { state->repairActiveWorkspaceIfMissing(); }, &m_appState->notifications(),
        &m_appState->toasts()});
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::workspaces.data(), qsizetype(SceneID::workspaces.size())),
                                   {{QStringLiteral("model"), QVariant::fromValue(m_manageWorkspaces.get())}});
    buildSpeakerNaming();
    buildSetupGuide(environment);
    installRoutes();

    if (switches.schedulesAutoWatch()) {
        // Precise: a coarse timer may fire up to 5% early, and the delay is a minimum.
        QTimer::singleShot(switches.autoWatchDelay, Qt::PreciseTimer, this, [this] {
            m_appState->notifications().post(AppNotificationName::autoWatchStart);
        });
    }
    if (switches.startsAudioInputSpike()) {
        m_appState->startAudioInputDiagnosticSpike();
    }
}

RootApp::~RootApp() = default;

void RootApp::buildCaptionsWindow(bool liveCaptions)
{
    AppSettings& settings = m_appState->settings();
    m_captionsWindow = std::make_unique<LiveCaptionsWindowController>(
        m_scenes->engine(), m_appState->liveCaptions(),
        LiveCaptionsWindowController::OriginStore {
            .read = [&settings] { return settings.defaults().stringMap(liveCaptionsPanelOriginKey); },
            .write =
                [&settings](std::map<std::string, std::string> origin) {
                    (void)settings.storeValue(liveCaptionsPanelOriginKey, std::move(origin));  // a failed write is announced
                },
        });
    if (liveCaptions) switchOnLiveCaptions();  // as delivered: the panel never shows
}

void RootApp::switchOnLiveCaptions()
{
    if (m_appState->liveCaptionsSwitchedOn()) return;
    // What the captions need is said once, in the main window: the panel only shows while recording.
    connect(&m_appState->liveCaptions(), &LiveCaptionsState::noticeRaised, this,
            [this](const QString& notice) { m_appState->toasts().show(notice); });
    m_appState->switchOnLiveCaptions();
    m_commands->setMoveLiveCaptions([this] { m_captionsWindow->beginMove(); });
    connect(&m_appState->watching(), &WatchingController::stateChanged, this, [this] { updateCaptionsWindow(); });
    connect(m_captionsWindow.get(), &LiveCaptionsWindowController::moveEnded, this, [this] { updateCaptionsWindow(); });
    updateCaptionsWindow();
}

void RootApp::takeHandedOverSwitches(const LaunchSwitches& switches)
{
    if (switches.liveCaptions) switchOnLiveCaptions();
    // Ask has no place in the sidebar: the switch is how a person comes back to it.
    if (switches.ask) m_mainWindow->selectSection(QStringLiteral("ask"));
    (void)m_launchDelegate->applicationShouldHandleReopen();
}

void RootApp::updateCaptionsWindow()
{
    if (m_appState->liveCaptionsSwitchedOn() && m_appState->watching().isRecording()) {
        m_captionsWindow->show();
    } else if (!m_captionsWindow->isMoving()) {
        m_captionsWindow->hide();
    }
}

void RootApp::buildSetupGuide(const Environment& environment)
{
    AppState& state = *m_appState;
    const QString scene = QString::fromUtf8(SceneID::setup.data(), qsizetype(SceneID::setup.size()));
    m_setupGuide = SetupGuideComposition::make({
        .settings = state.settings(),
        .inventory = state.localModels(),
        .permissions = state.permissions(),
        .notifications = *m_notificationManager,
        .vault = state.vault(),
        .paths = state.paths(),
        .environment = environment,
        .archiveFailed = [&state] { return state.meetingsStoreFailure().has_value(); },
        .hasTransferCode = [&state] { return state.hasTransferCode(); },
        .transferCodeSaved = [&state] { state.setHasTransferCode(true); },
        .permissionCheckRequiresMicrophone = [&state] { return state.permissionCheckRequiresMicrophone(); },
        .animatesGlyphs = [&state] { return state.menuBarIconAnimates(); },
        .chooseSummaryProvider =
            [&state] {
                state.settingsNavigator().open(SettingsDestination {SettingsTab::protocolTab, SettingsAnchor::summaryProvider});
            },
        .relaunch = [this] { return AppRelaunch::restart(QCoreApplication::applicationFilePath(), [this] { quit(); }); },
        .dismiss = [this, scene] { m_scenes->closeWindow(scene); },
        .showMain = [&state] { state.notifications().post(AppNotificationName::showMain); },
    });
    m_scenes->setInitialProperties(scene, {{QStringLiteral("guide"), QVariant::fromValue(m_setupGuide.get())}});
    connect(&state, &AppState::hasTransferCodeChanged, m_setupGuide.get(), &SetupGuideModel::refresh);
    // Coming back from the desktop's settings shows what changed there.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_setupGuide.get(), [guide = m_setupGuide.get()](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) {
            guide->refreshSystemStatuses();
        }
    });
}

void RootApp::launch()
{
    m_menuBar = std::make_unique<MenuBarExtra>(m_scenes->engine(), *m_appState, *m_menuBarPanel, [this] { feedMenuBarPanel(); });
    // With a tray, closing every window leaves the app running behind its status item.
    QGuiApplication::setQuitOnLastWindowClosed(!m_menuBar->hasTray());
    startLaunchTasks();
    m_launchDelegate->applicationDidFinishLaunching();
}

void RootApp::buildMenuBarPanel()
{
    AppState& state = *m_appState;
    NotificationBus& bus = state.notifications();
    MenuBarPanelNavigator::Callbacks callbacks;
    callbacks.toggleCallDetection = [&state](bool on) {
        // Switching on goes through the gate, which asks for what is still missing.
        if (on && !state.watching().isWatching()) {
            state.recordingGate().requestCallDetection();
        } else {
            state.watching().toggleWatching();
        }
    };
    callbacks.grantGate = [&state](MenuBarPanelGateStep step) {
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        const QString version = QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?") : QCoreApplication::applicationVersion();
        if (step == MenuBarPanelGateStep::callDetection) {
            (void)state.settings().grantCallDetectionAcknowledgement(now, version);
        } else {
            (void)state.settings().grantRecordingResponsibility(now, version);
        }
    };
    callbacks.stopRecording = [&state] {
        const WatchLoop* loop = state.watching().watchLoop();
        if (loop && loop->manualRecordingInfo()) {
            state.watching().stopManualRecording();
        } else {
            state.watching().stopAutoRecording();
        }
    };
    callbacks.stopAndIgnore = [&state](const std::string& appName) {
        WatchLoop* loop = state.watching().watchLoop();
        return loop && loop->stopAndIgnoreCurrentCall(appName);
    };
    callbacks.openTallyhollow = [&bus] { bus.post(AppNotificationName::showMain); };
    callbacks.search = [this] { showSearchPalette(); };
    callbacks.settings = [this] { openSettings(); };
    callbacks.quit = [this] { quit(); };
    callbacks.update = [&state] {
        if (UpdateController* updates = state.updates()) updates->restart();
    };
    callbacks.switchWorkspace = [this](const WorkspaceID& id) { switchWorkspace(id); };
    callbacks.retargetRecording = [&state](const WorkspaceID& id) { (void)state.watching().retargetRecording(id); };
    callbacks.manageWorkspaces = [this] { focus(AppWindowFocusPolicy::Kind::manageWorkspaces); };
    callbacks.statusAction = [this](const MenuBarPanelAction& action) { handleMenuBarPanelAction(action); };
    callbacks.manualRecording = [&state](const ManualRecordingRequest& request) { state.recordingGate().requestManualRecording(request); };
    callbacks.dismiss = [this] {
        if (m_menuBar) {
            m_menuBar->hidePanel();
        }
    };
    m_menuBarPanel = std::make_unique<MenuBarPanelModel>(std::move(callbacks));
    m_panelAppPicker = std::make_unique<AppPickerViewModel>();
    m_menuBarPanel->setAppPicker(m_panelAppPicker.get(),
                                 [&state] { return WorkspaceID {state.settings().activeWorkspaceID().toStdString()}; });
    QObject::connect(&state.appearance(), &DesktopAppearance::changed, m_menuBarPanel.get(), [this] {
        m_menuBarPanel->setAppearance(m_appState->appearance().isDark(), m_appState->appearance().increasedContrast());
    });
}

void RootApp::feedMenuBarPanel()
{
    AppState& state = *m_appState;
    const auto requirement = state.settings().watchStartRequirement();
    std::optional<MenuBarPanelGateStep> callDetectionGate;
    if (requirement == RecordingStartRequirement::needsRecordingResponsibility || requirement == RecordingStartRequirement::needsBoth) {
        callDetectionGate = MenuBarPanelGateStep::responsibility;
    } else if (requirement == RecordingStartRequirement::needsCallDetectionAcknowledgement) {
        callDetectionGate = MenuBarPanelGateStep::callDetection;
    }
    std::optional<MenuBarPanelGateStep> manualGate;
    if (state.settings().recordingResponsibility().acknowledgedTextVersion < 1) {
        manualGate = MenuBarPanelGateStep::responsibility;
    }
    m_menuBarPanel->setGateSteps(callDetectionGate, manualGate);
    m_menuBarPanel->setAppearance(state.appearance().isDark(), state.appearance().increasedContrast());
    m_menuBarPanel->setWorkspaces(WorkspaceSwitcherPresentation::compute(
        state.workspaces().workspaces(), WorkspaceID {state.settings().activeWorkspaceID().toStdString()}, std::nullopt));
    m_menuBarPanel->setSnapshot(state.menuBarPanelSnapshot(std::chrono::system_clock::now()));
}

void RootApp::handleMenuBarPanelAction(const MenuBarPanelAction& action)
{
    NotificationBus& bus = m_appState->notifications();
    switch (action.kind) {
    case MenuBarPanelAction::Kind::nameSpeakers:
        m_appState->setSelectedNamingJobID(action.jobID);
        reviewSpeakers();
        break;
    case MenuBarPanelAction::Kind::openMeeting:
        m_windowFocus->focus(AppWindowFocusPolicy::meetingWindow(QString::fromStdString(action.text)),
                             AppWindowFocusOrigin::user);
        break;
    case MenuBarPanelAction::Kind::viewError:
        m_windowFocus->focus(AppWindowFocusPolicy::errorOf(action.jobID), AppWindowFocusOrigin::user);
        break;
    case MenuBarPanelAction::Kind::openSystemSettings:
        m_windowFocus->focus(AppWindowFocusPolicy::systemSettingsURL(QString::fromStdString(action.text)),
                             AppWindowFocusOrigin::user);
        break;
    case MenuBarPanelAction::Kind::openSettings:
        if (action.settings) {
            openSettings(QString::fromStdString(action.settings->tab),
                         action.settings->anchor ? QString::fromStdString(*action.settings->anchor) : QString());
        } else {
            openSettings();
        }
        break;
    case MenuBarPanelAction::Kind::writeUpNow:
        if (PipelineQueue* queue = m_appState->pipeline().queue()) {
            (void)queue->writeUpNow(action.jobID);  // refused while the vault is locked
        }
        break;
    case MenuBarPanelAction::Kind::unlockMeetings:
        bus.post(AppNotificationName::showMain);  // the main window shows the locked-meetings screen
        break;
    case MenuBarPanelAction::Kind::restartApp:
        relaunch();
        break;
    }
}

// Home and its permission rows load by name from the main window once it is built here.
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindow_HomePlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_AskPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_LiveCaptionsPlugin)

void RootApp::buildHomeSection()
{
    AppState& app = *m_appState;
    HomeSectionServices home;
    home.settings = &app.settings();
    home.meetings = &app.meetings();
    home.workspaces = &app.workspaces();
    home.backfill = &app.protocolBackfill();
    home.database = app.meetingsDB();
    home.status = [&app] { return app.currentStatus(); };
    // The main window exists by the time anyone presses a card's button.
    const auto window = [this] { return m_mainWindow.get(); };
    home.startStop = [window] { if (auto* w = window()) w->startStopCallDetection(); };
    home.openSearch = [this] { showSearchPalette(); };
    home.openMeeting = [window](const std::string& slug) {
        if (auto* w = window()) {
            w->setMeetingsSelection({QString::fromStdString(slug)});
            w->selectSection(QStringLiteral("meetings"));
        }
    };
    const auto section = [window](const char* raw) {
        return [window, raw] { if (auto* w = window()) w->selectSection(QString::fromUtf8(raw)); };
    };
    home.openAllMeetings = section("meetings");
    home.openDictionary = section("dictionary");
    home.openPeople = section("people");
    home.recordApp = [window] { if (auto* w = window()) w->recordApp(); };
    home.nameSpeakers = [this](const QUuid& jobID) {
        m_appState->setSelectedNamingJobID(jobID);
        reviewSpeakers();
    };
    home.openAudioSettings = [&app] { app.settingsNavigator().open(SettingsDestination {SettingsTab::audio}); };
    home.changeBatteryRule = [&app] {
        app.settingsNavigator().open(SettingsDestination {SettingsTab::general, SettingsAnchor::batteryRule});
    };
    home.fixSetupTask = [window](SetupTask task) { if (auto* w = window()) w->performSetupTask(task); };
    home.reopenSetupGuide = [window] { if (auto* w = window()) w->showSetupGuide(); };
    // The signals the checklist decides from, gathered here where every source is at hand.
    home.setupChecklist = [&app]() -> std::optional<SetupChecklist> {
        SetupChecklist::Signals signals;
        if (const auto& health = app.permissions().health()) {
            signals.microphone = health->microphone;
        }
        signals.micTrackEnabled = app.settings().microphoneSelection().kind != MicrophoneSelection::Kind::none;
        signals.offersLocalSummary = app.settings().protocolProvider() == ProtocolProvider::builtIn;
        signals.localSummaryModelShipped = !LlamaModelCatalog::chatModels().empty();
        const auto& states = app.localModels().states();
        if (const auto found = states.find(app.settings().localModel().toStdString()); found != states.end()) {
            signals.summaryModel = found->second;
        }
        signals.transcriptionReady =
            app.engineController().parakeetEngine().modelState() == EngineModelState::loaded;
        signals.meetingCount = static_cast<int>(app.meetings().meetings().size());
        signals.hasVaultKey = app.vault().databaseKey.has_value();
        signals.hasTransferCode = app.hasTransferCode();
        return SetupChecklist::make(signals);
    };
    home.openSettingsURL = [this](const QString& url) {
        if (m_settingsLinks) m_settingsLinks->openSettingsURL(QUrl(url));
    };
    home.askIndexProgress = [&app]() -> std::optional<HomeAskIndexProgress> {
        const auto& progress = app.askIndexer().progress();
        return progress ? std::optional(HomeAskIndexProgress {progress->completed, progress->total}) : std::nullopt;
    };
    m_homeSection = makeHomeSection(std::move(home), HomeSectionSources {&app.pipeline(), &app.watching(), &app.permissions(),
                                                                        &app.engineController().parakeetEngine()});
    HomeSectionModel* model = m_homeSection.get();
    const auto redraw = [model] { model->refresh(); };
    QObject::connect(&app.localModels(), &LlamaModelInventory::statesChanged, model, redraw);
    QObject::connect(&app, &AppState::hasTransferCodeChanged, model, redraw);
    QObject::connect(&app.settings(), &AppSettings::localModelChanged, model, redraw);
    QObject::connect(&app.settings(), &AppSettings::protocolProviderChanged, model, redraw);
    QObject::connect(&app.settings(), &AppSettings::microphoneSelectionChanged, model, redraw);
    QObject::connect(&app.meetings(), &MeetingsStore::meetingsChanged, model, redraw);
    QObject::connect(&app.askIndexer(), &AskIndexer::changed, model, &HomeSectionModel::askIndexChanged);
}

void RootApp::buildAskSection()
{
    AppState& app = *m_appState;
    AskSectionServices ask;
    ask.makeThread = [&app] { return AskThread::live(app.askServices()); };
    ask.indexer = &app.askIndexer();
    ask.settings = &app.settings();
    ask.openCitation = [this](const AskCitation& citation) {
        if (m_mainWindow) {
            m_mainWindow->openCitation(QString::fromStdString(citation.slug), QString::fromStdString(citation.quote),
                                       int(citation.turnIdx));
        }
    };
    ask.openSettings = [&app](const SettingsDestination& destination) { app.settingsNavigator().open(destination); };
    m_askSection = std::make_unique<AskSectionModel>(std::move(ask));
    // Another workspace: a fresh conversation over its meetings.
    QObject::connect(&app.settings(), &AppSettings::activeWorkspaceIDChanged, m_askSection.get(),
                     [model = m_askSection.get()] { model->replaceThread(); });
}

void RootApp::buildMainWindow()
{
    AppState& app = *m_appState;
    MainWindowServices services;
    services.settings = &app.settings();
    services.workspaces = &app.workspaces();
    services.meetings = &app.meetings();
    services.watching = &app.watching();
    services.notifications = &app.notifications();
    services.toasts = &app.toasts();
    services.pipeline = &app.pipeline();
    services.recordingGate = &app.recordingGate();
    services.vaultLocked = app.vaultLocked();
    services.ffmpegAvailable = FFmpegHelper::ffmpegPath().has_value();
    services.createWorkspace = [&app](const std::string& name, WorkspaceColor color) {
        return app.createWorkspace(name, color);
    };
    services.switchWorkspace = [this](const WorkspaceID& id) { switchWorkspace(id); };
    const auto focusing = [this](AppWindowFocusPolicy::Kind kind) { return [this, kind] { focus(kind); }; };
    services.openSettings = [this] { openSettings(); };
    services.recordApp = focusing(AppWindowFocusPolicy::Kind::recordApp);
    services.nameSpeakers = [this] { reviewSpeakers(); };
    services.manageWorkspaces = focusing(AppWindowFocusPolicy::Kind::manageWorkspaces);
    services.showShortcuts = focusing(AppWindowFocusPolicy::Kind::shortcuts);
    services.showSetupGuide = focusing(AppWindowFocusPolicy::Kind::setup);
    services.showLicenses = focusing(AppWindowFocusPolicy::Kind::thirdPartyLicenses);
    services.showMain = focusing(AppWindowFocusPolicy::Kind::main);
    services.openURL = [failed = app.handOffFailed()](const QString& url) { DesktopHandOff::open(QUrl(url), failed); };
    services.quit = [this] { quit(); };
    services.appVersion = QCoreApplication::applicationVersion().toStdString();
    services.searchNavigator = &app.searchNavigator();
    services.chooseSummaryProvider = [&app] {
        app.settingsNavigator().open(SettingsDestination {SettingsTab::protocolTab, SettingsAnchor::summaryProvider});
    };
    services.openTransferCodeSettings = [&app] {
        app.settingsNavigator().open(SettingsDestination {SettingsTab::general, SettingsAnchor::transferCode});
    };
    services.meetingsSection = &app.meetingsSection();
    services.peopleSection = &app.peopleLibrary();
    services.library = &app.library();
    services.updates = app.updates();
    buildHomeSection();
    services.homeSection = m_homeSection.get();
    buildAskSection();
    services.askSection = m_askSection.get();
    m_mainWindow = std::make_unique<MainWindowModel>(std::move(services));
}

void RootApp::buildSpeakerNaming()
{
    AppState& state = *m_appState;
    const QString scene = QString::fromUtf8(SceneID::speakerNaming.data(), qsizetype(SceneID::speakerNaming.size()));
    SpeakerNamingWindowModel::Services services;
    services.queue = state.pipeline().queue();
    services.settings = &state.settings();
    services.selectedJobID = [&state] { return state.selectedNamingJobID(); };
    services.selectJob = [&state](std::optional<QUuid> jobID) { state.setSelectedNamingJobID(jobID); };
    services.closeWindow = [this, scene] { m_scenes->closeWindow(scene); };
    // No settings navigator yet: the local-only notice shows no button.
    services.playback.audioStore = &state.recordingStore();
    services.playback.scratchDir = state.paths().scratchDir;
    // Emptied at every start: a crash must not leave decrypted voice samples behind.
    const auto snippets = SpeakerSnippetFiles::prepareFolder(state.paths().workDir);
    if (!snippets) {
        qCWarning(rootAppLog).noquote() << logging::Line("snippet_folder_unavailable").text();
    }
    services.playback.snippetFolder = state.paths().workDir / SpeakerSnippetFiles::folderName;
    m_speakerNaming = std::make_unique<SpeakerNamingWindowModel>(std::move(services));
    connect(&state, &AppState::selectedNamingJobIDChanged, m_speakerNaming.get(), &SpeakerNamingWindowModel::refresh);
    connect(&state.pipeline(), &PipelineController::queueChanged, m_speakerNaming.get(),
            [this] { m_speakerNaming->setQueue(m_appState->pipeline().queue()); });
    m_scenes->setInitialProperties(scene, {{QStringLiteral("naming"), QVariant::fromValue(m_speakerNaming.get())}});
}
