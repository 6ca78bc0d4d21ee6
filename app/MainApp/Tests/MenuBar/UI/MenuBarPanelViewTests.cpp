// The menu-bar panel's pages offscreen, driven through their controls.
#include "MenuBar/UI/MenuBarPanelModel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MenuBarPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)

using namespace std::chrono_literals;

namespace {

// The seconds of an "m:ss elapsed …" line; -1 for any other line.
int elapsedSeconds(const QString& line)
{
    static const QRegularExpression elapsed(QStringLiteral("^(\\d+):(\\d\\d) elapsed"));
    const auto match = elapsed.match(line);
    return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
}

class PanelViews : public ::testing::Test {
protected:
    PanelViews()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        MenuBarPanelNavigator::Callbacks c;
        c.toggleCallDetection = [this](bool on) { log << (on ? "toggle(on)" : "toggle(off)"); };
        c.grantGate = [this](MenuBarPanelGateStep s) { log << QString("grant(%1)").arg(QString::fromUtf8(toString(s).data())); };
        c.stopAndIgnore = [this](const std::string& app) { log << QString("stopAndIgnore(%1)").arg(QString::fromStdString(app)); return true; };
        c.switchWorkspace = [this](const WorkspaceID& id) { log << QString("switch(%1)").arg(QString::fromStdString(id.rawValue)); };
        c.stopRecording = [this] { log << "stopRecording"; };
        c.dismiss = [this] { log << "close"; };
        model = std::make_unique<MenuBarPanelModel>(std::move(c));
        WorkspaceRecord personal {WorkspaceID::personal(), "Personal", WorkspaceColor::graphite};
        WorkspaceRecord client {WorkspaceID {"client"}, "Client work", WorkspaceColor::teal};
        WorkspaceRecord lab {WorkspaceID {"lab"}, "Lab", WorkspaceColor::coral};
        model->setWorkspaces(WorkspaceSwitcherPresentation::compute({personal, client, lab}, WorkspaceID::personal(), std::nullopt));
    }

