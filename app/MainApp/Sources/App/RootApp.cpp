#include "App/RootApp.h"

#include "App/AppComposition.h"
#include "App/AppRelaunch.h"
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
#include "Audio/FFmpegHelper.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Naming/UI/SpeakerNamingWindowModel.h"
#include "Naming/UI/SpeakerSnippetFiles.h"
#include "Audio/RecordingStore.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "Naming/UI/PeopleSectionModel.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Search/MeetingSearchNavigator.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Settings/UI/PendingRecordingGateModel.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "UI/ToastCenter.h"
#include "Vault/UI/VaultScreens.h"

#include <QCoreApplication>

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

TALLYHOLLOW_LOG(rootAppLog, "RootApp")

RootApp::RootApp(const AppPaths& paths, const Environment& environment, const LaunchSwitches& switches,
                 QObject* parent)
    : QObject(parent)
    , m_appState(AppComposition::makeAppState(paths, environment))
    , m_recordingGateModel(std::make_unique<PendingRecordingGateModel>(
          m_appState->recordingGate(), m_appState->settings(),
          QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?") : QCoreApplication::applicationVersion()))
    , m_scenes(std::make_unique<SceneHost>(*m_appState))
{
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::recordingGate.data(), qsizetype(SceneID::recordingGate.size())),
                                   {{QStringLiteral("gateModel"), QVariant::fromValue(m_recordingGateModel.get())}});
    if (const auto failure = m_appState->meetingsStoreFailure()) {
        m_lockedMeetingsModel = VaultScreens::lockedMeetingsModel(
            *failure, m_appState->vault(), paths,
            VaultScreens::Application{
                .restart =
                    [] {
                        if (AppRelaunch::scheduleRelaunch(QCoreApplication::applicationFilePath(), {})) {
                            QCoreApplication::quit();
                        }
                    },
                .quit = [] { QCoreApplication::quit(); },
            });
    }
    m_commands = std::make_unique<AppCommands>([this] {
        m_appState->showSearchPalette(
            m_scenes->engine(),
            AppState::WindowFocus {
                .main = [this] { m_appState->notifications().post(AppNotificationName::showMain); },
                .meeting = [this](const QString& slug) { (void)m_scenes->openMeetingWindow(slug); },
            });
    });
    buildMenuBarPanel();
    m_commands->setShowStatusPanel([this] {
        if (m_menuBar) {
            m_menuBar->togglePanel();
        }
    });
    buildMainWindow();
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
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::recordApp.data(), qsizetype(SceneID::recordApp.size())),
                                   {{QStringLiteral("recordingGate"), QVariant::fromValue(static_cast<QObject*>(&m_appState->recordingGate()))},
                                    {QStringLiteral("settings"), QVariant::fromValue(static_cast<QObject*>(&m_appState->settings()))}});
    buildSpeakerNaming();
    installRoutes();

    if (switches.schedulesAutoWatch()) {
        // Precise: a coarse timer may fire up to 5% early, and the delay is a minimum.
        QTimer::singleShot(LaunchSwitches::autoWatchDelay, Qt::PreciseTimer, this, [this] {
            m_appState->notifications().post(AppNotificationName::autoWatchStart);
        });
    }
    if (switches.startsAudioInputSpike()) {
        m_appState->startAudioInputDiagnosticSpike();
    }
}

RootApp::~RootApp() = default;

void RootApp::launch()
{
    m_menuBar = std::make_unique<MenuBarExtra>(m_scenes->engine(), *m_appState, *m_menuBarPanel, [this] { feedMenuBarPanel(); });
    // With a tray, closing every window leaves the app running behind its status item.
    QGuiApplication::setQuitOnLastWindowClosed(!m_menuBar->hasTray());
    m_appState->notifications().post(AppNotificationName::showMain);
}

