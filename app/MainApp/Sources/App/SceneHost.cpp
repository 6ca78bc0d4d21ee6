#include "App/SceneHost.h"

#include "App/AppState.h"
#include "App/SceneCatalog.h"
#include "App/SectionsComposition.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/UI/MeetingWindowController.h"
#include "Search/MeetingSearchNavigator.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"
#include "Support/UI/DesktopLinks.h"
#include "Support/UI/SecondaryWindow.h"
#include "Support/WorkerThreads.h"
#include "UI/SystemToastAnnouncer.h"
#include "UI/SystemToastScheduler.h"
#include "UI/ToastCenter.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QQuickWindow>
#include <QDir>
#include <QUrl>

TALLYHOLLOW_LOG(sceneLog, "SceneHost")

namespace {

const QString qmlRoot = QStringLiteral("qrc:/qt/qml/Tallyhollow/App/UI/");
const QString meetingWindowKeyPrefix = QStringLiteral("meeting:");
constexpr const char* mainWindowFrameFile = "main-window-frame.json";

QUrl sceneURL(const SceneDescriptor& scene)
{
    return QUrl(qmlRoot + QString::fromStdString(scene.qmlFile));
}

std::unique_ptr<QQmlEngine> makeSceneEngine()
{
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Without a file selector Qt Quick Dialogs falls back to its generic rows, which draw the
    // chosen file in white on a pale highlight; with one they follow the style in use.
    std::make_unique<QQmlFileSelector>(engine.get(), engine.get()).release();  // owned by the engine
    return engine;
}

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

std::unique_ptr<PreparedScenes> PreparedScenes::start()
{
    auto prepared = std::make_unique<PreparedScenes>();
    prepared->engine = makeSceneEngine();
    if (const SceneDescriptor* main = findScene(std::string(SceneID::main))) {
        prepared->mainWindow =
            std::make_unique<QQmlComponent>(prepared->engine.get(), sceneURL(*main), QQmlComponent::Asynchronous);
    }
    return prepared;
}

PreparedScenes::~PreparedScenes() = default;

SceneHost::SceneHost(AppState& appState, std::unique_ptr<PreparedScenes> prepared, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_engine(prepared ? std::move(prepared->engine) : makeSceneEngine())
    , m_mainWindowLoading(prepared ? std::move(prepared->mainWindow) : nullptr)
{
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
    const auto factory = m_controllerFactories.find(scene->identifier);
    if (factory != m_controllerFactories.end() && !openWindow(identifier)) {
        return present(identifier, scene->identifier, factory->second());
    }
    return present(identifier, scene->identifier);
}

std::expected<QQuickWindow*, SceneError> SceneHost::openMeetingWindow(const QString& slug)
{
    const QString key = meetingWindowKeyPrefix + slug;
    if (openWindow(key)) {
        return present(key, std::string(SceneID::meetingDetail));
    }
    return present(key, std::string(SceneID::meetingDetail), meetingWindowController(slug));
}

std::unique_ptr<QObject> SceneHost::meetingWindowController(const QString& slug)
{
    AppState& app = m_appState;
    MeetingWindowServices services;
    services.store = &app.meetings();
    services.home = QDir::homePath().toStdString();
    services.reveal = app.revealReporting();
    services.exportDir = app.settings().customExportDir().value_or(app.paths().documentsExportDir);
    services.keys = app.vault().provider;
    services.toastScheduler = std::make_shared<SystemToastScheduler>();
    services.toastAnnouncer = std::make_shared<SystemToastAnnouncer>();
    services.moveService = &app.moves();
    services.recognitionActive = app.settings().speakerRecognitionInEffect();
    services.appToasts = &app.toasts();
    services.workspaces = app.workspaces().workspaces();
    // Without offload playback the recording is the local mix file, so nothing is brought home first.
    services.exportAudio = [&app](std::string slug, std::filesystem::path folder)
        -> QCoro::Task<std::expected<std::filesystem::path, std::string>> {
        auto work = [db = app.meetingsDB(), store = &app.recordingStore(), slug = std::move(slug),
                     folder = std::move(folder)] { return exportMeetingAudio(*db, *store, slug, folder); };
        auto running = awaitOnWorker(std::move(work));
        co_return co_await std::move(running);
    };
    services.document = meetingDocumentServices(app.meetingDocumentWiring());
    auto controller = std::make_unique<MeetingWindowController>(slug, std::move(services));
    connect(&app.searchNavigator(), &MeetingSearchNavigator::pendingChanged, controller->document(),
            &MeetingDocumentController::pendingSearchChanged);
    return controller;
}

std::expected<QQuickWindow*, SceneError> SceneHost::present(const QString& key, const std::string& identifier,
                                                           std::unique_ptr<QObject> owned)
{
    if (QQuickWindow* existing = openWindow(key)) {
        existing->show();
        existing->raise();
        existing->requestActivate();
        return existing;
    }
    const SceneDescriptor* scene = findScene(identifier);
    // A load begun ahead is finished here: the engine waits for it rather than starting another.
    QQmlComponent component(m_engine.get(), sceneURL(*scene));
    const auto initial = m_initialProperties.find(identifier);
    QVariantMap properties = initial == m_initialProperties.end() ? QVariantMap {} : initial->second;
    if (owned) {
        properties.insert(QStringLiteral("controller"), QVariant::fromValue(owned.get()));
    }
    // A component that failed to load must not be asked for an object: Qt crashes on it.
    std::unique_ptr<QObject> object(component.isError()           ? nullptr
                                    : properties.isEmpty() ? component.create()
                                                           : component.createWithInitialProperties(properties));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        const std::string errors = component.errorString().toStdString();
        qCCritical(sceneLog).noquote() << logging::Line("scene_load_failed")
                                              .field("scene", identifier)
                                              .field("errors", errors)
                                              .text();
        return std::unexpected(SceneError{SceneError::Kind::loadFailed, errors});
    }
    if (identifier == SceneID::main) {
        m_mainWindowLoading.reset();
    }
    std::unique_ptr<QQuickWindow> ownedWindow(window);
    object.release();
    if (owned) {
        owned.release()->setParent(window);  // goes with its window
    }
    window->setObjectName(QString::fromStdString(identifier));
    if (!scene->title.empty()) {
        window->setTitle(QString::fromStdString(scene->title));
    }
    if (scene->defaultSize) {
        window->resize(scene->defaultSize->width, scene->defaultSize->height);
    }
    keepSheetsInContent(*window);
    if (identifier == SceneID::main) {
        // Back where it was left, except while the setup guide is still offered.
        std::optional<WindowFrameMemory> memory;
        if (!m_appState.settings().shouldOfferSetupGuide()) {
            memory.emplace(m_appState.paths().dataDir / mainWindowFrameFile);
        }
        WindowPlacer::attach(*window, nullptr, std::move(memory));
    } else {
        WindowPlacer::attach(*window, ownerForNewWindow());
    }
    // The main window's Ctrl+W is its File menu's Close; Esc in a meeting window is the find bar's.
    const bool isMain = identifier == SceneID::main;
    installCloseKeys(*window,
                     isMain || identifier == SceneID::meetingDetail ? EscapeCloses::sheet : EscapeCloses::sheetThenWindow,
                     isMain ? CtrlWCloses::no : CtrlWCloses::yes);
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
    m_windows.emplace(key, std::move(ownedWindow));
    reportLinkFailures();
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT windowAppeared(key, window);
    return window;
}

void SceneHost::setControllerFactory(const QString& identifier, std::function<std::unique_ptr<QObject>()> factory)
{
    m_controllerFactories[identifier.toStdString()] = std::move(factory);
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

void SceneHost::reportLinkFailures()
{
    // The views' link singleton exists once a window that uses it has loaded its module.
    if (m_linksReported) {
        return;
    }
    const int type = qmlTypeId("Tallyhollow.Support", 1, 0, "DesktopLinks");
    auto* links = type < 0 ? nullptr : m_engine->singletonInstance<DesktopLinks*>(type);
    if (!links) {
        return;
    }
    connect(links, &DesktopLinks::failed, &m_appState.toasts(), qOverload<const QString&>(&ToastCenter::show));
    m_linksReported = true;
}

QWindow* SceneHost::ownerForNewWindow() const
{
    // The window the person was in, else the main window; a window of another program is no owner.
    if (QWindow* focused = QGuiApplication::focusWindow(); focused && focused->isVisible()) {
        for (const auto& [key, window] : m_windows) {
            if (window.get() == focused) {
                return focused;
            }
        }
    }
    return openWindow(QString::fromUtf8(SceneID::main.data(), qsizetype(SceneID::main.size())));
}

QQuickWindow* SceneHost::openWindow(const QString& key) const
{
    const auto it = m_windows.find(key);
    return it == m_windows.end() ? nullptr : it->second.get();
}
