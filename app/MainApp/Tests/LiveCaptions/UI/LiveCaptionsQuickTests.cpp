// Qt Quick Tests of the caption card: its rows, their opacity and the fade, on a clock the test moves.
#include "LiveCaptionsBench.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_LiveCaptionsPlugin)

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_bench = std::make_unique<LiveCaptionsBench>();
        engine->rootContext()->setContextProperty(QStringLiteral("bench"), m_bench.get());
    }

private:
    std::unique_ptr<LiveCaptionsBench> m_bench;
};

QUICK_TEST_MAIN_WITH_SETUP(livecaptions, Setup)

#include "LiveCaptionsQuickTests.moc"
