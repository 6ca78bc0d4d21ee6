// The root application's window routes, application-level actions and launch tasks.
#include "App/RootApp.h"

#include "App/AppLaunchTasks.h"
#include "App/AppState.h"
#include "Ask/AskIndexer.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Offload/Engine/OffloadCoordinator.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Retention/RetentionSweeper.h"
#include "App/SceneCatalog.h"
#include "App/SceneHost.h"
#include "Detection/WatchLoop.h"
#include "Detection/WatchingController.h"
#include "Meetings/Operations/Workspaces.h"
#include "Permissions/PermissionsController.h"
#include "Power/PowerStateMonitor.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/AppRelaunch.h"
#include "Support/Platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QKeyEvent>
#include <QTimer>

#include <functional>

TALLYHOLLOW_LOG(routesLog, "Routes")

namespace {

// Ctrl+Q in a window without the main window's menu; shortcuts need a widget window here, so the
// key is taken as it reaches the window.
class QuitKey final : public QObject {
public:
    QuitKey(QObject* window, std::function<void()> quit) : QObject(window), m_quit(std::move(quit))
    {
        setObjectName(QStringLiteral("quitKey"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Quit)) {
            m_quit();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_quit;
};

QString sceneText(std::string_view id)
{
    return QString::fromUtf8(id.data(), qsizetype(id.size()));
}

const QString meetingKeyPrefix = QStringLiteral("meeting:");

// A route reads only text values; an empty one counts as absent.
std::optional<QString> textOf(const NotificationUserInfo& info, const QString& key)
{
    const auto found = info.constFind(key);
    if (found == info.constEnd() || found->isEmpty()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace

AppWindowFocusPolicy::Kind AppRoutePolicy::mainWindowTarget(bool mainWindowVisible, bool shouldOfferSetupGuide)
{
    return !mainWindowVisible && shouldOfferSetupGuide ? AppWindowFocusPolicy::Kind::setup
                                                       : AppWindowFocusPolicy::Kind::main;
}

std::optional<WorkspaceID> AppRoutePolicy::workspaceForErrorRoute(const std::optional<QString>& jobIDText,
                                                                  const std::vector<PipelineJob>& jobs)
{
    if (!jobIDText) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(*jobIDText);
    if (id.isNull()) {
        return std::nullopt;
    }
    for (const PipelineJob& job : jobs) {
        if (job.id == id) {
            return job.workspaceID;
        }
    }
    return std::nullopt;
}

void RootApp::buildWindowFocus()
{
    m_windowRegistry = std::make_unique<AppWindowRegistry>();
    NotificationBus& bus = m_appState->notifications();
    m_settingsLinks = std::make_unique<SystemSettingsOpener>([this](const QUrl& url) {
        if (SystemSettingsOpener::openWithDesktop(url)) {
            return;
        }
        qCCritical(routesLog, "Settings open request failed");
        // A privacy link with no desktop sound settings to stand in for its page: our own
        // permission settings show what is missing, rather than a tap that does nothing. Later,
        // so that a window request under way finishes first.
        if (url.scheme() == QLatin1String("x-apple.systempreferences")) {
            QMetaObject::invokeMethod(
                this, [this] { m_appState->notifications().post(AppNotificationName::showPermissionSettings); },
                Qt::QueuedConnection);
        }
    });
    AppWindowFocusCoordinator::Actions actions;
    actions.openScene = [&bus](const QString& id) {
        bus.post(AppNotificationName::focusSceneOpen, {{AppNotificationKey::sceneID, id}});
    };
    actions.openMeeting = [&bus](const QString& slug) {
        bus.post(AppNotificationName::focusMeetingOpen, {{AppNotificationKey::meetingSlug, slug}});
    };
    actions.onErrorTarget = [&bus](QUuid jobID) {
        bus.post(AppNotificationName::showErrorInMain,
                 {{AppNotificationKey::jobID, jobID.toString(QUuid::WithoutBraces).toUpper()}});
    };
    m_windowFocus = std::make_unique<AppWindowFocusCoordinator>(*m_windowRegistry, *m_settingsLinks, std::move(actions));
    connect(m_scenes.get(), &SceneHost::windowAppeared, this, [this](const QString& key, QQuickWindow* window) {
        m_windowFocus->windowDidAppear(window, key.startsWith(meetingKeyPrefix)
                                                   ? AppWindowKey::meeting(key.mid(meetingKeyPrefix.size()))
                                                   : AppWindowKey::scene(key));
        // Quit works from every window; the main window has it from its File menu.
        // A window shown again keeps the filter it was given the first time.
        if (key != sceneText(SceneID::main)
            && !window->findChild<QObject*>(QStringLiteral("quitKey"), Qt::FindDirectChildrenOnly)) {
            window->installEventFilter(new QuitKey(window, [this] { quit(); }));  // owned by the window
        }
    });
    // Every road into Settings goes through the navigator, which remembers the tab and setting
    // for the window and then brings it forward.
    SettingsNavigator& navigator = m_appState->settingsNavigator();
    navigator.setFocus([this] { focus(AppWindowFocusPolicy::Kind::settings); });
    m_openSettings = [&navigator](const QString& tab, const QString& anchor) {
        NotificationUserInfo request;
        if (!tab.isEmpty()) {
            request.insert(AppNotificationKey::settingsTab, tab);
        }
        if (!anchor.isEmpty()) {
            request.insert(AppNotificationKey::settingsAnchor, anchor);
        }
        if (const auto destination = SettingsNavigator::destination(request)) {
            navigator.open(*destination);
        } else {
            navigator.focus();
        }
    };
    // A logout or a service manager's SIGTERM leaves through the quit path.
    m_termination = std::make_unique<TerminationSignals>();
    connect(m_termination.get(), &TerminationSignals::terminationRequested, this, [this] { quit(); });
}

void RootApp::installRoutes()
{
    NotificationBus& bus = m_appState->notifications();
    const auto user = AppWindowFocusOrigin::user;
    bus.observe(AppNotificationName::focusSceneOpen, this, [this](const NotificationUserInfo& info) {
        const auto sceneID = textOf(info, AppNotificationKey::sceneID);
        if (!sceneID) {
            return;
        }
        if (const auto window = m_scenes->openScene(*sceneID); !window) {
            qCWarning(routesLog).noquote() << logging::Line("scene_open_failed")
                                                  .field("scene", *sceneID)
                                                  .field("reason", window.error().userMessage())
                                                  .text();
        }
    });
    bus.observe(AppNotificationName::focusMeetingOpen, this, [this](const NotificationUserInfo& info) {
        if (const auto slug = textOf(info, AppNotificationKey::meetingSlug)) {
            (void)m_scenes->openMeetingWindow(*slug);
        }
    });
    // Goes through the gate, which asks for the acknowledgements first when they are missing.
    bus.observe(AppNotificationName::autoWatchStart, this, [this](const NotificationUserInfo&) {
        qCInfo(routesLog, "auto_watch_start");
        if (!m_appState->watching().isWatching()) {
            m_appState->recordingGate().requestCallDetection();
        }
    });
    bus.observe(AppNotificationName::showMain, this, [this](const NotificationUserInfo&) {
        QQuickWindow* main = m_scenes->openWindow(sceneText(SceneID::main));
        const auto target =
            AppRoutePolicy::mainWindowTarget(main && main->isVisible(), m_appState->settings().shouldOfferSetupGuide());
        qCInfo(routesLog).noquote() << logging::Line("show_main")
                                           .field("target", target == AppWindowFocusPolicy::Kind::setup ? "setup" : "main")
                                           .text();
        focus(target);
    });
    // The pipeline's requests bring no window up by themselves; a response to a "Review Speakers"
    // notification does.
    bus.observe(AppNotificationName::showSpeakerNaming, this, [this](const NotificationUserInfo& info) {
        if (m_appState->meetingsStoreFailure()) {
            return;
        }
        if (info.value(AppNotificationKey::origin) == QLatin1String("user")) {
            // A request that names its job shows that job's speakers.
            if (const QUuid job = QUuid::fromString(info.value(AppNotificationKey::jobID)); !job.isNull()) {
                m_appState->setSelectedNamingJobID(job);
            }
            reviewSpeakers();
        } else {
            m_windowFocus->focus(AppWindowFocusPolicy::of(AppWindowFocusPolicy::Kind::naming),
                                 AppWindowFocusOrigin::automatic);
        }
    });
    bus.observe(AppNotificationName::showRecordingGate, this,
                [this](const NotificationUserInfo&) { focus(AppWindowFocusPolicy::Kind::gate); });
    bus.observe(AppNotificationName::showRecordApp, this,
                [this](const NotificationUserInfo&) { focus(AppWindowFocusPolicy::Kind::recordApp); });
    bus.observe(AppNotificationName::showMeetingDetail, this, [this, user](const NotificationUserInfo& info) {
        if (const auto slug = textOf(info, AppNotificationKey::meetingSlug)) {
            m_windowFocus->focus(AppWindowFocusPolicy::meetingWindow(*slug), user);
        }
    });
    bus.observe(AppNotificationName::showSettings, this, [this](const NotificationUserInfo& info) {
        openSettings(info.value(AppNotificationKey::settingsTab), info.value(AppNotificationKey::settingsAnchor));
    });
    bus.observe(AppNotificationName::showErrorInMain, this, [this](const NotificationUserInfo& info) {
        AppState& app = *m_appState;
        const PipelineQueue* queue = app.pipeline().queue();
        const auto workspace = AppRoutePolicy::workspaceForErrorRoute(textOf(info, AppNotificationKey::jobID),
                                                                      queue ? queue->jobs() : std::vector<PipelineJob> {});
        if (workspace && app.workspaces().workspace(*workspace) &&
            QString::fromStdString(workspace->rawValue) != app.settings().activeWorkspaceID()) {
            app.switchWorkspace(*workspace);
        }
        (void)app.settings().setMainSelectedSection(QStringLiteral("home"));
    });
    bus.observe(AppNotificationName::showPermissionSettings, this, [this](const NotificationUserInfo&) {
        openSettings(QStringLiteral("advanced"), QStringLiteral("permissions"));
    });
    // Downloading the summary model and retrying is answered by the application state itself.
    // Continuing an interrupted meeting is answered by the application state itself.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            onApplicationActive();
        }
    });
}

void RootApp::onApplicationActive()
{
    auto check = m_appState->permissions().check(m_appState->permissionCheckRequiresMicrophone(),
                                                 std::chrono::duration<double>(3.0));
    (void)check;  // runs to its end on its own
}

void RootApp::startLaunchTasks()
{
    AppState& app = *m_appState;
    AppLaunchTasks::Services services;
    services.reconcileWorkingAudio = [&app](std::function<void()> done) { app.reconcileWorkingAudioThen(std::move(done)); };
    services.checkPermissions = [&app] {
        // Always probes: no minimum interval at launch.
        auto check = app.permissions().check(app.permissionCheckRequiresMicrophone(), std::nullopt);
        (void)check;
    };
    services.preloadModel = [&app] { app.preloadActiveModelUnlessHeld(); };
    services.startRetention = [&app] { app.retention().startPeriodicSweeps(); };
    services.startPowerMonitor = [&app] { app.power().start(); };
    services.setUpLocalRuntime = [&app] { app.setUpLocalRuntimeAtLaunch(); };
    services.resumeProcessing = [&app] {
        auto resuming = app.pipeline().resumeAtLaunch();
        (void)resuming;  // runs to its end on its own
    };
    services.startAskIndexer = [&app] { app.askIndexer().start(&app.notifications()); };
    // The keep rule's moves, then the fetched-copy sweeper, then the transfers left unfinished.
    if (OffloadServices* offload = app.offload()) {
        services.startOffloadSweeps = [offload] { offload->sweeper->startPeriodicSweeps(); };
        services.startOffloadCache = [offload] { offload->cacheSweeper->start(); };
        services.resumeTransfers = [offload] { offload->coordinator->resumePendingTransfers(); };
    }
    m_launchTasks = std::make_unique<AppLaunchTasks>(std::move(services));
    QTimer::singleShot(0, m_launchTasks.get(), [tasks = m_launchTasks.get()] { tasks->start(); });
}

bool RootApp::mainWindowIsKey() const
{
    const QQuickWindow* main = m_scenes->openWindow(sceneText(SceneID::main));
    return main && main->isVisible() && main->isActive();
}

void RootApp::focus(AppWindowFocusPolicy::Kind kind)
{
    m_windowFocus->focus(AppWindowFocusPolicy::of(kind), AppWindowFocusOrigin::user);
}

void RootApp::quit()
{
    qCInfo(routesLog).noquote() << logging::Line("quit").field("watching", m_appState->watching().isWatching()).text();
    // Stopped before termination is asked for, so a recording in progress ends by its own rules.
    if (WatchLoop* loop = m_appState->watching().watchLoop()) {
        loop->stop();
    }
    QCoreApplication::quit();
}

bool RootApp::relaunch()
{
    return AppRelaunch::restart(QCoreApplication::applicationFilePath(), [this] { quit(); });
}

void RootApp::showAddMeeting()
{
    focus(AppWindowFocusPolicy::Kind::main);
    m_appState->notifications().post(AppNotificationName::showAddMeetingInMain);
}

void RootApp::reviewSpeakers()
{
    AppState& app = *m_appState;
    if (!app.selectedNamingJobID()) {
        if (PipelineQueue* queue = app.pipeline().queue()) {
            const auto waiting = queue->pendingSpeakerNamingJobs();
            if (!waiting.empty()) {
                app.setSelectedNamingJobID(waiting.front().id);
            }
        }
    }
    focus(AppWindowFocusPolicy::Kind::naming);
}

void RootApp::switchWorkspace(const WorkspaceID& id)
{
    (void)m_appState->settings().markWorkspaceMenuUsed();  // even when it is already active
    m_appState->switchWorkspace(id);
}

void RootApp::showSearchPalette()
{
    m_appState->showSearchPalette(
        m_scenes->engine(),
        AppState::WindowFocus {
            .main = [this] { focus(AppWindowFocusPolicy::Kind::main); },
            .meeting =
                [this](const QString& slug) {
                    m_windowFocus->focus(AppWindowFocusPolicy::meetingWindow(slug), AppWindowFocusOrigin::user);
                },
        });
}

void RootApp::openSettings(const QString& tab, const QString& anchor)
{
    qCInfo(routesLog).noquote() << logging::Line("settings_requested").field("tab", tab).field("anchor", anchor).text();
    m_openSettings(tab, anchor);
}
