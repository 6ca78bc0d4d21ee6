// Run by hand under xvfb-run: menubar_screens <folder>. Saves the panel's pages, light and dark.
#include "Detection/UI/AppPickerViewModel.h"
#include "MenuBar/UI/MenuBarPanelModel.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MenuBarPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)

using namespace std::chrono_literals;

namespace {

MenuBarPanelSnapshot recording(MenuBarTime now)
{
    MenuBarInputs in;
    in.watchLoopActive = true;
    in.watchLoopState = WatchLoopPhase::recording;
    in.now = now;
    MenuBarPanelSnapshot::Facts facts;
    facts.callDetection = MenuBarPanelCallDetectionState::on;
    facts.recording = MenuBarPanelRecording {"Weekly sync", "Chat", now - 754s,
                                             MenuBarPanelWorkspace {WorkspaceID {"client"}, "Client work", "CW", WorkspaceColor::teal}};
    facts.activeWorkspace = {WorkspaceID::personal(), "Personal", "PE", WorkspaceColor::graphite};
    facts.stopAndIgnoreAppName = "Chat";
    return MenuBarPanelSnapshot::make(in, std::move(facts));
}

MenuBarPanelSnapshot naming(MenuBarTime now)
{
    MenuBarInputs in;
    in.pendingSpeakerNaming = true;
    in.now = now;
    MenuBarPanelSnapshot::Facts facts;
    MenuBarPanelJob job;
    job.id = QUuid::createUuid();
    job.title = "Design review";
    job.state = JobState::speakerNamingPending;
    job.speakerCount = 3;
    facts.pendingNamingJob = job;
    facts.activeWorkspace = {WorkspaceID::personal(), "Personal", "PE", WorkspaceColor::graphite};
    return MenuBarPanelSnapshot::make(in, std::move(facts));
}

// Call detection on after a recording failed to start.
MenuBarPanelSnapshot recordingFailed(MenuBarTime now)
{
    MenuBarInputs in;
    in.watchLoopActive = true;
    in.watchLoopState = WatchLoopPhase::watching;
    in.recordingFailed = true;
    in.now = now;
    MenuBarPanelSnapshot::Facts facts;
    facts.callDetection = MenuBarPanelCallDetectionState::on;
    facts.activeWorkspace = {WorkspaceID::personal(), "Personal", "PE", WorkspaceColor::graphite};
    facts.recordingFailure = describe(PermissionProblem::microphoneBroken);
    return MenuBarPanelSnapshot::make(in, std::move(facts));
}

class ShownApps : public RunningAppsProvider {
public:
    std::vector<RunningApp> runningApps() override
    {
        return {{4101, "Chat", "org.example.Chat", std::nullopt},
                {4102, "Meeting Room", "org.example.MeetingRoom", "accessories-text-editor"},
                {4103, "A conferencing app with a very long name that stays on one line", "org.example.Long", std::nullopt},
                {4104, "Phone", "org.example.Phone", std::nullopt}};
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

    MenuBarPanelNavigator::Callbacks callbacks;
    callbacks.stopAndIgnore = [](const std::string&) { return true; };
    MenuBarPanelModel model(std::move(callbacks));
    model.setWorkspaces(WorkspaceSwitcherPresentation::compute(
        {{WorkspaceID::personal(), "Personal", WorkspaceColor::graphite}, {WorkspaceID {"client"}, "Client work", WorkspaceColor::teal},
         {WorkspaceID {"lab"}, "Research lab", WorkspaceColor::coral}},
        WorkspaceID::personal(), std::nullopt));

    AppPickerViewModel picker(std::make_unique<ShownApps>());
    model.setAppPicker(&picker, [] { return WorkspaceID::personal(); });

    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tallyhollow.MenuBar\n"
                      "Window { id: win; visible: true; width: 396; height: 470; color: model.palette.isDark ? '#3a3a40' : '#d8d8dc'\n"
                      "  required property MenuBarPanelModel model\n"
                      "  MenuBarPanelView { x: 20; y: 20; model: win.model } }\n",
                      QUrl(QStringLiteral("file:///menubar-screens.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}})));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    (void)QTest::qWaitForWindowExposed(window.get());
    const auto save = [&](const QString& name) {
        QTest::qWait(150);
        window->grabWindow().save(folder + "/" + name + ".png");
    };
    for (const bool dark : {false, true}) {
        const QString scheme = dark ? "dark" : "light";
        model.setAppearance(dark, false);
        const MenuBarTime now = std::chrono::system_clock::now();
        model.setSnapshot(recording(now));
        save("control-recording-" + scheme);
        model.setSnapshot(naming(now));
        save("control-naming-" + scheme);
        model.setSnapshot(recordingFailed(now));
        save("control-recording-failed-" + scheme);
        model.setSnapshot(recording(now));
        model.requestStopAndIgnore();
        save("stop-and-ignore-" + scheme);
        model.returnToControl();
        model.setGateSteps(MenuBarPanelGateStep::responsibility, std::nullopt);
        model.setSnapshot(naming(now));
        model.toggleCallDetection(true);
        save("gate-" + scheme);
        model.returnToControl();
        model.setGateSteps(std::nullopt, std::nullopt);
        model.recordApp();
        QTest::qWait(50);
        picker.select(4102);
        picker.setMeetingTitle("Design review");
        save("app-picker-" + scheme);
        model.returnToControl();
        model.setSnapshot(recording(now));
        save("control-made-in-" + scheme);
        // The workspace picker's menu, open.
        std::function<QQuickItem*(QQuickItem*)> findPicker = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == QStringLiteral("menu-bar-panel-workspace") && item->isVisible()) return item;
            for (QQuickItem* child : item->childItems()) {
                if (QQuickItem* found = findPicker(child)) return found;
            }
            return nullptr;
        };
        if (auto* picker = findPicker(window->contentItem())) {
            QMetaObject::invokeMethod(picker, "clicked");
            save("workspace-menu-" + scheme);
            if (auto* menu = picker->property("menu").value<QObject*>()) {
                QMetaObject::invokeMethod(menu, "close");
            }
        }
    }
    return 0;
}
