#include "Support/Platform/AppWindowFocus.h"

#include "Support/Logging.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

TALLYHOLLOW_LOG(windowFocusLog, "AppWindowFocusCoordinator")

std::optional<AppWindowKey> AppWindowFocusPolicy::windowKey() const
{
    const auto scene = [](const char* id) { return AppWindowKey::scene(QString::fromLatin1(id)); };
    switch (kind) {
    case Kind::meeting:
        return AppWindowKey::meeting(text);
    case Kind::error:
    case Kind::main:
        return scene("main");
    case Kind::systemSettings:
        return std::nullopt;
    case Kind::settings:
        return scene("settings");
    case Kind::recordApp:
        return scene("record-app");
    case Kind::shortcuts:
        return scene("shortcuts");
    case Kind::setup:
        return scene("setup");
    case Kind::thirdPartyLicenses:
        return scene("third-party-licenses");
    case Kind::naming:
        return scene("speaker-naming");
    case Kind::gate:
        return scene("recording-gate");
    case Kind::manageWorkspaces:
        return scene("workspaces");
    }
    return std::nullopt;
}

std::string_view toString(AppWindowFocusOutcome outcome) noexcept
{
    switch (outcome) {
    case AppWindowFocusOutcome::presented:
        return "presented";
    case AppWindowFocusOutcome::cancelled:
        return "cancelled";
    case AppWindowFocusOutcome::openedExternally:
        return "openedExternally";
    }
    return "cancelled";
}

// Registry

AppWindowRegistry::AppWindowRegistry(QObject* parent) : QObject(parent) {}

AppWindowRegistry::~AppWindowRegistry()
{
    for (auto& [key, entry] : m_windows) {
        disconnect(entry.hidden);
        disconnect(entry.destroyed);
    }
}

void AppWindowRegistry::forget(const AppWindowKey& key)
{
    const auto found = m_windows.find(key);
    if (found == m_windows.end()) {
        return;
    }
    disconnect(found->second.hidden);
    disconnect(found->second.destroyed);
    m_windows.erase(found);
}

void AppWindowRegistry::registerWindow(QWindow* window, const AppWindowKey& key)
{
    forget(key);
    if (!window) {
        return;
    }
    // Only this very window's closing ends the entry: a replacement registered later stays.
    const QWindow* identity = window;
    const auto closed = [this, key, identity] {
        const auto found = m_windows.find(key);
        if (found != m_windows.end() && found->second.window.data() == identity) {
            forget(key);
        }
    };
    Entry entry;
    entry.window = window;
    entry.hidden = connect(window, &QWindow::visibleChanged, this, [closed](bool visible) {
        if (!visible) {
            closed();
        }
    });
    entry.destroyed = connect(window, &QObject::destroyed, this, closed);
    m_windows.emplace(key, std::move(entry));
}

QWindow* AppWindowRegistry::window(const AppWindowKey& key)
{
    const auto found = m_windows.find(key);
    if (found == m_windows.end()) {
        return nullptr;
    }
    if (!found->second.window) {
        forget(key);
        return nullptr;
    }
    return found->second.window.data();
}

// Settings links

SystemSettingsOpener::SystemSettingsOpener(Handler handler) : m_handler(std::move(handler))
{
    if (!m_handler) {
        m_handler = [](const QUrl& url) {
            if (!openWithDesktop(url)) {
                qCCritical(windowFocusLog, "Settings open request failed");
            }
        };
    }
}

void SystemSettingsOpener::openSettingsURL(const QUrl& url)
{
    m_handler(url);
}

