// Esc and Ctrl+W on a secondary window, and where it opens, on a real Qt Quick window.
#include "Support/UI/SecondaryWindow.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

const QByteArray windowWithSheet = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 300; height: 200
    property alias sheet: sheet
    TextField { objectName: "field"; focus: true }
    Popup { id: sheet; modal: true; width: 100; height: 80; closePolicy: Popup.CloseOnEscape }
    Popup { objectName: "keepsEscape"; modal: true; width: 100; height: 80; closePolicy: Popup.NoAutoClose }
}
)";

class SecondaryWindowKeys : public ::testing::Test {
protected:
    std::unique_ptr<QQuickWindow> open(EscapeCloses escape)
    {
        QQmlComponent component(&m_engine);
        component.setData(windowWithSheet, QUrl(QStringLiteral("file:///secondary-window-test.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return window;
        }
        installCloseKeys(*window, escape, CtrlWCloses::yes);
        window->show();
        window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    QQmlEngine m_engine;
};

}  // namespace

TEST_F(SecondaryWindowKeys, EscapeAndCtrlWCloseTheWindowOnlyWhenNothingInsideTookTheKey)
{
    struct Case {
        const char* name;
        EscapeCloses escape;
        const char* openPopup;  // "" for none
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool windowCloses;
        bool popupStaysOpen;
    };
    const Case cases[] = {
        {"Esc in a text field", EscapeCloses::sheetThenWindow, "", Qt::Key_Escape, Qt::NoModifier, true, false},
        {"Esc where the window keeps Esc for itself", EscapeCloses::sheet, "", Qt::Key_Escape, Qt::NoModifier, false,
         false},
        {"Esc with a sheet open closes the sheet first", EscapeCloses::sheetThenWindow, "sheet", Qt::Key_Escape,
         Qt::NoModifier, false, false},
        {"Esc closes the sheet of a window it does not close", EscapeCloses::sheet, "sheet", Qt::Key_Escape,
         Qt::NoModifier, false, false},
        {"Esc with a sheet that keeps Esc", EscapeCloses::sheetThenWindow, "keepsEscape", Qt::Key_Escape, Qt::NoModifier,
         false, true},
        {"Ctrl+W from a text field", EscapeCloses::sheet, "", Qt::Key_W, Qt::ControlModifier, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = open(c.escape);
        ASSERT_TRUE(window);
        QObject* popup = nullptr;
        if (std::string_view(c.openPopup) == "sheet") {
            popup = window->property("sheet").value<QObject*>();
        } else if (std::string_view(c.openPopup) == "keepsEscape") {
            popup = window->findChild<QObject*>(QStringLiteral("keepsEscape"));
        }
        if (popup) {
            QMetaObject::invokeMethod(popup, "open");
            ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
        }
        QTest::keyClick(window.get(), c.key, c.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(!window->isVisible(), c.windowCloses);
        if (popup) {
            EXPECT_EQ(popup->property("visible").toBool(), c.popupStaysOpen);
        }
    }
}

TEST(WindowPlacer, AWindowLargerThanTheScreenIsShrunkOntoIt)
{
    QQuickWindow window;
    const QRect area = window.screen()->availableGeometry();
    window.setMinimumSize(QSize(area.width() + 100, area.height() + 50));  // a size fixed by its content
    window.resize(area.width() + 100, area.height() + 50);
    WindowPlacer::attach(window, nullptr);
    EXPECT_TRUE(area.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y();
    EXPECT_LE(window.minimumWidth(), area.width());
    EXPECT_LE(window.minimumHeight(), area.height());
}

TEST(WindowPlacer, AWindowWithMemoryReopensWhereItWasLeftAndOnTheScreen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const WindowFrameMemory memory(std::filesystem::path(folder.filePath(QStringLiteral("frame.json")).toStdString()));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    // Nothing kept yet: centred on the screen.
    const QRect left(area.x() + 10, area.y() + 20, area.width() / 2, area.height() / 2);
    {
        QQuickWindow window;
        window.resize(200, 100);
        WindowPlacer::attach(window, nullptr, memory);
        EXPECT_LE((window.geometry().center() - area.center()).manhattanLength(), 2);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(left);  // where the person leaves it
        window.close();
    }
    ASSERT_EQ(memory.load(), left);
    {
        QQuickWindow window;
        window.resize(200, 100);
        WindowPlacer::attach(window, nullptr, memory);
        EXPECT_EQ(window.geometry(), left);
    }

    // Left on a screen that is no longer there, larger than this one: brought back and shrunk.
    memory.save(QRect(area.right() + 500, area.y() - 200, area.width() + 300, area.height() + 100));
    QQuickWindow window;
    window.resize(200, 100);
    WindowPlacer::attach(window, nullptr, memory);
    EXPECT_EQ(window.geometry(), area);

    // A file that holds no rectangle is no place.
    for (const char* text : {"", "[]", "{\"x\": 1, \"y\": 2, \"width\": 0, \"height\": 5}", "{\"x\": \"1\"}"}) {
        SCOPED_TRACE(text);
        std::ofstream(folder.filePath(QStringLiteral("frame.json")).toStdString(), std::ios::trunc) << text;
        EXPECT_EQ(memory.load(), std::nullopt);
    }
}

TEST(SheetBounds, ASheetTallerThanItsWindowStaysBelowTheMenuBarAndInsideTheWindow)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 400; height: 300
    property alias sheet: sheet
    property alias bar: bar
    menuBar: MenuBar { id: bar; Menu { title: "File" } }
    header: ToolBar { Label { text: "toolbar" } }
    Popup {
        id: sheet; modal: true; anchors.centerIn: Overlay.overlay
        contentItem: Item { implicitWidth: 500; implicitHeight: 500 }
    }
}
)",
                      QUrl(QStringLiteral("file:///sheet-bounds-test.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    keepSheetsInContent(*window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* sheet = window->property("sheet").value<QObject*>();
    QMetaObject::invokeMethod(sheet, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("topMargin").toReal() >= 0; }));
    auto* header = window->property("header").value<QQuickItem*>();
    ASSERT_NE(header, nullptr);
    const qreal contentTop = header->mapToScene(QPointF(0, header->height())).y();
    auto* sheetItem = sheet->property("contentItem").value<QQuickItem*>()->parentItem();
    const QRectF shown = sheetItem->mapRectToScene(QRectF(0, 0, sheetItem->width(), sheetItem->height()));
    EXPECT_GE(shown.top(), contentTop - 0.5);
    EXPECT_LE(shown.bottom(), window->height() + 0.5);
    EXPECT_GE(shown.left(), -0.5);
    EXPECT_LE(shown.right(), window->width() + 0.5);
}
