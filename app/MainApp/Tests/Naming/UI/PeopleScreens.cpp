// Pictures of the People list under Xvfb, light and dark: the list with the inspector, the
// merge sheet, the forget confirmation, the stages of adding people from a recording, and the
// recognition statistics of the workspace.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Naming/UI/people_screens <folder>
#include "Naming/UI/KnownVoicesModel.h"
#include "Naming/UI/RecognitionStatsModel.h"

#include "Audio/AudioMixer.h"
#include "Diarization/DiarizationProvider.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerErasureService.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/RecognitionStatsLog.h"
#include "ScreensPalette.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UI/ApplicationPalette.h"
#include "Support/UndoManager.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroSignal>
#include <qcoro/qcorotask.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_NamingPlugin)

namespace {

struct HeldScheduler final : ToastScheduling {
    std::shared_ptr<ToastScheduledWork> schedule(double, std::function<void()>) override { return nullptr; }
};
struct SilentAnnouncer final : ToastAnnouncing {
    void announce(const QString&) override {}
};

// Holds every run until told, then answers with two speakers.
class HeldDiarizer final : public DiarizationProvider {
public:
    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint) override { co_return DiarizerOutcome<void> {}; }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(std::filesystem::path, SpeakerCountConstraint,
                                                        std::string, CancellationToken) override
    {
        while (held) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(20);
            co_await qCoro(&timer, &QTimer::timeout);
        }
        DiarizationResult result;
        result.segments = {{0, 3, "S1"}, {3, 6, "S2"}, {6, 8, "S3"}};
        result.speakingTimes = {{"S1", 3}, {"S2", 3}, {"S3", 2}};
        if (empty) {
            result.segments.clear();
        }
        co_return result;
    }
    bool held = true;
    bool empty = false;
};

void settle(QQuickWindow& window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 600) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.requestUpdate();
    QTest::qWait(100);
}

