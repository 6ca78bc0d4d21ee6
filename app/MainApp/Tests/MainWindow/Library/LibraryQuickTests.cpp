// Qt Quick Tests of the Dictionary and Templates sections, offscreen, over the real stores on an
// encrypted meetings database in a temporary folder (one per test file).
#include "MainWindow/Library/UI/LibraryContext.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Protocol/Generation/ProtocolPrompt.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include "TemporaryFolder.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_LibraryPlugin)

// What a test file reaches: the library context, and posting a request to show a term.
class LibraryTestBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* context READ context CONSTANT)

public:
    LibraryTestBench()
    {
        const MeetingsDatabase::DatabaseKey key {7, 2, 9};
        m_database = MeetingsDatabase::open(m_folder / "meetings.sqlite", &key).value();
        m_context = std::make_unique<LibraryContext>(LibraryContext::Services {
            m_database, [] { return WorkspaceID::personal(); }, &m_bus, std::string(ProtocolPrompt::templateText())});
    }
    QObject* context() const { return m_context.get(); }
    Q_INVOKABLE void showTerm(const QString& id, const QString& query)
    {
        NotificationUserInfo info {{QStringLiteral("terminologyEntryID"), id}};
        if (!query.isNull()) info.insert(QStringLiteral("searchQuery"), query);
        m_bus.post(AppNotificationName::showDictionaryTermInMain, info);
    }
    Q_INVOKABLE void meetingsChanged() { m_bus.post(AppNotificationName::meetingsDidChange); }

private:
    TemporaryFolder m_folder;
    NotificationBus m_bus;
    std::shared_ptr<MeetingsDatabase> m_database;
    std::unique_ptr<LibraryContext> m_context;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_benches.push_back(std::make_unique<LibraryTestBench>());
        engine->rootContext()->setContextProperty(QStringLiteral("bench"), m_benches.back().get());
    }

private:
    std::vector<std::unique_ptr<LibraryTestBench>> m_benches;
};

QUICK_TEST_MAIN_WITH_SETUP(library, Setup)

#include "LibraryQuickTests.moc"
