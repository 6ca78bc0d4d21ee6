#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)

namespace {

QQuickItem* child(QQuickItem* root, const char* name)
{
    return root->findChild<QQuickItem*>(QString::fromUtf8(name));
}

bool buttonShown(QQuickItem* row)
{
    auto* button = row->findChild<QQuickItem*>(QStringLiteral("openSystemSettings"));
    return button && button->isVisible();
}

TEST(PermissionRowView, SymbolAndButtonFollowTheState)
{
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setSource(QUrl(QStringLiteral("qrc:/permission-rows.qml")));
    ASSERT_TRUE(view.rootObject());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* root = qobject_cast<QQuickItem*>(view.rootObject());
    struct Case {
        const char* row;
        const char* symbol;
        bool button;
    };
    const Case cases[] = {
        {"granted", "checkmark.circle.fill", false},
        {"pending", "questionmark.circle.fill", false},
        {"warning", "exclamationmark.triangle.fill", true},
        {"denied", "xmark.circle.fill", true},
        {"deniedNoLink", "xmark.circle.fill", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        QQuickItem* row = child(root, c.row);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->property("symbol").toString(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(buttonShown(row), c.button);
    }
    // The row with empty help shows neither badge nor question-mark button.
    auto* help = child(root, "deniedNoLink")->findChild<QQuickItem*>(QStringLiteral("permission-row-help"));
    ASSERT_TRUE(help);
    EXPECT_FALSE(help->isVisible());

    auto* button = child(root, "denied")->findChild<QQuickItem*>(QStringLiteral("openSystemSettings"));
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Open Sound Settings"));
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_EQ(root->property("opened").toList().size(), 1);

    // Without a sound panel on this desktop no row offers the button.
    root->setProperty("soundPanel", false);
    EXPECT_FALSE(buttonShown(child(root, "warning")));
    EXPECT_FALSE(buttonShown(child(root, "denied")));
}

}  // namespace
