#pragma once

// A Settings window over a real settings file and stand-in services, shown in a Qt Quick
// window: what the view tests drive and what the screenshots show.

#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Settings/Window/SettingsHighlightHost.h"
#include "Settings/Window/SettingsScene.h"
#include "Support/Platform/LoginItem.h"

#include "EventLoopWait.h"
#include "SettingsTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <thread>
#include <vector>

// The login items service's entry, in memory.
class StandInLoginItem final : public LoginItemManaging {
public:
    LoginItemStatus registrationStatus() const override { return status; }
    std::expected<void, LoginItemError> setEnabled(bool enabled) override
    {
        while (held) {  // a slow login items service; runs off the GUI thread
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (refuses) {
            return std::unexpected(LoginItemError {LoginItemError::Kind::writeFailed, 13});
        }
        status = enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        return {};
    }
    std::atomic<LoginItemStatus> status = LoginItemStatus::notRegistered;
    std::atomic<bool> refuses = false;
    std::atomic<bool> held = false;
};

struct StandInEngine {
    TranscriptionPanePresentation::ModelState state = TranscriptionPanePresentation::ModelState::unloaded;
    double progress = 0;
    std::optional<std::string> error;
    int loads = 0;
};

class SettingsSceneFixture {
public:
    explicit SettingsSceneFixture(const nlohmann::json& storedValues = nlohmann::json::object())
    {
        if (!storedValues.empty()) {
            m_folder.writeValues(storedValues);
        }
        m_settings = m_folder.openSettings();
        m_navigator = std::make_unique<SettingsNavigator>(*m_settings);
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    ~SettingsSceneFixture()
    {
        m_window.reset();
        m_scene.reset();
        QThreadPool::globalInstance()->waitForDone();  // reads still running call back into this fixture
    }

    std::unique_ptr<SettingsScene> makeScene()
    {
        AppSettings& settings = *m_settings;
        SettingsScene::Parts parts;
        SettingsWindowModel::Inputs window;
        window.loadStageTimings = [this](double, jsonenc::Timestamp) { return timings; };
        window.savedVoiceCount = [this](const std::string& workspace) {
            return countSavedVoices ? countSavedVoices(workspace) : savedVoices;
        };
        window.meetingCount = [this] { return countMeetings ? countMeetings() : 3; };
        window.now = [] { return testTime(1'765'000'000'000); };
        // What the application root does with "showSettings".
        window.requestOpen = [this](const SettingsDestination& destination) { m_navigator->open(destination); };
        parts.window = std::make_unique<SettingsWindowModel>(settings, m_navigator.get(), std::move(window));
        parts.general = std::make_unique<GeneralSettingsModel>(
            settings, GeneralSettingsModel::Inputs {m_folder.root(), m_folder.root() / "Documents" / "Tallyhollow", "1.4.2"});
        parts.launchAtLogin = std::make_unique<LaunchAtLoginModel>(loginItem, true);
        parts.batteryRule = std::make_unique<BatteryRuleModel>(settings);
        parts.audio = std::make_unique<AudioSettingsModel>(settings, [this] { return microphones; });
        CallDetectionSettingsModel::Inputs callDetection;
        callDetection.installedName = [](const std::string& id) -> std::optional<std::string> {
            return id == "us.zoom.Zoom" ? std::optional<std::string>("Zoom") : std::nullopt;
        };
        callDetection.now = [] { return testTime(1'765'000'000'000); };
        callDetection.appVersion = QStringLiteral("1.4.2");
        parts.callDetection = std::make_unique<CallDetectionSettingsModel>(settings, std::move(callDetection));
        parts.transcription = std::make_unique<TranscriptionSettingsModel>(
            settings, TranscriptionSettingsModel::Engine {[this] { return engine.state; }, [this] { return engine.progress; },
                                                          [this] { return engine.error; }, [this] { ++engine.loads; }});
        parts.speakers = std::make_unique<SpeakersSettingsModel>(
            settings, SpeakersSettingsModel::Inputs {[] { return testTime(1'765'000'000'000); }, QStringLiteral("1.4.2"),
                                                     [](jsonenc::Timestamp) { return std::string("Dec 6, 2025"); }});
        parts.summary = std::make_unique<SummarySettingsModel>(
            settings, SummarySettingsModel::Inventory {[this](const std::string& id) -> std::optional<LlamaModelState> {
                                                           const auto found = modelStates.find(id);
                                                           return found == modelStates.end() ? std::nullopt
                                                                                             : std::optional(found->second);
                                                       },
                                                       [] {}, [this](const LlamaModelCatalog::Entry& e) { downloads.push_back(e.id); },
                                                       [] { return std::optional<std::string>("gemma4:e2b-it-qat"); },
                                                       chatModels});
        AdvancedSettingsModel::Inputs advanced;
        advanced.health = [this] { return health; };
        advanced.microphoneAuthorization = [] { return MicrophoneAuthorization::authorized; };
        advanced.exportFolder = [] { return std::filesystem::path("/nonexistent/exports"); };
        advanced.exportDiagnostics = [](const std::filesystem::path& folder, const std::map<std::string, std::string>&)
            -> std::expected<std::filesystem::path, std::string> { return folder / "Tallyhollow-diagnostics-2026-12-16.zip"; };
        parts.advanced = std::make_unique<AdvancedSettingsModel>(settings, std::move(advanced));
        parts.processingStats = std::make_unique<ProcessingStatsModel>(
            [this](double, jsonenc::Timestamp) { return timings; }, [] { return testTime(1'765'000'000'000); });
        parts.hasInternalBattery = [this] { return hasBattery; };
        parts.updates = updates;
        parts.reduceMotion = [this] { return reduceMotion; };
        if (addParts) {
            addParts(settings, parts);
        }
        return std::make_unique<SettingsScene>(settings, std::move(parts));
    }

    // Builds the window's content afresh, as opening the window does.
    QQuickItem* show(int width = 860, int height = 640)
    {
        m_window.reset();
        m_scene = makeScene();
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Settings\n"
                          "ApplicationWindow { id: w; visible: true; required property SettingsScene scene\n"
                          "  title: scene.window.title\n"
                          "  SettingsView { objectName: \"settingsView\"; anchors.fill: parent; scene: w.scene } }\n",
                          QUrl(QStringLiteral("file:///settings-window-test.qml")));
        if (component.isError()) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        QObject* created = component.createWithInitialProperties(
            {{"scene", QVariant::fromValue(m_scene.get())}, {"width", width}, {"height", height}});
        if (!created) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        m_window.reset(qobject_cast<QQuickWindow*>(created));
        (void)QTest::qWaitForWindowExposed(m_window.get());
        // The sidebar's rows exist once the list has been laid out.
        waitUntil([this] { return pane() != nullptr && find(QStringLiteral("settingsTab-general")) != nullptr; });
        return m_window->contentItem();
    }