void RootApp::installRoutes()
{
    NotificationBus& bus = m_appState->notifications();
    const auto open = [this](const QString& identifier) {
        if (const auto window = m_scenes->openScene(identifier); !window) {
            qCWarning(rootAppLog).noquote() << logging::Line("scene_open_failed")
                                                   .field("scene", identifier)
                                                   .field("reason", window.error().userMessage())
                                                   .text();
        }
    };
    bus.observe(AppNotificationName::showMain, this, [open](const NotificationUserInfo&) {
        open(QString::fromUtf8(SceneID::main.data(), qsizetype(SceneID::main.size())));
    });
    bus.observe(AppNotificationName::focusSceneOpen, this, [open](const NotificationUserInfo& info) {
        const auto sceneID = info.constFind(AppNotificationKey::sceneID);
        if (sceneID != info.constEnd() && !sceneID->isEmpty()) {
            open(*sceneID);
        }
    });
    // Every road into Settings goes through the navigator, which brings the window forward.
    SettingsNavigator& navigator = m_appState->settingsNavigator();
    navigator.setFocus([open] { open(QString::fromUtf8(SceneID::settings.data(), qsizetype(SceneID::settings.size()))); });
    bus.observe(AppNotificationName::showSettings, this, [&navigator](const NotificationUserInfo& info) {
        if (const auto destination = SettingsNavigator::destination(info)) {
            navigator.open(*destination);
        } else {
            navigator.focus();
        }
    });
    bus.observe(AppNotificationName::showPermissionSettings, this, [&navigator](const NotificationUserInfo&) {
        navigator.open(SettingsDestination {SettingsTab::advanced, SettingsAnchor::permissions});
    });
    bus.observe(AppNotificationName::focusMeetingOpen, this, [this](const NotificationUserInfo& info) {
        const auto slug = info.constFind(AppNotificationKey::meetingSlug);
        if (slug != info.constEnd() && !slug->isEmpty()) {
            (void)m_scenes->openMeetingWindow(*slug);
        }
    });
    bus.observe(AppNotificationName::showMeetingDetail, this, [this](const NotificationUserInfo& info) {
        const auto slug = info.constFind(AppNotificationKey::meetingSlug);
        if (slug != info.constEnd() && !slug->isEmpty()) {
            (void)m_scenes->openMeetingWindow(*slug);
        }
    });
    bus.observe(AppNotificationName::showSpeakerNaming, this, [open](const NotificationUserInfo&) {
        open(QString::fromUtf8(SceneID::speakerNaming.data(), qsizetype(SceneID::speakerNaming.size())));
    });
    bus.observe(AppNotificationName::showRecordingGate, this, [open](const NotificationUserInfo&) {
        open(QString::fromUtf8(SceneID::recordingGate.data(), qsizetype(SceneID::recordingGate.size())));
    });
    bus.observe(AppNotificationName::showRecordApp, this, [open](const NotificationUserInfo&) {
        open(QString::fromUtf8(SceneID::recordApp.data(), qsizetype(SceneID::recordApp.size())));
    });
    // Goes through the gate, which asks for the acknowledgements first when they are missing.
    bus.observe(AppNotificationName::autoWatchStart, this, [this](const NotificationUserInfo&) {
        m_appState->recordingGate().requestCallDetection();
    });
}

