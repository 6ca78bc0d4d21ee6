// The Record App picker window's content, driven by keyboard and mouse as a user would, over
// the desktop's real running applications: a fixture desktop entry names a process we start.
#include "Detection/UI/AppPickerViewModel.h"
#include "TemporaryFolder.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)

extern char** environ;

namespace {

class AppPickerView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One application on this desktop: "Fixture Call" is whatever runs /usr/bin/sleep.
        std::filesystem::create_directories(m_data / "applications");
        std::ofstream(m_data / "applications" / "org.example.FixtureCall.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fixture Call\nExec=/usr/bin/sleep\n";
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_data.path().string()));
        qputenv("XDG_DATA_DIRS", QByteArray::fromStdString((m_data / "none").string()));
        char program[] = "/usr/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {program, seconds, nullptr};
        ASSERT_EQ(posix_spawn(&m_sleeper, program, nullptr, nullptr, argv, environ), 0);
        // Until the child runs sleep, not still this test's image.
        const auto exe = std::filesystem::path("/proc") / std::to_string(m_sleeper) / "exe";
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::read_symlink(exe).filename() == "sleep", 5000);
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void TearDown() override
    {
        m_window.reset();
        if (m_sleeper > 0) {
            ::kill(m_sleeper, SIGKILL);
            ::waitpid(m_sleeper, nullptr, 0);
        }
    }

    QObject* show()
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Detection\n"
                          "ApplicationWindow { width: 420; height: 480; visible: true\n"
                          "  property alias picker: picker\n"
                          "  AppPickerView { id: picker; anchors.fill: parent;"
                          "    workspaceIDProvider: function() { return \"work\" } } }",
                          QUrl(QStringLiteral("qrc:/test/Window.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!m_window) return nullptr;
        m_window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        return m_window->property("picker").value<QObject*>();
    }

    TemporaryFolder m_data;
    pid_t m_sleeper = -1;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(AppPickerView, ReturnStartsOnlyWithAChoiceAndEscapeCancels)
{
    QObject* view = show();
    ASSERT_TRUE(view);
    QSignalSpy starts(view, SIGNAL(startRecording(int, QString, QString, QString, bool)));
    QSignalSpy cancels(view, SIGNAL(cancelled()));
    auto* start = view->findChild<QQuickItem*>(QStringLiteral("record-app-start-button"));
    ASSERT_TRUE(start);

    QTest::keyClick(m_window.get(), Qt::Key_Return);
    EXPECT_EQ(starts.count(), 0) << "nothing chosen yet";
    EXPECT_FALSE(start->property("enabled").toBool());

    auto* list = view->findChild<QQuickItem*>(QStringLiteral("record-app-list"));
    ASSERT_TRUE(list);
    auto* picker = view->findChild<AppPickerViewModel*>();
    ASSERT_TRUE(picker);
    const QVariantList apps = picker->visibleApps();
    // One row per application, for its oldest process: another sleep on the machine may be it.
    const auto fixture = std::ranges::find_if(apps, [](const QVariant& app) {
        return app.toMap().value(QStringLiteral("name")).toString() == QStringLiteral("Fixture Call");
    });
    ASSERT_NE(fixture, apps.end()) << "the running fixture application is offered";
    const int fixturePID = fixture->toMap().value(QStringLiteral("pid")).toInt();
    EXPECT_LE(fixturePID, m_sleeper);
    // Chosen by a click on its row, as a user does.
    QQuickItem* row = nullptr;
    for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
        if (child->property("text").toString() == QStringLiteral("Fixture Call")) row = child;
    }
    ASSERT_TRUE(row);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    EXPECT_TRUE(start->property("enabled").toBool());

    if (const QByteArray shots = qgetenv("TALLYHOLLOW_SCREENSHOT_DIR"); !shots.isEmpty()) {
        m_window->grabWindow().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("record-app-picker.png")));
    }

    QTest::keyClick(m_window.get(), Qt::Key_Return);
    ASSERT_EQ(starts.count(), 1);
    const auto args = starts.takeFirst();
    EXPECT_EQ(args.at(0).toInt(), fixturePID);
    EXPECT_EQ(args.at(1).toString(), QStringLiteral("Fixture Call"));
    EXPECT_EQ(args.at(2).toString(), QStringLiteral("Fixture Call")) << "no title typed: the application's name";
    EXPECT_EQ(args.at(3).toString(), QStringLiteral("work"));
    EXPECT_FALSE(args.at(4).toBool());
    EXPECT_FALSE(start->property("enabled").toBool()) << "a start empties the picker";

    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_EQ(starts.count(), 0);
}

}  // namespace
