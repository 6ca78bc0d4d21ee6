#include "App/RootApp.h"

#include "App/AppComposition.h"
#include "App/AppRelaunch.h"
#include "App/AppState.h"
#include "App/AppCommands.h"
#include "App/MenuBarExtra.h"
#include "App/SceneCatalog.h"
#include "App/SceneHost.h"
#include "Audio/FFmpegHelper.h"
#include "Detection/WatchingController.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/Workspaces.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Search/MeetingSearchNavigator.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Settings/UI/PendingRecordingGateModel.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "UI/ToastCenter.h"
#include "Vault/UI/VaultScreens.h"

#include <QCoreApplication>

#include <QGuiApplication>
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
    buildMainWindow();
    // The main window and Settings show the same toasts.
    const QVariant toasts = QVariant::fromValue(&m_appState->toasts());
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::main.data(), qsizetype(SceneID::main.size())),
                                   {{QStringLiteral("lockedModel"), QVariant::fromValue(static_cast<QObject*>(m_lockedMeetingsModel.get()))},
                                    {QStringLiteral("toastCenter"), toasts},
                                    {QStringLiteral("commands"), QVariant::fromValue(static_cast<QObject*>(m_commands.get()))},
                                    {QStringLiteral("model"), QVariant::fromValue(m_mainWindow.get())}});
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::settings.data(), qsizetype(SceneID::settings.size())),
                                   {{QStringLiteral("toastCenter"), toasts}});
    m_scenes->setInitialProperties(QString::fromUtf8(SceneID::recordApp.data(), qsizetype(SceneID::recordApp.size())),
                                   {{QStringLiteral("recordingGate"), QVariant::fromValue(static_cast<QObject*>(&m_appState->recordingGate()))},
                                    {QStringLiteral("settings"), QVariant::fromValue(static_cast<QObject*>(&m_appState->settings()))}});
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
    m_menuBar = std::make_unique<MenuBarExtra>(m_scenes->engine());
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
    services.openTransferCodeSettings = open(SceneID::settings);
    m_mainWindow = std::make_unique<MainWindowModel>(std::move(services));
}
