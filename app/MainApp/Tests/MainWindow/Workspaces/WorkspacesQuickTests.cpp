// Qt Quick Tests of the Manage Workspaces window and its removal sheet, offscreen, over an
// encrypted meetings database, the shared workspace store and the real removal service. Each
// test starts from a fresh folder: Personal, and "Client work" with two meetings and a term.
#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Ops/OpsDatabase.h"
#include "Support/Platform/NotificationBus.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"

#include "TemporaryFolder.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <atomic>
#include <fstream>
#include <thread>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_WorkspacesPlugin)

namespace fs = std::filesystem;

namespace {

struct HeldToastScheduler final : ToastScheduling {
    std::shared_ptr<ToastScheduledWork> schedule(double, std::function<void()>) override { return nullptr; }
};
struct QuietAnnouncer final : ToastAnnouncing {
    void announce(const QString&) override {}
};

jsonenc::Timestamp at(int seconds)
{
    return jsonenc::Timestamp {std::chrono::seconds(seconds)};
}

}  // namespace

// What a test file reaches: the window's model, what the database holds, and a switch that
// holds the file removal so a test can look at the sheet while it runs.
class WorkspacesTestBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)
    Q_PROPERTY(bool holdRemoval READ holdRemoval WRITE setHoldRemoval)
    Q_PROPERTY(QString activeWorkspace READ activeWorkspace)

public:
    ~WorkspacesTestBench() override { m_hold = false; }
    QObject* model() const { return m_model.get(); }
    bool holdRemoval() const { return m_hold; }
    void setHoldRemoval(bool hold) { m_hold = hold; }
    QString activeWorkspace() const { return QString::fromStdString(m_active.rawValue); }

    Q_INVOKABLE void reset()
    {
        m_hold = false;
        m_model.reset();
        m_removal.reset();
        m_store.reset();
        m_ops.reset();
        m_database.reset();
        m_folder = std::make_unique<TemporaryFolder>();
        const MeetingsDatabase::DatabaseKey key {4, 6, 8};
        m_database = MeetingsDatabase::open(*m_folder / "meetings.sqlite", &key).value();
        m_ops = OpsDatabase::open(*m_folder / "ops.sqlite").value();
        (void)Workspaces::createWorkspace(*m_database, "Client work", WorkspaceColor::teal, WorkspaceID {"client"}, at(1));
        for (const std::string slug : {"a", "b"}) {
            MeetingRow row;
            row.id = slug + "-id";
            row.slug = slug;
            row.title = slug;
            row.workspaceID = "client";
            row.startedAt = at(100);
            ArtifactRow file;
            file.meetingID = row.id;
            file.kind = ArtifactKind::mix;
            file.relPath = slug + "/mix.wav";
            fs::create_directories(outputDir() / slug);
            std::ofstream(outputDir() / file.relPath) << "audio";
            (void)m_database->upsert(row, {file}, {}, {}, {}, {}, std::nullopt);
        }
        (void)m_database->createOrMergeTerminologyEntry("Kubernetes", {"kube"}, WorkspaceID {"client"}, true, at(2));
        m_store = std::make_unique<WorkspacesStore>(m_database);
        m_store->setWorkspaces(Workspaces::workspaces(*m_database).value());
        m_active = WorkspaceID {"client"};
        m_removal = std::make_unique<WorkspaceRemovalService>(
            m_database, [this] { return outputDir(); }, [] { return std::map<WorkspaceID, std::int64_t> {}; },
            [this](const fs::path& file) {
                while (m_hold) {  // runs off the GUI thread
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return MeetingPurge::removeFile(file);
            },
            m_ops, &m_bus);
        ManageWorkspacesModel::Services services;
        services.store = m_store.get();
        services.database = m_database;
        services.removal = m_removal.get();
        services.create = [this](const WorkspaceDraft& draft) {
            auto created = Workspaces::createWorkspace(*m_database, draft.name, draft.color,
                                                       WorkspaceID {"new-" + std::to_string(++m_created)}, at(3));
            if (created) {
                m_store->setWorkspaces(Workspaces::workspaces(*m_database).value());
                m_active = created->id;
            }
            return created;
        };
        services.workspacesChanged = [this] {
            if (!m_store->workspace(m_active)) m_active = WorkspaceID::personal();
        };
        services.notifications = &m_bus;
        services.toasts = &m_toasts;
        m_model = std::make_unique<ManageWorkspacesModel>(std::move(services));
        Q_EMIT modelChanged();
    }
    // Meetings filed in the workspace, as stored.
    Q_INVOKABLE int meetingsIn(const QString& workspace) const
    {
        const auto meetings = m_database->allMeetings(WorkspaceID {workspace.toStdString()});
        return meetings ? int(meetings->size()) : -1;
    }
    Q_INVOKABLE bool recordingExists(const QString& slug) const
    {
        return fs::exists(outputDir() / slug.toStdString() / "mix.wav");
    }
    Q_INVOKABLE QStringList storedWorkspaces() const
    {
        QStringList ids;
        const auto stored = Workspaces::workspaces(*m_database).value();
        for (const auto& workspace : stored) {
            ids.append(QString::fromStdString(workspace.id.rawValue));
        }
        return ids;
    }

Q_SIGNALS:
    void modelChanged();

private:
    fs::path outputDir() const { return *m_folder / "Meetings"; }

    std::unique_ptr<TemporaryFolder> m_folder;
    std::shared_ptr<MeetingsDatabase> m_database;
    std::shared_ptr<OpsDatabase> m_ops;
    NotificationBus m_bus;
    ToastCenter m_toasts {std::make_shared<HeldToastScheduler>(), std::make_shared<QuietAnnouncer>()};
    std::unique_ptr<WorkspacesStore> m_store;
    std::unique_ptr<WorkspaceRemovalService> m_removal;
    std::unique_ptr<ManageWorkspacesModel> m_model;
    std::atomic<bool> m_hold = false;
    WorkspaceID m_active {"client"};
    int m_created = 0;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_benches.push_back(std::make_unique<WorkspacesTestBench>());
        engine->rootContext()->setContextProperty(QStringLiteral("bench"), m_benches.back().get());
    }

private:
    std::vector<std::unique_ptr<WorkspacesTestBench>> m_benches;
};

QUICK_TEST_MAIN_WITH_SETUP(workspaces, Setup)

#include "WorkspacesQuickTests.moc"
