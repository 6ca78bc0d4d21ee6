// Pictures of every phase of the speaker review of a stored meeting, driven through the real
// repair service over an encrypted database, for looking at:
//   xvfb-run -a speakerrepair_screens <folder>
// Built with the tests, not run by them.
#include "Audio/AudioMixer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Meetings/SpeakerRepair/MeetingSpeakerRepairService.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)

namespace {

void settle(int ms = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A diarizer that finds one voice per track, or never answers.
class ScreenDiarizer final : public DiarizationProvider {
public:
    explicit ScreenDiarizer(bool hangs) : m_hangs(hangs) {}
    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint) override
    {
        if (m_hangs) {
            co_await QCoro::sleepFor(std::chrono::minutes(10));
        }
        co_return DiarizerOutcome<void> {};
    }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(std::filesystem::path, SpeakerCountConstraint, std::string,
                                                         CancellationToken) override
    {
        DiarizationResult result;
        result.segments = {{0, 2, "S1"}};
        result.speakingTimes = {{"S1", 2}};
        co_return result;
    }

private:
    bool m_hangs;
};

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    QTemporaryDir data;
    const std::filesystem::path folder = data.path().toStdString();

    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x24);
    auto db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();

    // Two short tracks on disk, so the review can analyse again.
    std::vector<float> tone(32'000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.2F * float(std::sin(double(i) * 0.05));
    }
    std::filesystem::create_directories(folder / "weekly-sync");
    (void)AudioMixer::saveWAV(tone, 16'000, folder / "weekly-sync" / "app.wav");
    (void)AudioMixer::saveWAV(tone, 16'000, folder / "weekly-sync" / "mic.wav");

    MeetingRow row;
    row.id = "M1";
    row.slug = "weekly-sync";
    row.title = "Weekly sync";
    row.transcriptMD = "[00:01] Ann: Let's start.\n[00:09] Ben: The importer is ready.\n[00:20] Me: Ship it on friday.";
    const std::vector turns {TranscriptTurnRow {"M1", 0, 1, "Ann", "Let's start.", "Let's start."},
                             TranscriptTurnRow {"M1", 1, 9, "Ben", "The importer is ready.", "The importer is ready."},
                             TranscriptTurnRow {"M1", 2, 20, "Me", "Ship it on friday.", "Ship it on Friday."}};
    TranscriptCorrectionRow manual;
    manual.id = "c1";
    manual.meetingID = "M1";
    manual.turnIndex = 2;
    manual.originalText = "Fryday";  // no longer where it was made: it cannot be carried over
    manual.replacementText = "Friday";
    manual.sourceUTF16Start = manual.correctedUTF16Start = 11;
    manual.sourceUTF16Length = manual.correctedUTF16Length = 6;
    const std::vector diarization {DiarizationSegmentRow {"M1", 0, TranscriptSourceTrack::app, 1, 8, "S1"},
                                   DiarizationSegmentRow {"M1", 1, TranscriptSourceTrack::app, 9, 16, "S2"},
                                   DiarizationSegmentRow {"M1", 2, TranscriptSourceTrack::mic, 20, 25, "S1"}};
    const std::vector sources {TranscriptSourceSegmentRow {"M1", 0, 1, 8, "Let's start.", TranscriptSourceTrack::app},
                               TranscriptSourceSegmentRow {"M1", 1, 9, 16, "The importer is ready.", TranscriptSourceTrack::app},
                               TranscriptSourceSegmentRow {"M1", 2, 20, 25, "Ship it on friday.", TranscriptSourceTrack::mic}};
    ArtifactRow appFile {.meetingID = "M1", .kind = ArtifactKind::app, .relPath = "weekly-sync/app.wav"};
    ArtifactRow micFile {.meetingID = "M1", .kind = ArtifactKind::mic, .relPath = "weekly-sync/mic.wav"};
    if (!db->upsert(row, {appFile, micFile}, turns, {manual}, sources, diarization, std::nullopt)) {
        return 1;
    }
    (void)db->saveSpeakerReview("M1",
                                std::vector<SpeakerReviewRecord> {{"M_S1", TranscriptSourceTrack::mic, "Me", {}, {}, 0},
                                                                  {"R_S1", TranscriptSourceTrack::app, "Ann", {}, {}, 0},
                                                                  {"R_S2", TranscriptSourceTrack::app, "Ben", {}, {}, 0}},
                                jsonenc::Timestamp {});

    // Saved voices: Carol still has older samples from no meeting; Ann holds this meeting's evidence.
    auto pseudonyms = VoicePseudonymizer::random();
    const auto matchers = [db, pseudonyms](const WorkspaceID& workspace) {
        return std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(db, workspace),
                                                SpeakerMatcher::defaultThreshold, SpeakerMatcher::defaultConfidenceMargin,
                                                pseudonyms);
    };
    SpeakerAuthorityRecord consent;
    consent.basisType = "consent";
    consent.attestationText = "Agreed";
    SpeakerVoiceBaseline older;
    older.embeddings = {std::vector<float>(256, 0.1F)};
    older.centroid = std::vector<float>(256, 0.1F);
    older.centroidSampleCount = 1;
    auto carol = SpeakerMatcher::recomputedSpeaker("Carol", older, {}, false, std::nullopt).value();
    SpeakerConfirmation evidence {"e1", std::string("weekly-sync"), "R_S1", std::vector<float>(256, 0.3F), 30, {}};
    auto ann = SpeakerMatcher::recomputedSpeaker("Ann", std::nullopt, {evidence}, false, std::nullopt).value();
    (void)matchers(WorkspaceID::personal())
        ->replaceDBSnapshot({carol, ann}, SpeakerProfileWriteContext {{{"Carol", consent}, {"Ann", consent}}, {}, {}, {}, {}});
    // A queued update that cannot be applied: Ann keeps evidence the update takes away.
    (void)db->replaceTranscriptAndEnqueueProfileRepair(SpeakerEditCommit {
        .slug = "weekly-sync",
        .transcript = *row.transcriptMD,
        .turns = turns,
        .corrections = {manual},
        .repair = SpeakerProfileRepairRow {"speaker-repair|weekly-sync", "M1",
                                           R"({"mapping":{"R_S1":"Zed"},"embeddings":{},"speakingTimes":{},)"
                                           R"("sourceMeetingSlug":"weekly-sync","replaceLegacyBaseline":false})",
                                           SpeakerProfileRepairStatus::pending, std::nullopt, {}, {}},
        .speakerEvidenceNeedsRepair = true,
    });

    NotificationBus bus;
    bool hangs = true;
    MeetingSpeakerRepairService::Dependencies deps;
    deps.database = db;
    deps.outputDirProvider = [folder] { return folder; };
    deps.transcriptionEngineProvider = [] { return nullptr; };
    deps.diarizerFactory = [&hangs]() -> std::shared_ptr<DiarizationProvider> { return std::make_shared<ScreenDiarizer>(hangs); };
    deps.speakerMatcherFactory = matchers;
    deps.micNameProvider = [] { return std::string("Me"); };
    deps.diarizeMicProvider = [] { return false; };
    deps.notificationCenter = &bus;
    deps.keyProvider = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    deps.scratchRoot = [folder]() -> std::expected<std::filesystem::path, std::string> { return folder; };
    auto repair = std::make_shared<MeetingSpeakerRepairService>(std::move(deps));

    ToastCenter toasts(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());
    MeetingDetailModel model;
    MeetingAudioPlayer player(std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate()));
    MeetingDocumentServices services;
    services.db = db;
    services.notifications = &bus;
    services.toasts = &toasts;
    services.storeDir = folder;
    services.speakerRepair = repair;
    MeetingDocumentController document(model, player, services);
    MeetingRecord record;
    record.slug = "weekly-sync";
    record.title = "Weekly sync";
    record.workspaceID = WorkspaceID::personal();
    record.durationSeconds = 30;
    record.hasTranscript = true;
    record.ladder.steps = {{MeetingStage::recording, MeetingStageStatus::done()},
                           {MeetingStage::transcript, MeetingStageStatus::done()},
                           {MeetingStage::speakers, MeetingStageStatus::done(), true}};
    document.setRecord(record);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Meetings\nimport Tallyhollow.UI\n"
                      "ApplicationWindow { id: win; width: 680; height: 760; visible: true\n"
                      "  required property MeetingDocumentController document\n"
                      "  required property UndoManager undo\n"
                      "  MeetingDocumentView { anchors.fill: parent; document: win.document; undoManager: win.undo }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///speaker-repair-screens.qml")));
    UndoManager undo;
    std::unique_ptr<QObject> created(component.createWithInitialProperties(
        {{"document", QVariant::fromValue(&document)}, {"undo", QVariant::fromValue(&undo)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::cerr << component.errorString().toStdString() << "\n";
        return 1;
    }
    const auto shoot = [&](const QString& name, bool wait = true) {
        if (wait) {
            settle();
        }
        window->requestUpdate();
        QTest::qWait(60);
        window->grabWindow().save(out + "/" + name + ".png");
        std::cout << (out + "/" + name + ".png").toStdString() << "\n";
    };
    const std::string slug = "weekly-sync";
    const auto phaseIs = [&](SpeakerRepairPhase::Kind kind) { return repair->phase(slug).kind == kind; };

    (void)waitFor([&] { return repair->hasProfileRepairWarning(slug); });
    shoot("document-warning-and-evidence-notice");

    document.setShowsSpeakerReview(true);
    shoot("sheet-loading", false);
    (void)waitFor([&] { return phaseIs(SpeakerRepairPhase::Kind::review); });
    shoot("sheet-review");

    repair->reanalyze(slug, SpeakerCountConstraint::automatic(), {});
    (void)waitFor([&] { return repair->phase(slug).namingData->analysisState.kind == SpeakerAnalysisState::Kind::analyzing; });
    shoot("sheet-reanalysis-running");
    repair->stopReanalysis(slug);
    settle();
    hangs = false;
    repair->reanalyze(slug, SpeakerCountConstraint::exactTotal(3), {});
    (void)waitFor([&] { return !repair->hasActiveTask(slug); });
    shoot("sheet-reanalysis-failed");

    repair->requestSave(slug, {{"M_S1", "Me"}, {"R_S1", "Carol"}, {"R_S2", "Ben"}}, {}, &undo);
    (void)waitFor([&] { return phaseIs(SpeakerRepairPhase::Kind::chooseLegacyProfile); });
    shoot("sheet-legacy-choice");
    repair->continueAfterLegacyChoice(slug, false);
    (void)waitFor([&] { return phaseIs(SpeakerRepairPhase::Kind::chooseCorrectionPolicy); });
    shoot("sheet-correction-choice");
    repair->continueAfterCorrectionChoice(slug, false);
    shoot("sheet-saving", false);
    (void)waitFor([&] { return !document.showsSpeakerReview(); });
    shoot("document-after-save");
    undo.undo();
    (void)waitFor([&] { return undo.canRedo(); });
    shoot("document-after-undo");

    // A meeting that went away while its review opened.
    MeetingRecord goneRecord = record;
    goneRecord.slug = "gone";
    goneRecord.title = "Gone";
    document.setRecord(goneRecord);
    settle();
    document.setShowsSpeakerReview(true);
    (void)waitFor([&] { return repair->phase("gone").kind == SpeakerRepairPhase::Kind::failed; });
    shoot("sheet-failed");
    document.setShowsSpeakerReview(false);
    return 0;
}
