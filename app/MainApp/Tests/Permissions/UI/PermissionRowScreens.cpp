// The permission row's four looks (granted, pending, warning, denied), with and without a sound
// panel on this desktop, for review: permission_row_screens <folder>. Run under xvfb-run.
#include "Permissions/UI/SoundPanel.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: permission_row_screens <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const bool panel : {true, false}) {
        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setColor(Qt::white);
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setSource(QUrl(QStringLiteral("qrc:/permission-rows.qml")));
        if (!view.rootObject()) {
            for (const auto& error : view.errors()) std::cerr << error.toString().toStdString() << "\n";
            return 1;
        }
        view.rootObject()->setProperty("soundPanel", panel);
        view.resize(520, 300);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return 1;
        QTest::qWait(200);
        const QString file = folder + (panel ? QStringLiteral("/permission-rows.png") : QStringLiteral("/permission-rows-no-panel.png"));
        if (!view.grabWindow().save(file)) return 1;
        std::cout << file.toStdString() << "\n";
    }
    return 0;
}