    void show()
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tallyhollow.MenuBar\n"
                          "Window { id: win; visible: true; width: 356; height: 600; color: 'white'\n"
                          "  required property MenuBarPanelModel model\n"
                          "  MenuBarPanelView { model: win.model } }\n",
                          QUrl(QStringLiteral("file:///menu-bar-panel-test.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{"model", QVariant::fromValue(model.get())}})));
        ASSERT_NE(m_window, nullptr) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QSignalSpy swapped(m_window.get(), &QQuickWindow::frameSwapped);
            m_window->contentItem()->polish();
            m_window->requestUpdate();
            swapped.wait(2000);
        }
        QTest::qWait(20);
    }
    QQuickItem* find(const QString& name) const { return findItem(m_window->contentItem(), name); }
    static QQuickItem* findItem(QQuickItem* item, const QString& name)
    {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name && child->isVisible()) {
                return child;
            }
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    void click(const QString& name)
    {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    QString text(const QString& name) const
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    bool enabled(const QString& name) const
    {
        QQuickItem* item = find(name);
        return item && item->isEnabled();
    }

    static MenuBarPanelSnapshot recordingSnapshot(MenuBarTime now, std::optional<std::string> ignorable)
    {
        MenuBarInputs in;
        in.watchLoopActive = true;
        in.watchLoopState = WatchLoopPhase::recording;
        in.now = now;
        MenuBarPanelSnapshot::Facts facts;
        facts.callDetection = MenuBarPanelCallDetectionState::on;
        facts.recording = MenuBarPanelRecording {"Weekly sync", "Chat", now - 5s, std::nullopt};
        facts.stopAndIgnoreAppName = std::move(ignorable);
        return MenuBarPanelSnapshot::make(in, std::move(facts));
    }

    QStringList log;
    std::unique_ptr<MenuBarPanelModel> model;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(PanelViews, StopAndIgnoreConfirmationAndTheIgnoredStatus)
{
    const auto now = std::chrono::system_clock::now();
    model->setSnapshot(recordingSnapshot(now, "Chat"));
    show();
    EXPECT_EQ(find("menu-bar-panel-record-app"), nullptr);
    EXPECT_EQ(text("menu-bar-panel-stop-and-ignore"), "Stop & Ignore Chat");
    EXPECT_TRUE(enabled("menu-bar-panel-stop-recording"));

    click("menu-bar-panel-stop-and-ignore");
    EXPECT_EQ(text("menu-bar-panel-stop-and-ignore-title"), "Stop & Ignore Chat?");
    EXPECT_EQ(text("menu-bar-panel-stop-and-ignore-message"),
              "Call Detection won't start recording Chat again. You can still record it with Record App\u2026, and undo this in "
              "Settings \u2192 Call Detection.");
    click("menu-bar-panel-stop-and-ignore-cancel");
    ASSERT_NE(find("menu-bar-panel-control-page"), nullptr);
    EXPECT_TRUE(log.isEmpty());

    click("menu-bar-panel-stop-and-ignore");
    click("menu-bar-panel-stop-and-ignore-confirm");
    EXPECT_EQ(log, QStringList {"stopAndIgnore(Chat)"});
    // The recording is gone: the card now says what happened.
    MenuBarInputs idle;
    idle.now = std::chrono::system_clock::now();
    model->setSnapshot(MenuBarPanelSnapshot::make(idle, {}));
    settle();
    EXPECT_EQ(text("menu-bar-panel-status-title"), "Chat ignored");
    EXPECT_TRUE(enabled("menu-bar-panel-record-app"));
    EXPECT_FALSE(enabled("menu-bar-panel-stop-recording"));
}

TEST_F(PanelViews, GatePageNeedsItsTickBeforeConfirming)
{
    MenuBarInputs idle;
    idle.now = std::chrono::system_clock::now();
    model->setSnapshot(MenuBarPanelSnapshot::make(idle, {}));
    model->setGateSteps(MenuBarPanelGateStep::callDetection, std::nullopt);
    show();
    click("menu-bar-panel-call-detection");
    EXPECT_TRUE(log.isEmpty());
    ASSERT_NE(find("menu-bar-panel-gate-page"), nullptr);
    EXPECT_FALSE(enabled("callDetectionAckConfirmButton"));
    click("callDetectionAckConfirmButton");
    EXPECT_TRUE(log.isEmpty());
    click("callDetectionAckToggle");
    EXPECT_TRUE(enabled("callDetectionAckConfirmButton"));
    click("callDetectionAckConfirmButton");
    EXPECT_EQ(log, (QStringList {"grant(callDetection)", "toggle(on)", "close"}));
}

TEST_F(PanelViews, CardCountsUpAndLeavesDoneOnItsOwn)
{
    const auto now = std::chrono::system_clock::now();
    model->setSnapshot(recordingSnapshot(now, std::nullopt));
    show();
    const QString first = text("menu-bar-panel-status-explanation");
    const auto drawnAfter = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - now);
    // Five seconds in when the snapshot was taken; a busy machine may draw it a tick or more later.
    const int shown = elapsedSeconds(first);
    EXPECT_GE(shown, 5) << first.toStdString();
    EXPECT_LE(shown, 5 + int(drawnAfter.count())) << first.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return elapsedSeconds(text("menu-bar-panel-status-explanation")) > shown; }, 30000));
    EXPECT_NE(find("menu-bar-panel-recording-dot"), nullptr);

    MenuBarInputs done;
    done.now = std::chrono::system_clock::now();
    // Just completed: the whole 1.5 s of "Summary ready" is left, room for a busy machine to draw it.
    done.lastCompletedAt = done.now;
    model->setSnapshot(MenuBarPanelSnapshot::make(done, {}));
    settle();
    EXPECT_EQ(text("menu-bar-panel-status-title"), "Summary ready");
    EXPECT_TRUE(QTest::qWaitFor([&] { return text("menu-bar-panel-status-title") == "Off"; }, 30000));
    EXPECT_EQ(find("menu-bar-panel-recording-dot"), nullptr);
}