namespace {

// The desktop's sound settings, in the order they are preferred.
const std::pair<QString, QStringList> soundPanels[] = {
    {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
    {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    {QStringLiteral("pavucontrol"), {}},
};

}  // namespace

bool SystemSettingsOpener::hasSoundPanel()
{
    return std::ranges::any_of(soundPanels, [](const auto& panel) {
        return !QStandardPaths::findExecutable(panel.first).isEmpty();
    });
}

bool SystemSettingsOpener::openWithDesktop(const QUrl& url)
{
    if (url.scheme() == QLatin1String("x-apple.systempreferences")) {
        // The links name the other platform's privacy pages; the desktop's sound settings stand in.
        for (const auto& [program, arguments] : soundPanels) {
            if (!QStandardPaths::findExecutable(program).isEmpty()) {
                return QProcess::startDetached(program, arguments);
            }
        }
        return false;
    }
    return QDesktopServices::openUrl(url);
}

// Presentation

QWindow* AppWindowPresentation::innermostTransient(QWindow* window)
{
    QWindow* current = window;
    for (bool deeper = true; deeper && current;) {
        deeper = false;
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            if (candidate != current && candidate->transientParent() == current && candidate->isVisible()) {
                current = candidate;
                deeper = true;
                break;
            }
        }
    }
    return current;
}

void AppWindowPresentation::present(QWindow* window)
{
    if (!window) {
        return;
    }
    // Levels and workspaces are the window manager's; only the window's own state is ours.
    if (window->windowStates() & Qt::WindowMinimized) {
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    QWindow* key = innermostTransient(window);
    key->raise();
    key->requestActivate();
}

// Coordinator

AppWindowFocusCoordinator::AppWindowFocusCoordinator(AppWindowRegistry& registry, SystemSettingsOpening& opener,
                                                     Actions actions, QObject* parent)
    : QObject(parent)
    , m_registry(registry)
    , m_opener(opener)
    , m_actions(std::move(actions))
    , m_dockIcon(m_actions.applyActivationPolicy ? m_actions.applyActivationPolicy : DockIconController::logPolicy)
{
    if (!m_actions.activate) {
        m_actions.activate = [] {};  // the window manager activates the window we raise
    }
    if (!m_actions.scheduleAfterDelay) {
        m_actions.scheduleAfterDelay = [this](double seconds, std::function<void()> action) {
            QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)), Qt::PreciseTimer, this, std::move(action));
        };
    }
    if (!m_actions.present) {
        m_actions.present = AppWindowPresentation::present;
    }
}

void AppWindowFocusCoordinator::focus(const AppWindowFocusPolicy& policy, AppWindowFocusOrigin origin)
{
    if (origin == AppWindowFocusOrigin::automatic) {
        return;
    }
    if (m_awaiting) {
        m_awaiting.reset();
        finish(AppWindowFocusOutcome::cancelled);
    }
    ++m_generation;
    if (policy.kind == AppWindowFocusPolicy::Kind::error && m_actions.onErrorTarget) {
        m_actions.onErrorTarget(policy.jobID);
    }
    if (policy.kind == AppWindowFocusPolicy::Kind::systemSettings) {
        const QUrl url(policy.text, QUrl::StrictMode);
        if (policy.text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
            return;
        }
        m_opener.openSettingsURL(url);
        finish(AppWindowFocusOutcome::openedExternally);
        return;
    }
    const AppWindowKey key = *policy.windowKey();
    m_actions.activate();
    if (QWindow* window = m_registry.window(key)) {
        m_actions.present(window);
        finish(AppWindowFocusOutcome::presented);
        return;
    }
    m_awaiting = key;
    open(key);
}

void AppWindowFocusCoordinator::open(const AppWindowKey& key)
{
    if (m_opening.contains(key)) {
        return;  // already asked for; the first request's time-out keeps running
    }
    const quint64 request = m_generation;
    m_opening[key] = request;
    m_dockIcon.opening().insert(key);
    m_dockIcon.apply();
    QPointer<AppWindowFocusCoordinator> self = this;
    m_actions.scheduleAfterDelay(openTimeoutSeconds, [self, key, request] {
        if (!self) {
            return;
        }
        const auto found = self->m_opening.find(key);
        if (found == self->m_opening.end() || found->second != request) {
            return;
        }
        self->m_opening.erase(found);
        self->m_dockIcon.opening().erase(key);
        self->m_dockIcon.apply();
        if (self->m_awaiting == key) {
            self->m_awaiting.reset();
            self->finish(AppWindowFocusOutcome::cancelled);
        }
    });
    if (key.kind == AppWindowKey::Kind::meeting) {
        if (m_actions.openMeeting) {
            m_actions.openMeeting(key.value);
        }
    } else if (m_actions.openScene) {
        m_actions.openScene(key.value);
    }
}

void AppWindowFocusCoordinator::windowDidAppear(QWindow* window, const AppWindowKey& key)
{
    if (!window) {
        return;
    }
    // The normal level: never kept above other applications' windows.
    if (window->flags() & Qt::WindowStaysOnTopHint) {
        window->setFlag(Qt::WindowStaysOnTopHint, false);
    }
    m_dockIcon.registerWindow(window);
    m_registry.registerWindow(window, key);
    m_opening.erase(key);
    m_dockIcon.opening().erase(key);
    m_dockIcon.apply();
    if (m_awaiting == key) {
        m_awaiting.reset();
        m_actions.present(window);
        finish(AppWindowFocusOutcome::presented);
    }
}

void AppWindowFocusCoordinator::finish(AppWindowFocusOutcome outcome)
{
    qCInfo(windowFocusLog).noquote() << QStringLiteral("Window request %1: %2")
                                            .arg(m_generation)
                                            .arg(QString::fromLatin1(toString(outcome).data(), qsizetype(toString(outcome).size())));
    if (m_actions.onOutcome) {
        m_actions.onOutcome(outcome);
    }
}