Embedding axis(std::size_t i)
{
    Embedding e(8, 0.0F);
    e[i % 8] = 1.0F;
    return e;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    QTemporaryDir data;
    const std::filesystem::path folder = data.path().toStdString();
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x51);
    auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    if (!opened) {
        std::cerr << "database: " << opened.error().userMessage() << "\n";
        return 1;
    }
    std::shared_ptr<MeetingsDatabase> db = *opened;
    const std::int64_t now = 1'765'000'000;
    const WorkspaceID personal = WorkspaceID::personal();

    struct Seed {
        const char* name;
        std::int64_t uses;
        std::optional<std::int64_t> daysAgo;
        int samples;
        bool synthetic;
    };
    const Seed seeds[] = {{"Ann Lindqvist", 14, 0, 3, false}, {"Ben Okafor", 9, 2, 3, false},
                          {"Carla Mendes", 4, 12, 2, false}, {"Dev Patel", 1, 40, 1, false},
                          {"Test Voice", 0, std::nullopt, 1, true}};
    std::vector<StoredSpeaker> voices;
    for (std::size_t i = 0; i < std::size(seeds); ++i) {
        StoredSpeaker voice;
        voice.name = seeds[i].name;
        for (int s = 0; s < seeds[i].samples; ++s) {
            voice.embeddings.push_back(axis(i));
        }
        voice.centroid = axis(i);
        voice.useCount = seeds[i].uses;
        voice.isSynthetic = seeds[i].synthetic;
        if (seeds[i].daysAgo) {
            voice.lastUsed = VoiceTimestamp(std::chrono::seconds(now - *seeds[i].daysAgo * 86'400 - 3600));
        }
        voices.push_back(std::move(voice));
    }
    const jsonenc::Timestamp writeTime {std::chrono::seconds(now)};
    std::map<std::string, SpeakerAuthorityRecord> attested;
    for (const auto& voice : voices) {
        attested.emplace(voice.name, SpeakerAuthorityRecord {writeTime, "operator-attestation", 4, "attested", "1.0", {}});
    }
    if (!people::replaceSpeakerProfiles(*db, voices, personal, SpeakerProfileWriteContext {attested, {}, {}, writeTime, {}})) {
        return 1;
    }
    MeetingRow meeting;
    meeting.id = "M1";
    meeting.slug = "weekly-sync";
    meeting.title = "Weekly sync";
    meeting.workspaceID = "personal";
    meeting.startedAt = writeTime;
    meeting.createdAt = writeTime;
    meeting.updatedAt = writeTime;
    meeting.protocolMD = "Ben Okafor will send the numbers.";
    TranscriptTurnRow turn;
    turn.meetingID = "M1";
    turn.idx = 0;
    turn.speaker = "Ben Okafor";
    turn.text = "Numbers next week.";
    if (!db->upsert(meeting, {}, {turn}, {}, {}, {}, std::nullopt)) {
        return 1;
    }

    auto statsLog = std::make_shared<RecognitionStatsLog>(db);
    std::vector<RecognitionEvent> events;
    const auto event = [&](const char* user, const char* suggested, RecognitionAction action, int hoursAgo) {
        RecognitionEvent e;
        e.ts = VoiceTimestamp(std::chrono::seconds(now - hoursAgo * 3600));
        e.jobID = "6B1F3C2A-0D1E-4F50-9A61-7B8C9D0E1F20";
        e.meetingTitle = "Weekly sync";
        e.label = "S1";
        if (suggested) e.autoName = suggested;
        if (user) e.userName = user;
        e.action = action;
        events.push_back(e);
    };
    event("Ann Lindqvist", "Ann Lindqvist", RecognitionAction::accepted, 2);
    event("Ann Lindqvist", "Ann Lindqvist", RecognitionAction::accepted, 30);
    event("Ann Lindqvist", "Ben Okafor", RecognitionAction::corrected, 50);
    event("Ann Lindqvist", "Ann Lindqvist", RecognitionAction::autoAccepted, 70);
    event("Ben Okafor", nullptr, RecognitionAction::added, 90);
    event(nullptr, "Carla Mendes", RecognitionAction::skipped, 100);
    QCoro::waitFor(statsLog->append(events, personal));

    NotificationBus bus;
    SpeakerErasureService erasure(db, bus);
    ToastCenter toasts(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());
    auto keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    auto diarizer = std::make_shared<HeldDiarizer>();
    const std::filesystem::path recording = folder / "team-interview.wav";
    (void)AudioMixer::saveWAV(std::vector<float>(1600, 0.0F), 16000, recording);

    auto matcher = std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(db, personal),
                                                    SpeakerMatcher::defaultThreshold,
                                                    SpeakerMatcher::defaultConfidenceMargin, VoicePseudonymizer::random());
    KnownVoicesInputs inputs;
    inputs.matcher = matcher;
    inputs.enrollment = KnownVoicesInputs::Enrollment {[diarizer] { return diarizer; }, RecordingStore(folder / "store", keys), {}};
    inputs.recognitionStatsLog = statsLog;
    inputs.workspace = personal;
    inputs.erasure = SpeakerErasing::over(erasure);
    inputs.onExportPerson = [](const std::string&) {};
    inputs.toasts = &toasts;
    inputs.clock = [now] { return VoiceTimestamp(std::chrono::seconds(now)); };
    KnownVoicesModel model(std::move(inputs));
    RecognitionStatsModel workspaceStats(statsLog, personal, std::nullopt,
                                         [now] { return VoiceTimestamp(std::chrono::seconds(now)); });
    UndoManager undo;
    model.setUndoManager(&undo);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Naming\nimport Tallyhollow.UI\n"
                      "ApplicationWindow { id: win; width: 1100; height: 680; visible: true\n"
                      "  required property KnownVoicesModel voices\n"
                      "  KnownVoicesView { anchors.fill: parent; voices: win.voices }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///people-screens.qml")));
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"voices", QVariant::fromValue(&model)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    QQmlComponent statsComponent(&engine);
    statsComponent.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Naming\n"
                           "ApplicationWindow { id: win; width: 420; height: 300; visible: true\n"
                           "  required property RecognitionStatsModel stats\n"
                           "  Pane { anchors.fill: parent; padding: 16\n"
                           "    RecognitionStatsView { width: 380; stats: win.stats } } }\n",
                           QUrl(QStringLiteral("file:///people-stats-screens.qml")));
    std::unique_ptr<QObject> statsCreated(
        statsComponent.createWithInitialProperties({{"stats", QVariant::fromValue(&workspaceStats)}}));
    auto* statsWindow = qobject_cast<QQuickWindow*>(statsCreated.get());
    if (!window || !statsWindow) {
        std::cerr << component.errorString().toStdString() << statsComponent.errorString().toStdString() << "\n";
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window) || !QTest::qWaitForWindowExposed(statsWindow)) {
        return 1;
    }
    const auto shoot = [&](QQuickWindow& w, const QString& name) {
        settle(w);
        w.grabWindow().save(out + "/" + name + ".png");
        std::cout << (out + "/" + name + ".png").toStdString() << "\n";
    };
    const auto shootAll = [&](const QString& suffix) {
        model.select(QStringLiteral("Ann Lindqvist"));
        shoot(*window, "people-list-inspector-" + suffix);
        model.beginMerge(QStringLiteral("Dev Patel"));
        model.setMergeDestination(QStringLiteral("Ben Okafor"));
        shoot(*window, "people-merge-sheet-" + suffix);
        model.cancelModal();
        model.beginForget(QStringLiteral("Ben Okafor"));
        (void)QTest::qWaitFor([&] { return model.erasurePlan().has_value(); }, 5000);
        shoot(*window, "people-forget-alert-" + suffix);
        model.cancelModal();

        diarizer->held = true;
        diarizer->empty = false;
        model.openEnrollment();
        shoot(*window, "people-enrollment-pick-" + suffix);
        model.enrollment()->chooseFile(QUrl::fromLocalFile(QString::fromStdString(recording.string())));
        QTest::qWait(1200);
        shoot(*window, "people-enrollment-diarizing-" + suffix);
        diarizer->held = false;
        (void)QTest::qWaitFor([&] { return model.enrollment()->stage() == VoiceEnrollmentModel::Stage::Naming; }, 5000);
        shoot(*window, "people-enrollment-naming-" + suffix);
        diarizer->empty = true;
        model.enrollment()->chooseFile(QUrl::fromLocalFile(QString::fromStdString(recording.string())));
        (void)QTest::qWaitFor([&] { return model.enrollment()->stage() == VoiceEnrollmentModel::Stage::Error; }, 5000);
        shoot(*window, "people-enrollment-error-" + suffix);
        model.closeEnrollment();

        workspaceStats.reload();
        shoot(*statsWindow, "people-recognition-stats-" + suffix);
    };
    shootAll(QStringLiteral("light"));

    const QPalette dark = darkScreensPalette();
    QGuiApplication::setPalette(dark);
    shootAll(QStringLiteral("dark"));
    return 0;
}
