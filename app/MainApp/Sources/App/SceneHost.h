#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;
class QWindow;
class AppState;

struct SceneError {
    enum class Kind { unknownScene, loadFailed };
    Kind kind;
    std::string detail;  // the QML errors, for the log

    std::string userMessage() const;
};

// The scenes' QML engine with the main window's views already loading on the engine's own thread.
// Made before the application state, so that loading runs while the state is built.
struct PreparedScenes {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQmlComponent> mainWindow;  // loading asynchronously; destroyed before the engine

    static std::unique_ptr<PreparedScenes> start();
    ~PreparedScenes();
};

// Creates the application's windows from their QML scenes and keeps one per identifier
// (one per meeting slug for meeting windows). A closed window is destroyed.
class SceneHost : public QObject {
    Q_OBJECT
public:
    // Without `prepared`, makes an engine of its own.
    explicit SceneHost(AppState& appState, std::unique_ptr<PreparedScenes> prepared = nullptr, QObject* parent = nullptr);
    ~SceneHost() override;

    QQmlEngine& engine() noexcept { return *m_engine; }

    // Opens the scene's window, or raises it when it is already open.
    std::expected<QQuickWindow*, SceneError> openScene(const QString& identifier);
    std::expected<QQuickWindow*, SceneError> openMeetingWindow(const QString& slug);

    // Closes every open window whose identifier equals `identifier`; nothing when none does.
    void closeWindow(const QString& identifier);

    QQuickWindow* openWindow(const QString& key) const;

    // Required properties a scene's root gets when its window is created (its view models).
    void setInitialProperties(const QString& identifier, QVariantMap properties);
    // A model made afresh each time the scene's window is created, given as its "controller"
    // and destroyed with it.
    void setControllerFactory(const QString& identifier, std::function<std::unique_ptr<QObject>()> factory);

Q_SIGNALS:
    void windowAppeared(const QString& key, QQuickWindow* window);

private:
    // A meeting window's own model, player, toasts and flows over the application's services.
    std::unique_ptr<QObject> meetingWindowController(const QString& slug);
    // `owned` (may be null) goes to the window as its "controller" and lives as long as it.
    std::expected<QQuickWindow*, SceneError> present(const QString& key, const std::string& identifier,
                                                     std::unique_ptr<QObject> owned = nullptr);

    void reportLinkFailures();
    // The window a new one opens over: the focused one of ours, else the main window.
    QWindow* ownerForNewWindow() const;

    AppState& m_appState;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_mainWindowLoading;  // until the main window is made
    std::map<std::string, QVariantMap> m_initialProperties;  // by scene identifier
    std::map<std::string, std::function<std::unique_ptr<QObject>()>> m_controllerFactories;
    bool m_linksReported = false;
    // Both destroyed before the engine (declared after it).
    std::map<QString, std::unique_ptr<QQuickWindow>> m_windows;  // by window key
    std::vector<std::unique_ptr<QQuickWindow>> m_closing;
};
