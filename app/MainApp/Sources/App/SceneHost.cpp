#include "App/SceneHost.h"

#include "App/AppState.h"
#include "App/SceneCatalog.h"
#include "Support/Logging.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

TALLYHOLLOW_LOG(sceneLog, "SceneHost")

namespace {

const QString qmlRoot = QStringLiteral("qrc:/qt/qml/Tallyhollow/App/UI/");
const QString meetingKeyPrefix = QStringLiteral("meeting:");

}  // namespace

std::string SceneError::userMessage() const
{
    switch (kind) {
    case Kind::unknownScene:
        return "That window doesn't exist.";
    case Kind::loadFailed:
        return "The window couldn't be opened.";
    }
    return {};
}

SceneHost::SceneHost(AppState& appState, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_engine(std::make_unique<QQmlEngine>())
{
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

SceneHost::~SceneHost()
{
    // A window hides as it is destroyed; its close handler must not edit the map under us.
    for (const auto& [key, window] : m_windows) {
        QObject::disconnect(window.get(), nullptr, this, nullptr);
    }
    m_windows.clear();
    m_closing.clear();
}

std::expected<QQuickWindow*, SceneError> SceneHost::openScene(const QString& identifier)
{
    const SceneDescriptor* scene = findScene(identifier.toStdString());
    if (!scene || scene->kind != SceneKind::singleWindow) {
        return std::unexpected(SceneError{SceneError::Kind::unknownScene, identifier.toStdString()});
    }
    return present(identifier, scene->identifier);
}

std::expected<QQuickWindow*, SceneError> SceneHost::openMeetingWindow(const QString& slug)
{
    return present(meetingKeyPrefix + slug, std::string(SceneID::meetingDetail));
}

std::expected<QQuickWindow*, SceneError> SceneHost::present(const QString& key, const std::string& identifier)
{
    if (QQuickWindow* existing = openWindow(key)) {
        existing->show();
        existing->raise();
        existing->requestActivate();
        return existing;
    }
    const SceneDescriptor* scene = findScene(identifier);
    QQmlComponent component(m_engine.get(), QUrl(qmlRoot + QString::fromStdString(scene->qmlFile)));
    const auto initial = m_initialProperties.find(identifier);
    std::unique_ptr<QObject> object(initial == m_initialProperties.end()
                                        ? component.create()
                                        : component.createWithInitialProperties(initial->second));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        const std::string errors = component.errorString().toStdString();
        qCCritical(sceneLog).noquote() << logging::Line("scene_load_failed")
                                              .field("scene", identifier)
                                              .field("errors", errors)
                                              .text();
        return std::unexpected(SceneError{SceneError::Kind::loadFailed, errors});
    }
    std::unique_ptr<QQuickWindow> owned(window);
    object.release();
    window->setObjectName(QString::fromStdString(identifier));
    if (!scene->title.empty()) {
        window->setTitle(QString::fromStdString(scene->title));
    }
    if (scene->defaultSize) {
        window->resize(scene->defaultSize->width, scene->defaultSize->height);
    }
    connect(window, &QWindow::visibleChanged, this, [this, key](bool visible) {
        if (visible) {
            return;
        }
        // The window is still inside its own signal: destroy it once control is back
        // in the event loop, but always before the engine that made it.
        if (const auto it = m_windows.find(key); it != m_windows.end()) {
            m_closing.push_back(std::move(it->second));
            m_windows.erase(it);
            QMetaObject::invokeMethod(this, [this] { m_closing.clear(); }, Qt::QueuedConnection);
        }
    });
    m_windows.emplace(key, std::move(owned));
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT windowAppeared(key, window);
    return window;
}

void SceneHost::setInitialProperties(const QString& identifier, QVariantMap properties)
{
    m_initialProperties[identifier.toStdString()] = std::move(properties);
}

void SceneHost::closeWindow(const QString& identifier)
{
    std::vector<QQuickWindow*> matching;  // closing removes entries, so collect first
    for (const auto& [key, window] : m_windows) {
        if (!window->objectName().isEmpty() && window->objectName() == identifier) {
            matching.push_back(window.get());
        }
    }
    for (QQuickWindow* window : matching) {
        window->close();
    }
}

QQuickWindow* SceneHost::openWindow(const QString& key) const
{
    const auto it = m_windows.find(key);
    return it == m_windows.end() ? nullptr : it->second.get();
}