// The picker opens the Workspace menu the main menu and the sidebar show: a check on the active
// row, its Ctrl+Alt+digit beside each row, "Manage Workspaces" last.
TEST_F(PanelViews, WorkspacePickerOpensTheSharedWorkspaceMenu)
{
    MenuBarInputs idle;
    idle.now = std::chrono::system_clock::now();
    model->setSnapshot(MenuBarPanelSnapshot::make(idle, {}));
    show();
    EXPECT_EQ(find("workspace-switcher-row-personal"), nullptr);
    click("menu-bar-panel-workspace");
    QQuickItem* personal = find("workspace-switcher-row-personal");
    ASSERT_NE(personal, nullptr);
    EXPECT_TRUE(personal->property("checked").toBool());
    EXPECT_FALSE(find("workspace-switcher-row-lab")->property("checked").toBool());
    EXPECT_EQ(find("workspace-switcher-row-lab")->property("shortcutText").toString(), "Ctrl+Alt+3");
    EXPECT_NE(find("workspace-switcher-manage"), nullptr);
    EXPECT_EQ(find("workspace-switcher-new"), nullptr);
    click("workspace-switcher-row-personal");  // the active row: nothing happens
    EXPECT_TRUE(log.isEmpty());

    if (!find("workspace-switcher-row-client")) {
        click("menu-bar-panel-workspace");
    }
    click("workspace-switcher-row-client");
    EXPECT_EQ(log, QStringList {"switch(client)"});
    EXPECT_EQ(find("workspace-switcher-row-client"), nullptr) << "a choice closes the menu";

    click("menu-bar-panel-workspace");
    ASSERT_NE(find("workspace-switcher-row-client"), nullptr);
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(find("workspace-switcher-row-client"), nullptr);
    EXPECT_EQ(log.size(), 1);

    QTest::keyClick(m_window.get(), Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(log, (QStringList {"switch(client)", "switch(lab)"})) << "the digit keys work with the menu closed";
}

TEST_F(PanelViews, LockedMeetingsDisableThePickerAndSearch)
{
    MenuBarInputs locked;
    locked.now = std::chrono::system_clock::now();
    locked.vaultLocked = true;
    MenuBarPanelSnapshot::Facts facts;
    facts.vaultFailure = MeetingsVaultFailure::keyMissingButVaultExists;
    facts.callDetection = MenuBarPanelCallDetectionState::unavailable;
    model->setSnapshot(MenuBarPanelSnapshot::make(locked, std::move(facts)));
    show();
    EXPECT_FALSE(enabled("menu-bar-panel-workspace"));
    EXPECT_FALSE(enabled("menu-bar-panel-search"));
    EXPECT_TRUE(enabled("menu-bar-panel-settings"));
    EXPECT_FALSE(enabled("menu-bar-panel-call-detection"));
    EXPECT_FALSE(enabled("menu-bar-panel-record-app"));
    EXPECT_EQ(text("menu-bar-panel-status-action"), "Unlock Meetings\u2026");
}

TEST_F(PanelViews, PaletteFollowsTheAppearance)
{
    MenuBarInputs idle;
    idle.now = std::chrono::system_clock::now();
    model->setSnapshot(MenuBarPanelSnapshot::make(idle, {}));
    show();
    QQuickItem* card = find("menu-bar-panel-status-card");
    ASSERT_NE(card, nullptr);
    EXPECT_NEAR(card->property("color").value<QColor>().alphaF(), 0.038, 0.005);  // light neutral fill
    model->setAppearance(true, true);
    settle();
    const QColor dark = card->property("color").value<QColor>();
    EXPECT_EQ(dark.red(), 255);
    EXPECT_NEAR(dark.alphaF(), 0.085, 0.005);  // dark, increased contrast
}

}  // namespace
