#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace namingviews {

// One QML scene of the naming views in a window, and the items of that scene by object name.
struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QObject> window;

    QQuickWindow* show(const QByteArray& body, const QVariantMap& properties, int width = 720, int height = 760)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Naming\nimport Tallyhollow.UI\n"
                          "ApplicationWindow { id: win; width: " + QByteArray::number(width) + "; height: "
                              + QByteArray::number(height) + "; visible: true\n" + body + "\n}\n",
                          QUrl(QStringLiteral("file:///naming-views-test.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        window.reset(component.createWithInitialProperties(properties));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return quick;
    }

    // Delegates and popups are items of the scene but not always children of its objects.
    static QQuickItem* findIn(QQuickItem* root, const QString& name)
    {
        if (!root) {
            return nullptr;
        }
        if (root->objectName() == name) {
            return root;
        }
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = findIn(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    QQuickItem* find(const QString& name) const
    {
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        return quick ? findIn(quick->contentItem()->parentItem() ? quick->contentItem()->parentItem() : quick->contentItem(), name)
                     : nullptr;
    }
    static bool shown(const QQuickItem* item)
    {
        for (const QQuickItem* i = item; i; i = i->parentItem()) {
            if (!i->isVisible()) {
                return false;
            }
        }
        return item != nullptr;
    }
    bool isShown(const QString& name) const { return shown(find(name)); }
    QString text(const QString& name) const
    {
        const QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // Clicks a shown, enabled button.
    bool click(const QString& name) const
    {
        QQuickItem* item = find(name);
        if (!shown(item) || !item->isEnabled()) {
            ADD_FAILURE() << "not clickable: " << name.toStdString();
            return false;
        }
        // The button's own signal: a row scrolled out of view is still clickable for the test.
        const bool sent = QMetaObject::invokeMethod(item, "clicked");
        QCoreApplication::processEvents();
        return sent;
    }
    // A real click at the item's centre, for controls on screen (a sheet's check boxes).
    void mouseClick(const QString& name) const
    {
        QQuickItem* item = find(name);
        ASSERT_TRUE(shown(item)) << name.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
    // Types into a field the way assistive technologies set it: the whole text at once.
    void type(const QString& name, const QString& text) const
    {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        item->setProperty("text", text);
        QCoreApplication::processEvents();
    }
    void settle(int ms = 50) const { QTest::qWait(ms); }
};

}  // namespace namingviews
