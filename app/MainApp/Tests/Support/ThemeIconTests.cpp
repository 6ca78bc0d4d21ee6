// Icons drawn offscreen from our own drawings, as on a desktop whose theme lacks them.
#include "Support/UI/ThemeIcon.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)

namespace {

// Every drawing this module bundles.
QStringList bundledNames()
{
    QStringList names;
    QDirIterator it(QStringLiteral(":/qt/qml/Tallyhollow/Support/icons"), {QStringLiteral("*.svg")});
    while (it.hasNext()) {
        names << QFileInfo(it.next()).completeBaseName();
    }
    return names;
}

class ThemeIconDrawing : public ::testing::Test {
protected:
    ThemeIconDrawing()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // A theme that has nothing, so every icon comes from our drawings.
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("tallyhollow-test-empty"));
    }

    // The icon drawn 32 points wide in `tint` on white; how many pixels took the tint.
    int tintedPixels(const QString& name, ThemeIcon** icon)
    {
        QQmlComponent component(&m_engine);
        component.setData(QByteArray("import QtQuick\nimport Tallyhollow.Support\n"
                                     "Window { width: 48; height: 48; visible: true; color: \"white\"\n"
                                     "  ThemeIcon { objectName: \"icon\"; anchors.centerIn: parent; width: 32; height: 32;"
                                     " color: \"#ff0000\"; name: \"")
                              + name.toUtf8() + "\" }\n}\n",
                          QUrl(QStringLiteral("file:///theme-icon-test.qml")));
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!m_window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return -1;
        }
        *icon = m_window->findChild<ThemeIcon*>(QStringLiteral("icon"));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        const QImage image = m_window->grabWindow();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60 ? 1 : 0;
            }
        }
        return count;
    }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(ThemeIconDrawing, EveryBundledDrawingStandsInForTheThemeAndTakesTheTint)
{
    const QStringList names = bundledNames();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ThemeIcon* icon = nullptr;
        // An empty box is what a missing drawing (or a missing SVG plugin) looks like.
        EXPECT_GT(tintedPixels(name, &icon), 20);
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->isNull());
        EXPECT_FALSE(icon->fromTheme());
    }
}

TEST_F(ThemeIconDrawing, AnIconNeitherTheThemeNorWeHaveDrawsNothing)
{
    ThemeIcon* icon = nullptr;
    EXPECT_EQ(tintedPixels(QStringLiteral("tallyhollow-no-such-icon"), &icon), 0);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isNull());
}

}  // namespace
