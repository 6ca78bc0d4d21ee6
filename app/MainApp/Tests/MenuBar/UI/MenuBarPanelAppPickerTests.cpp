// The panel's Record App page offscreen, over the desktop's real running applications: two
// fixture desktop entries name two copies of a program that the test starts and kills.
#include "Detection/UI/AppPickerViewModel.h"
#include "MenuBar/UI/MenuBarPanelModel.h"
#include "TemporaryFolder.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A copy of sleep at a path of its own, so no other process on the machine is taken for it.
class PickerFixtureApp {
public:
    PickerFixtureApp(const fs::path& data, const std::string& id, const std::string& name, const std::string& icon)
        : m_executable(data / "opt" / id / id)
    {
        fs::create_directories(m_executable.parent_path());
        fs::copy_file("/usr/bin/sleep", m_executable);
        fs::permissions(m_executable, fs::perms::owner_all);
        std::ofstream(data / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << m_executable.string() << " 60\n"
            << (icon.empty() ? "" : "Icon=" + icon + "\n");
        const std::string program = m_executable.string();
        std::vector<char> path(program.begin(), program.end());
        path.push_back('\0');
        char seconds[] = "60";
        char* argv[] = {path.data(), seconds, nullptr};
        if (posix_spawn(&m_pid, path.data(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
    }
    ~PickerFixtureApp() { quit(); }
    bool running() const
    {
        std::error_code error;
        return m_pid > 0 && fs::read_symlink(fs::path("/proc") / std::to_string(m_pid) / "exe", error) == m_executable;
    }
    void quit()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    fs::path m_executable;
    pid_t m_pid = -1;
};

class PanelAppPicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_data / "applications");
        m_call = std::make_unique<PickerFixtureApp>(m_data.path(), "fixturecall", "Fixture Call", "");
        m_chat = std::make_unique<PickerFixtureApp>(m_data.path(), "fixturechat", "Fixture Chat", "/nonexistent/chat.png");
        QTRY_VERIFY_WITH_TIMEOUT(m_call->running() && m_chat->running(), 5000);
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_data.path().string()));
        qputenv("XDG_DATA_DIRS", QByteArray::fromStdString((m_data / "none").string()));
        m_picker = std::make_unique<AppPickerViewModel>();

        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        MenuBarPanelNavigator::Callbacks c;
        c.manualRecording = [this](const ManualRecordingRequest& r) { requests.push_back(r); };
        c.switchWorkspace = [this](const WorkspaceID& id) { activeWorkspace = id; };
        c.manageWorkspaces = [this] { log << "manage"; };
        c.grantGate = [this](MenuBarPanelGateStep) { log << "grant"; };
        c.dismiss = [this] { log << "close"; };
        model = std::make_unique<MenuBarPanelModel>(std::move(c));
        model->setAppPicker(m_picker.get(), [this] { return activeWorkspace; });
    }
    void TearDown() override
    {
        m_window.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_DIRS");
    }

    void withWorkspaces()
    {
        model->setWorkspaces(WorkspaceSwitcherPresentation::compute(
            {{WorkspaceID::personal(), "Personal", WorkspaceColor::graphite}, {WorkspaceID {"client"}, "Client work", WorkspaceColor::teal}},
            WorkspaceID::personal(), std::nullopt));
    }
    void show()
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tallyhollow.MenuBar\n"
                          "Window { id: win; visible: true; width: 356; height: 600; color: 'white'\n"
                          "  required property MenuBarPanelModel model\n"
                          "  MenuBarPanelView { model: win.model } }\n",
                          QUrl(QStringLiteral("file:///menu-bar-panel-picker-test.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{"model", QVariant::fromValue(model.get())}})));
        ASSERT_NE(m_window, nullptr) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        settle();
    }
    void openPage()
    {
        model->recordApp();
        settle();
        ASSERT_NE(find("menu-bar-panel-app-picker"), nullptr);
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
    QQuickItem* find(const QString& name) const { return findVisible(m_window->contentItem(), name); }
    static QQuickItem* findVisible(QQuickItem* item, const QString& name)
    {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name && child->isVisible()) return child;
            if (QQuickItem* found = findVisible(child, name)) return found;
        }
        return nullptr;
    }
    static int countVisible(QQuickItem* item, const QString& name)
    {
        int n = 0;
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible()) continue;
            n += (child->objectName() == name) + countVisible(child, name);
        }
        return n;
    }
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    void click(const QString& name)
    {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        click(item);
    }
    void key(Qt::Key k)
    {
        QTest::keyClick(m_window.get(), k);
        settle();
    }
    void type(const QString& field, const QString& text)
    {
        click(field);
        for (const QChar c : text) QTest::keyClick(m_window.get(), c.toLatin1());
        settle();
    }
    QQuickItem* row(pid_t pid) const { return find(QStringLiteral("record-app-row-%1").arg(pid)); }
    bool startEnabled() const
    {
        QQuickItem* start = find("record-app-start-button");
        return start && start->isEnabled();
    }
    bool onControlPage() const { return find("menu-bar-panel-control-page") != nullptr; }

    TemporaryFolder m_data;
    std::unique_ptr<PickerFixtureApp> m_call;
    std::unique_ptr<PickerFixtureApp> m_chat;
    std::unique_ptr<AppPickerViewModel> m_picker;
    std::vector<ManualRecordingRequest> requests;
    WorkspaceID activeWorkspace = WorkspaceID::personal();
    QStringList log;
    std::unique_ptr<MenuBarPanelModel> model;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(PanelAppPicker, StartsOnlyWithAChoiceAndHandsOverTheHiddenSelection)
{
    show();
    openPage();
    ASSERT_NE(row(m_call->pid()), nullptr) << "the page loads the running applications when shown";
    ASSERT_NE(row(m_chat->pid()), nullptr);
    EXPECT_FALSE(startEnabled());
    key(Qt::Key_Return);
    EXPECT_TRUE(requests.empty()) << "Return does nothing without a choice";
    ASSERT_NE(find("menu-bar-panel-app-picker"), nullptr);

    click(row(m_call->pid()));
    EXPECT_TRUE(startEnabled());
    EXPECT_EQ(find("record-app-title-field")->property("placeholderText").toString(), "Fixture Call");
    // The search hides the chosen application; it stays chosen.
    type("record-app-search-field", "chat");
    EXPECT_EQ(row(m_call->pid()), nullptr);
    EXPECT_TRUE(startEnabled());

    activeWorkspace = WorkspaceID {"client"};  // asked when Start is pressed
    key(Qt::Key_Return);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (ManualRecordingRequest {m_call->pid(), "Fixture Call", "Fixture Call", "client", false}));
    EXPECT_EQ(log, QStringList {"close"});
    // The picker is clear for the next visit.
    EXPECT_EQ(m_picker->selectedPID(), 0);
    EXPECT_EQ(m_picker->query(), "");
}