void RootApp::buildMenuBarPanel()
{
    AppState& state = *m_appState;
    NotificationBus& bus = state.notifications();
    const auto focusScene = [&bus](std::string_view scene) {
        bus.post(AppNotificationName::focusSceneOpen, {{AppNotificationKey::sceneID, QString::fromUtf8(scene.data(), qsizetype(scene.size()))}});
    };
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
    callbacks.search = [this] { m_commands->showSearchPalette(); };
    callbacks.settings = [focusScene] { focusScene(SceneID::settings); };
    callbacks.quit = [] { QCoreApplication::quit(); };
    callbacks.switchWorkspace = [&state, &bus](const WorkspaceID& id) {
        (void)state.settings().markWorkspaceMenuUsed();
        (void)state.settings().setActiveWorkspaceID(QString::fromStdString(id.rawValue));
        bus.post(AppNotificationName::activeWorkspaceDidChange);
    };
    callbacks.retargetRecording = [&state](const WorkspaceID& id) { (void)state.watching().retargetRecording(id); };
    callbacks.manageWorkspaces = [focusScene] { focusScene(SceneID::workspaces); };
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
    const QString jobID = action.jobID.toString(QUuid::WithoutBraces).toUpper();
    switch (action.kind) {
    case MenuBarPanelAction::Kind::nameSpeakers:
        m_appState->setSelectedNamingJobID(action.jobID);
        bus.post(AppNotificationName::showSpeakerNaming, {{AppNotificationKey::jobID, jobID}});
        break;
    case MenuBarPanelAction::Kind::openMeeting:
        (void)m_scenes->openMeetingWindow(QString::fromStdString(action.text));
        break;
    case MenuBarPanelAction::Kind::viewError:
        bus.post(AppNotificationName::showErrorInMain, {{AppNotificationKey::jobID, jobID}});
        break;
    case MenuBarPanelAction::Kind::openSystemSettings: {
        // The texts name the other platform's pages; here the desktop's sound settings stand in.
        if (!QUrl(QString::fromStdString(action.text)).isValid()) {
            break;
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("gnome-control-center")).isEmpty()) {
            QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("sound")});
        } else if (!QStandardPaths::findExecutable(QStringLiteral("pavucontrol")).isEmpty()) {
            QProcess::startDetached(QStringLiteral("pavucontrol"), {});
        }
        break;
    }
    case MenuBarPanelAction::Kind::openSettings: {
        // Built in code: the tab as given, the anchor when it names one.
        SettingsNavigator& navigator = m_appState->settingsNavigator();
        const auto tab = action.settings ? settingsTab(action.settings->tab) : std::nullopt;
        if (!tab) {
            navigator.focus();
            break;
        }
        const auto anchor = action.settings->anchor ? settingsAnchor(*action.settings->anchor) : std::nullopt;
        navigator.open(SettingsDestination {*tab, anchor});
        break;
    }
    case MenuBarPanelAction::Kind::writeUpNow:
        if (PipelineQueue* queue = m_appState->pipeline().queue()) {
            (void)queue->writeUpNow(action.jobID);  // refused while the vault is locked
        }
        break;
    case MenuBarPanelAction::Kind::unlockMeetings:
        bus.post(AppNotificationName::showMain);  // the main window shows the locked-meetings screen
        break;
    case MenuBarPanelAction::Kind::restartApp:
        (void)AppRelaunch::scheduleRelaunch(QCoreApplication::applicationFilePath(), {});
        QCoreApplication::quit();  // quits even when the relaunch could not be arranged
        break;
    }
}

void RootApp::buildMainWindow()
{
    const auto open = [this](std::string_view identifier) {
        return [this, identifier] {
            const QString scene = QString::fromUtf8(identifier.data(), qsizetype(identifier.size()));
            if (const auto window = m_scenes->openScene(scene); !window) {
                qCWarning(rootAppLog).noquote() << logging::Line("scene_open_failed")
                                                       .field("scene", scene)
                                                       .field("reason", window.error().userMessage())
                                                       .text();
            }
        };
    };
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
    services.switchWorkspace = [&app](const WorkspaceID& id) { app.switchWorkspace(id); };
    services.openSettings = open(SceneID::settings);
    services.recordApp = open(SceneID::recordApp);
    services.nameSpeakers = open(SceneID::speakerNaming);
    services.manageWorkspaces = open(SceneID::workspaces);
    services.showShortcuts = open(SceneID::shortcuts);
    services.showSetupGuide = open(SceneID::setup);
    services.showLicenses = open(SceneID::thirdPartyLicenses);
    services.showMain = open(SceneID::main);
    services.openURL = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    services.quit = [] { QCoreApplication::quit(); };
    services.appVersion = QCoreApplication::applicationVersion().toStdString();
    services.searchNavigator = &app.searchNavigator();
    services.openTransferCodeSettings = [&app] {
        app.settingsNavigator().open(SettingsDestination {SettingsTab::general, SettingsAnchor::transferCode});
    };
    services.meetingsSection = &app.meetingsSection();
    services.peopleSection = &app.peopleSection();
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
