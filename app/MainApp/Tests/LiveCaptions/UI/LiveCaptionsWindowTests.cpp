// The captions panel's window controller offscreen: one panel however often it is shown, placed
// at the saved origin while a screen shows it, click-through until moved, each move saved.
#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptions/UI/LiveCaptionsWindowController.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_LiveCaptionsPlugin)

TEST(LiveCaptionsWindowController, OnePanelAtTheSavedOriginClickThroughUntilMovedAndEachMoveSaved)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    LiveCaptionsState state("Me", "Remote");
    std::optional<std::map<std::string, std::string>> stored = std::map<std::string, std::string>{{"x", "40"}, {"y", "50"}};
    int writes = 0;
    LiveCaptionsWindowController controller(engine, state,
                                            {.read = [&] { return stored; },
                                             .write = [&](std::map<std::string, std::string> origin) {
                                                 ++writes;
                                                 stored = std::move(origin);
                                             }});
    EXPECT_EQ(controller.window(), nullptr);  // nothing until the first show
    controller.show();
    controller.hide();
    controller.show();
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_EQ(controller.panelsBuilt(), 1);
    QQuickWindow* panel = controller.window();
    EXPECT_EQ(panel->objectName(), QStringLiteral("live-captions"));
    EXPECT_EQ(panel->geometry(), QRect(40, 50, 720, 200));
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->flags().testFlag(Qt::Tool));
    EXPECT_EQ(panel->color(), QColor(Qt::transparent));
    EXPECT_EQ(panel->requestedFormat().alphaBufferSize(), 8);  // or the compositor shows an opaque slab

    controller.beginMove();
    EXPECT_TRUE(controller.isMoving());
    EXPECT_FALSE(panel->flags().testFlag(Qt::WindowTransparentForInput));
    panel->setPosition(120, 300);
    QMetaObject::invokeMethod(panel, "endMove");
    EXPECT_FALSE(controller.isMoving());
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"x", "120"}, {"y", "300"}}));

    // A saved point no screen shows any more: bottom centre of the primary screen.
    stored = std::map<std::string, std::string>{{"x", "-5000"}, {"y", "-5000"}};
    controller.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->position(), QPoint(area.x() + area.width() / 2 - 360, area.y() + area.height() - 260));
    EXPECT_EQ(controller.panelsBuilt(), 1);
}

// Under a compositor the keyboard stays on the window the move was asked from: Escape there ends
// the move too, and once it has ended Escape is that window's again.
TEST(LiveCaptionsWindowController, EscapeInAnotherWindowOfTheApplicationEndsAMove)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    LiveCaptionsState state("Me", "Remote");
    int writes = 0;
    LiveCaptionsWindowController controller(engine, state, {.read = {}, .write = [&](auto) { ++writes; }});
    QWindow mainWindow;
    mainWindow.show();
    controller.beginMove();
    ASSERT_TRUE(controller.isMoving());
    QTest::keyClick(&mainWindow, Qt::Key_A);
    EXPECT_TRUE(controller.isMoving());
    QTest::keyClick(&mainWindow, Qt::Key_Escape);
    EXPECT_FALSE(controller.isMoving());
    EXPECT_EQ(writes, 1);

    struct EscapeCounter : QObject {
        int escapes = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++escapes;
            return false;
        }
    } counter;
    mainWindow.installEventFilter(&counter);
    QTest::keyClick(&mainWindow, Qt::Key_Escape);
    EXPECT_EQ(counter.escapes, 1);
    EXPECT_EQ(writes, 1);
}