    QQuickWindow* window() const { return m_window.get(); }
    SettingsScene* scene() const { return m_scene.get(); }
    AppSettings& settings() { return *m_settings; }
    SettingsNavigator& navigator() { return *m_navigator; }
    SettingsFolder& folder() { return m_folder; }
    SettingsHighlightHost* host() const { return find<SettingsHighlightHost>("settingsHighlightHost"); }
    QQuickItem* pane() const
    {
        QQuickItem* loader = find<QQuickItem>("settingsPane");
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }

    // Found by object name in the object tree, or in the visual tree where views put the items
    // their delegates make; never in the panes of tabs not shown, which the window keeps.
    template <class T = QQuickItem>
    T* find(const QString& name) const
    {
        if (!m_window) {
            return nullptr;
        }
        if (T* shown = qobject_cast<T*>(findVisual(m_window->contentItem(), name))) {
            return shown;
        }
        for (T* child : m_window->findChildren<T*>(name)) {  // a sheet's items
            if (!inHiddenPane(child)) {
                return child;
            }
        }
        // A sheet declared in a pane: its object hangs off the pane's items, which a loader made
        // by a repeater does not parent to the window.
        return qobject_cast<T*>(findOwned(m_window->contentItem(), name));
    }
    // Selects the tab and waits until its pane is built and shown.
    bool showTab(const QString& tab)
    {
        m_scene->window()->select(tab);
        return waitUntil([&] {
            QQuickItem* loader = paneLoader(tab);
            return loader && pane() && loader->property("item").value<QQuickItem*>() == pane();
        });
    }
    // The loader that holds a tab's pane, shown or not.
    QQuickItem* paneLoader(const QString& tab) const
    {
        const QString name = QStringLiteral("settingsPane-") + tab;
        std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* item) -> QQuickItem* {
            if (!item || item->objectName() == name) {
                return item;
            }
            for (QQuickItem* child : item->childItems()) {
                if (QQuickItem* found = search(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        return m_window ? search(m_window->contentItem()) : nullptr;
    }
    static bool isHiddenPane(const QObject* object)
    {
        const auto* item = qobject_cast<const QQuickItem*>(object);
        return item && item->objectName().startsWith(QStringLiteral("settingsPane-")) && !item->isVisible();
    }
    static bool inHiddenPane(const QObject* object)
    {
        for (; object; object = object->parent()) {
            if (isHiddenPane(object)) {
                return true;
            }
        }
        return false;
    }
    static QObject* findOwned(QQuickItem* item, const QString& name)
    {
        if (!item || isHiddenPane(item)) {
            return nullptr;
        }
        for (QObject* child : item->children()) {
            if (child->objectName() == name) {
                return child;
            }
        }
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findOwned(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    static QQuickItem* findVisual(QQuickItem* item, const QString& name)
    {
        if (!item || isHiddenPane(item)) {
            return nullptr;
        }
        if (item->objectName() == name) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findVisual(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // An item of the shown pane, or of an open sheet (its popup is a child of the pane's section).
    QQuickItem* item(const QString& name) const { return find(name); }

    // Stand-ins the tests change.
    std::function<void(AppSettings&, SettingsScene::Parts&)> addParts;  // panes other areas bring
    std::shared_ptr<StandInLoginItem> loginItem = std::make_shared<StandInLoginItem>();
    std::vector<StageTimingEvent> timings;
    int savedVoices = 0;
    std::function<int(const std::string&)> countSavedVoices;  // off the GUI thread, as the window counts
    std::function<int()> countMeetings;
    std::vector<AudioSettingsModel::Microphone> microphones {{"alsa_input.usb-headset", "USB Headset"}, {"mic", "Built-in Microphone"}};
    StandInEngine engine;
    std::map<std::string, LlamaModelState> modelStates;
    std::vector<LlamaModelCatalog::Entry> chatModels;  // none, as the shipped catalogue has
    std::vector<std::string> downloads;
    std::optional<HealthCheckResult> health;
    QObject* updates = nullptr;  // an update controller, for the General tab's update row
    bool hasBattery = true;
    bool reduceMotion = false;

private:
    SettingsFolder m_folder;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<SettingsNavigator> m_navigator;
    QQmlEngine m_engine;
    std::unique_ptr<SettingsScene> m_scene;
    std::unique_ptr<QQuickWindow> m_window;  // last: goes before its scene
};