TEST_F(PanelAppPicker, EveryWayOutClearsThePicker)
{
    show();
    struct Case { const char* name; std::function<void()> leave; };
    const Case cases[] {
        {"Back", [this] { click("menu-bar-panel-back"); }},
        {"Cancel", [this] { click("record-app-cancel-button"); }},
        {"Escape", [this] { key(Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        openPage();
        click(row(m_chat->pid()));
        type("record-app-title-field", "Standup");
        c.leave();
        EXPECT_TRUE(onControlPage()) << c.name;
        EXPECT_EQ(m_picker->selectedPID(), 0) << c.name;
        EXPECT_EQ(m_picker->meetingTitle(), "") << c.name;
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(PanelAppPicker, ATypedTitleIsUsedTrimmedAndAQuitAppLosesItsChoiceOnRefresh)
{
    show();
    openPage();
    click(row(m_chat->pid()));
    type("record-app-title-field", "  Weekly sync ");
    m_chat->quit();
    ASSERT_TRUE(startEnabled()) << "nothing is re-read until Refresh";
    click("record-app-refresh-button");
    EXPECT_EQ(row(m_chat->pid()), nullptr);
    EXPECT_FALSE(startEnabled());

    click(row(m_call->pid()));
    click("record-app-start-button");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Weekly sync");
    EXPECT_TRUE(requests[0].titleIsUserChosen);
}

TEST_F(PanelAppPicker, AMissingAcknowledgementKeepsTheRequestForTheGate)
{
    model->setGateSteps(std::nullopt, MenuBarPanelGateStep::responsibility);
    show();
    openPage();
    click(row(m_call->pid()));
    click("record-app-start-button");
    EXPECT_TRUE(requests.empty());
    ASSERT_EQ(model->page(), MenuBarPanelModel::Page::Gate);
    model->confirmGate();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].pid, m_call->pid());
}

TEST_F(PanelAppPicker, TheWorkspaceSectionSwitchesWhereTheRecordingGoes)
{
    show();
    openPage();
    EXPECT_EQ(find("record-app-workspace"), nullptr) << "no rows: no section";
    EXPECT_EQ(countVisible(find("menu-bar-panel-app-picker"), "record-app-hairline"), 2);
    click("record-app-cancel-button");

    withWorkspaces();
    openPage();
    EXPECT_EQ(countVisible(find("menu-bar-panel-app-picker"), "record-app-hairline"), 3);
    click("record-app-workspace");
    ASSERT_NE(find("workspace-switcher-row-client"), nullptr) << "the shared Workspace menu";
    click("workspace-switcher-row-client");
    EXPECT_EQ(find("workspace-switcher-row-client"), nullptr) << "a choice closes the menu";
    EXPECT_EQ(activeWorkspace, WorkspaceID {"client"});
    ASSERT_NE(find("menu-bar-panel-app-picker"), nullptr) << "switching keeps the page";

    click(row(m_call->pid()));
    click("record-app-start-button");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].workspaceID, "client");

    openPage();
    click("record-app-workspace");
    click("workspace-switcher-manage");
    EXPECT_TRUE(log.contains("manage"));
}

TEST_F(PanelAppPicker, SelectedRowsWearTheAccentOfTheScheme)
{
    show();
    for (const bool dark : {false, true}) {
        model->setAppearance(dark, false);
        openPage();
        click(row(m_call->pid()));
        QQuickItem* selected = row(m_call->pid());
        QQuickItem* other = row(m_chat->pid());
        ASSERT_TRUE(selected && other);
        const QColor accent = dark ? QColor(238, 237, 103) : QColor(21, 21, 21);
        const QColor onAccent = dark ? QColor(21, 21, 21) : QColor(238, 237, 103);
        EXPECT_EQ(selected->property("background").value<QQuickItem*>()->property("color").value<QColor>(), accent) << dark;
        EXPECT_EQ(findVisible(selected, "record-app-row-name")->property("color").value<QColor>(), onAccent) << dark;
        EXPECT_NE(findVisible(other, "record-app-row-name")->property("color").value<QColor>(), onAccent) << dark;
        // An application without an icon shows the generic symbol; one with an icon does not.
        EXPECT_NE(findVisible(selected, "record-app-row-placeholder-icon"), nullptr);
        EXPECT_EQ(findVisible(other, "record-app-row-placeholder-icon"), nullptr);
        click("record-app-cancel-button");
    }
}

}  // namespace
