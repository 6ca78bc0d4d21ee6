// New windows under a dark application palette: what a person sees must come from that palette,
// not from the style's light one.
#include "Support/UI/ApplicationPalette.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QColor darkWindow(30, 30, 32);
const QColor lightText(235, 235, 240);

class DarkApplicationPalette : public ::testing::Test {
protected:
    DarkApplicationPalette()
        : m_saved(QGuiApplication::palette())
    {
        QPalette dark;
        dark.setColor(QPalette::Window, darkWindow);
        dark.setColor(QPalette::WindowText, lightText);
        dark.setColor(QPalette::Base, QColor(24, 24, 26));
        dark.setColor(QPalette::Text, lightText);
        QGuiApplication::setPalette(dark);
    }
    ~DarkApplicationPalette() override { QGuiApplication::setPalette(m_saved); }

    std::unique_ptr<QQuickWindow> create(const QByteArray& qml)
    {
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(QStringLiteral("file:///application-palette-test.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
        }
        return window;
    }

    QPalette m_saved;
    QQmlEngine m_engine;
};

TEST_F(DarkApplicationPalette, EveryKindOfNewWindowDrawsInTheApplicationPalette)
{
    const ApplicationPaletteFollower follower;
    struct Case {
        const char* name;
        QByteArray qml;
        const char* windowObject;  // the window whose palette is read, found by name
    };
    const QByteArray label = "Label { objectName: \"label\"; text: \"Decisions\" }";
    const Case cases[] = {
        {"application window", "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { objectName: \"w\"; "
                                "width: 80; height: 40; visible: true; " + label + " }", "w"},
        {"plain window with a control", "import QtQuick\nimport QtQuick.Controls\nWindow { objectName: \"w\"; "
                                        "width: 80; height: 40; visible: true; color: palette.window; " + label + " }",
         "w"},
        {"window opened later from inside another",
         "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { width: 80; height: 40; visible: true\n"
         "  property Window sheet: ApplicationWindow { objectName: \"w\"; width: 80; height: 40; " + label + " }\n"
         "  Component.onCompleted: sheet.visible = true }", "w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QQuickWindow> root = create(c.qml);
        ASSERT_TRUE(root);
        QQuickWindow* window = root->objectName() == QLatin1String(c.windowObject)
                                   ? root.get()
                                   : root->property("sheet").value<QQuickWindow*>();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        auto* text = window->findChild<QObject*>(QStringLiteral("label"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("color").value<QColor>(), lightText);
        // The background a person sees, not only the property.
        const QImage image = window->grabWindow();
        EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2).rgb(), darkWindow.rgb());
        if (window != root.get()) {
            window->close();
        }
    }
}

}  // namespace
