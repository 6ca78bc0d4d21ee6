// Pictures of Home for review: home_screens <folder>. Builds the section over hand-made
// meetings, a real queue and an in-memory database, and saves light and dark PNGs at 1,100 and
// 860 wide. Run under xvfb-run.
#include "Audio/Store/RecordingStoreError.h"
#include "MainWindow/Home/UI/HomeInsightsStore.h"
#include "MainWindow/Home/UI/HomeSectionModel.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/Workspaces.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"

#include "SettingsTestSupport.h"
#include "Support/UI/ApplicationPalette.h"
#include "TemporaryFolder.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindow_HomePlugin)

namespace {

using namespace std::chrono_literals;

jsonenc::Timestamp nowStamp()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

MeetingStageLadder ladder(MeetingStage stage, MeetingStageStatus status)
{
    MeetingStageLadder out;
    for (const auto s : allMeetingStages) out.steps.push_back({s, s == stage ? status : MeetingStageStatus::done()});
    return out;
}

MeetingRecord record(std::string slug, std::string title, std::chrono::hours ago, MeetingStageLadder steps,
                     std::vector<std::string> warnings = {})
{
    MeetingRecord r;
    r.slug = std::move(slug);
    r.title = std::move(title);
    r.startedAt = nowStamp() - ago;
    r.durationSeconds = 1800;
    r.appName = "Video call";
    r.languages = std::vector<std::string> {"en"};
    r.hasTranscript = true;
    r.hasProtocol = true;
    r.ladder = std::move(steps);
    r.warnings = std::move(warnings);
    return r;
}

void useDarkPalette(bool dark)
{
    if (!dark) {
        QGuiApplication::setPalette(QPalette());
        return;
    }
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    palette.setColor(QPalette::Base, QColor(24, 24, 26));
    palette.setColor(QPalette::Text, QColor(235, 235, 240));
    palette.setColor(QPalette::Button, QColor(50, 50, 54));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    QGuiApplication::setPalette(palette);
}

struct Scene {
    std::vector<MeetingRecord> meetings;
    std::optional<TranscriberStatus> status;
    bool watching = false;
    std::optional<HealthCheckResult> health;
    HomeEngineFacts engine;
    std::optional<SetupChecklist> checklist;
    std::optional<HomeAskIndexProgress> indexing;
};

void shoot(const QString& folder, const QString& name, HomeSectionServices services, Scene scene)
{
    auto shared = std::make_shared<Scene>(std::move(scene));
    services.meetingList = [shared]() -> const std::vector<MeetingRecord>& { return shared->meetings; };
    services.status = [shared] { return shared->status; };
    services.isWatching = [shared] { return shared->watching; };
    services.health = [shared] { return shared->health; };
    services.requiresMicrophone = [] { return true; };
    services.engine = [shared] { return shared->engine; };
    services.setupChecklist = [shared] { return shared->checklist; };
    services.askIndexProgress = [shared] { return shared->indexing; };
    HomeSectionModel home(std::move(services));
    (void)QTest::qWaitFor([&] { return !home.insights() || !home.insights()->isLoading(); }, 5'000);
    home.refresh();
    home.queueCard()->refresh();

    for (const bool dark : {false, true}) {
        useDarkPalette(dark);
        for (const int width : {1100, 860}) {
            QQuickView view;
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
            view.setInitialProperties({{"home", QVariant::fromValue(&home)}});
            view.setColor(QGuiApplication::palette().color(QPalette::Window));
            // Loaded before it has a size, drawn at the other width, then resized: what a window
            // that opens and is then resized by its user sees.
            view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/MainWindow/Home/HomeSectionView.qml")));
            view.resize(width == 1100 ? 860 : 1100, 1000);
            view.show();
            QTest::qWait(200);
            view.resize(width, 1000);
            QTest::qWait(400);
            const QString file = QStringLiteral("%1/home-%2-%3-%4.png").arg(folder, name).arg(width).arg(dark ? "dark" : "light");
            std::cout << (view.grabWindow().save(file) ? "saved " : "FAILED ") << file.toStdString() << '\n';
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    SettingsFolder settingsFolder;
    auto settings = settingsFolder.openSettings();
    TemporaryFolder folder;
    auto database = MeetingsDatabase::openInMemory().value();

    // First launch: nothing known yet.
    {
        HomeSectionServices services;
        services.settings = settings.get();
        Scene scene;
        scene.engine = {EngineModelState::downloading, 0.42, std::nullopt};
        shoot(out, "first-launch", std::move(services), std::move(scene));
    }

    // A busy day: every card.
    (void)database->queue().withConnection([](Connection& connection) {
        for (const char* id : {"Kubernetes", "Grafana", "Loki"}) {
            (void)connection.execute(std::string("INSERT INTO terminology_entry (id, canonical_text, is_enabled, created_at, "
                                                 "updated_at, workspace_id) VALUES ('") + id + "', '" + id
                                     + "', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', 'personal')");
        }
        return 0;
    });
    WorkspacesStore workspaces(database);
    (void)QTest::qWaitFor([&] { return !workspaces.workspaces().empty(); }, 5'000);  // its own load first
    workspaces.setWorkspaces({{WorkspaceID::personal(), "Personal"}, {WorkspaceID {"client"}, "Client Work"}});
    PipelineQueueConfig config;
    config.logDir = folder / "logs";
    PipelineQueue queue(std::move(config));
    queue.setHoldProvider([] { return ProcessingHold::onBattery(); });
    const auto job = [&](const char* title, JobState state, const char* workspace) {
        auto j = PipelineJob::make(title, "Video call", nowStamp());
        j.state = state;
        j.workspaceID = WorkspaceID {workspace};
        (void)queue.enqueue(j);
    };
    job("Customer call", JobState::waiting, "personal");
    job("Design review", JobState::waiting, "personal");
    job("Standup", JobState::done, "personal");
    job("Board prep", JobState::waiting, "client");
    {
        // An import that waits for room on the disk.
        auto waiting = PipelineJob::make("All-hands recording", "Files", nowStamp());
        waiting.state = JobState::storing;
        waiting.workspaceID = WorkspaceID::personal();
        waiting.error = RecordingStoreError::noRoomToSave(1'920'588, 262'144, "/home/ada/.local/share/Tallyhollow/recordings")
                            .userMessage();
        (void)queue.enqueue(waiting);
    }
    queue.refreshHold();

    Scene busy;
    busy.meetings = {
        record("weekly-sync", "Weekly sync", 2h, ladder(MeetingStage::protocolDoc, MeetingStageStatus::done())),
        record("design-review", "Design review", 20h, ladder(MeetingStage::protocolDoc, MeetingStageStatus::available())),
        record("retro", "Sprint retro", 50h, ladder(MeetingStage::transcript, MeetingStageStatus::failed(MeetingStageFailure::interrupted))),
        record("customer", "Customer interview", 70h, ladder(MeetingStage::protocolDoc, MeetingStageStatus::done()),
               {"Microphone was silent for most of the call"}),
        record("planning", "Quarterly planning", 96h, ladder(MeetingStage::protocolDoc, MeetingStageStatus::stale())),
    };
    TranscriberStatus status;
    status.state = TranscriberState::recording;
    status.detail = "Recording Video call";
    status.meeting = TranscriberStatus::MeetingInfo {"Video call", "Weekly sync", 4242};
    busy.status = status;
    busy.watching = true;
    busy.health = HealthCheckResult {PermissionStatus::broken, PermissionStatus::denied};
    busy.engine = {EngineModelState::loaded, 1, std::nullopt};
    using T = SetupTask;
    using S = SetupTaskStatus;
    busy.checklist = SetupChecklist {{{T::microphone, S::pending()},
                                          {T::summaryModel, S::inProgress(0.35)},
                                          {T::transcription, S::pending()},
                                          {T::transferCode, S::failed("The keyring could not be opened.")},
                                          {T::firstMeeting, S::done()}},
                                         1,
                                         5};
    busy.indexing = HomeAskIndexProgress {12, 40};
    HomeSectionServices services;
    services.settings = settings.get();
    services.database = database;
    services.workspaces = &workspaces;
    services.queue = &queue;
    shoot(out, "busy", std::move(services), std::move(busy));

    // Call detection on after a recording failed to start, and no summary model shipped.
    Scene failed;
    const std::string reason = describe(PermissionProblem::microphoneBroken);
    TranscriberStatus watchingAfterFailure;
    watchingAfterFailure.state = TranscriberState::watching;
    watchingAfterFailure.detail = "Recording error: " + reason;
    watchingAfterFailure.error = reason;
    failed.status = watchingAfterFailure;
    failed.watching = true;
    failed.health = HealthCheckResult {PermissionStatus::notDetermined, PermissionStatus::broken};
    failed.engine = {EngineModelState::loaded, 1, std::nullopt};
    failed.checklist = SetupChecklist {{{T::summaryProvider, S::pending()}, {T::transcription, S::done()},
                                        {T::firstMeeting, S::pending()}},
                                       1,
                                       3};
    HomeSectionServices failedServices;
    failedServices.settings = settings.get();
    failedServices.workspaces = &workspaces;
    shoot(out, "recording-failed", std::move(failedServices), std::move(failed));
    return 0;
}
