#include "Meetings/UI/MeetingDocumentController.h"

#include "FakePlaybackOutput.h"
#include "FakeSpeakerRepair.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/SpeakerReviewService.h"
#include "StoreTestSupport.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"
#include "../../UI/ToastTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>

#include <condition_variable>
#include <mutex>
#include <set>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using storetest::quoted;
using storetest::shell;

bool pollUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

jsonenc::Timestamp at(std::int64_t seconds)
{
    return jsonenc::Timestamp(std::chrono::seconds(seconds));
}

TranscriptTurnRow turnRow(const std::string& meeting, std::int64_t idx, double start, std::string text)
{
    return {meeting, idx, start, idx % 2 ? "Ben" : "Ann", text, text};
}

// Two stored meetings in an encrypted database: m1 with a summary and three turns (0 s, 40 s,
// 80 s), m2 with a transcript only. Reads are counted.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x5A);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        store("M1", "m1", "# Sync\n\n## Decisions\n\n- Ship it [0:40]\n",
              {turnRow("M1", 0, 0, "we run teh numbers"), turnRow("M1", 1, 40, "teh plan holds"),
               turnRow("M1", 2, 80, "done")});
        store("M2", "m2", std::nullopt, {turnRow("M2", 0, 0, "hello there")});
        service = std::make_unique<MeetingTranscriptService>(database, &bus);
        toasts = std::make_unique<ToastCenter>(std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>());
        toasts->hostDidAppear(toasts.get(), nullptr);
    }

    void store(const std::string& id, const std::string& slug, std::optional<std::string> summary,
               const std::vector<TranscriptTurnRow>& turns)
    {
        MeetingRow row;
        row.id = id;
        row.slug = slug;
        row.title = "Meeting " + slug;
        row.protocolMD = std::move(summary);
        std::string transcript;
        for (const auto& t : turns) {
            transcript += "[" + MeetingDetailContent::timestamp(t.startSeconds) + "] " + t.speaker + ": " + t.text + "\n";
        }
        row.transcriptMD = transcript;
        ASSERT_TRUE(database->upsert(row, {}, turns, {}, {}, {}, std::nullopt));
    }

    MeetingRecord record(const std::string& slug, std::int64_t version = 1)
    {
        MeetingRecord r;
        r.slug = slug;
        r.title = "Meeting " + slug;
        r.workspaceID = WorkspaceID::personal();
        r.hasTranscript = true;
        r.hasProtocol = slug == "m1";
        r.updatedAt = at(version);
        return r;
    }

    MeetingDocumentServices services()
    {
        MeetingDocumentServices s;
        s.db = database;
        s.transcriptService = service.get();
        s.notifications = &bus;
        s.toasts = toasts.get();
        s.storeDir = folder.path();
        s.search.pending = [this] { return pending; };
        s.search.consume = [this] { pending.reset(); ++consumed; };
        s.loadTemplates = [this](WorkspaceID workspace) -> QCoro::Task<std::vector<ProtocolTemplate>> {
            templateReads.push_back(workspace.rawValue);
            co_return std::vector<ProtocolTemplate> {};
        };
        s.openExternalURL = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
        return s;
    }

    std::unique_ptr<MeetingDocumentController> document(MeetingDocumentServices s)
    {
        return std::make_unique<MeetingDocumentController>(model, player, std::move(s));
    }

    bool loaded(MeetingDocumentController& doc)
    {
        return pollUntil([&] { return doc.isLoaded(); });
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    NotificationBus bus;
    std::unique_ptr<MeetingTranscriptService> service;
    std::unique_ptr<ToastCenter> toasts;
    int reads = 0;
    MeetingDetailModel model {[this](std::string slug, std::shared_ptr<MeetingsDatabase> db) -> QCoro::Task<LoadedMeetingData> {
        ++reads;
        // Off the GUI thread, as the model's own reads are: a load is never finished at once.
        auto reading = awaitOnWorker([slug = std::move(slug), db] { return MeetingDetailContent::loadData(slug, *db); });
        co_return co_await std::move(reading);
    }};
    std::shared_ptr<FakeOutput::Shared> device = std::make_shared<FakeOutput::Shared>();
    MeetingAudioPlayer player {std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate()),
                               [this](int, int) { return std::make_unique<FakeOutput>(device); }};
    std::optional<MeetingDocumentSearchHandOver::Destination> pending;
    int consumed = 0;
    std::vector<std::string> templateReads;
    std::vector<std::string> opened;
};

TEST_F(DocumentTest, ANewMeetingResetsTheViewStateAndReloadsTemplates)
{
    auto doc = document(services());
    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    EXPECT_EQ(doc->shownTab(), MeetingDetailTab::protocolDoc);  // a summary opens on Summary

    doc->pick(MeetingDetailTab::transcript);
    doc->setStripExpanded(true);
    doc->beginCorrection({0, "teh", 7, 10});
    doc->findModel().setQuery("plan");
    ASSERT_TRUE(doc->correctionSheet());

    doc->setRecord(record("m2"));
    EXPECT_EQ(doc->pickedTab(), std::nullopt);
    EXPECT_EQ(doc->shownTab(), MeetingDetailTab::transcript);  // no summary: Transcript
    EXPECT_FALSE(doc->correctionSheet());
    EXPECT_FALSE(doc->transcriptSelection());
    EXPECT_FALSE(doc->isStripExpanded());
    EXPECT_EQ(doc->findModel().query(), "");
    EXPECT_EQ(templateReads, (std::vector<std::string> {"personal", "personal"}));

    // Same meeting, new version: no reset, no template read.
    doc->pick(MeetingDetailTab::protocolDoc);
    doc->setRecord(record("m2", 2));
    EXPECT_EQ(doc->pickedTab(), MeetingDetailTab::protocolDoc);
    EXPECT_EQ(templateReads.size(), 2u);
}

TEST_F(DocumentTest, LoadsByKeyAndClearsAMeetingWithoutDocument)
{
    auto doc = document(services());
    MeetingRecord empty = record("m1");
    empty.hasTranscript = false;
    empty.hasProtocol = false;
    doc->setRecord(empty);
    EXPECT_EQ(reads, 0);  // cleared, never read
    EXPECT_EQ(model.phase(), MeetingDetailModel::Phase::idle);
    EXPECT_EQ(doc->body(), "placeholder");

    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    EXPECT_EQ(reads, 1);
    doc->pick(MeetingDetailTab::transcript);
    doc->setRecord(record("m1"));  // unchanged key: nothing starts
    doc->setRecord(record("m1", 2));  // a new version reads again and keeps the old content meanwhile
    EXPECT_TRUE(doc->isLoaded());
    ASSERT_TRUE(pollUntil([&] { return reads == 2 && doc->isLoaded(); }));
    EXPECT_EQ(doc->shownTab(), MeetingDetailTab::transcript);  // the tab choice survives
}

TEST_F(DocumentTest, ASearchHitIsTakenOnceByItsOwnMeetingOnceLoaded)
{
    auto doc = document(services());
    pending = MeetingDocumentSearchHandOver::Destination {"m1", "plan", MeetingSearchTarget::transcript(1)};
    doc->setRecord(record("m1"));
    EXPECT_EQ(consumed, 0);  // still loading: the hit waits
    ASSERT_TRUE(loaded(*doc));
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(doc->shownTab(), MeetingDetailTab::transcript);
    EXPECT_EQ(doc->findModel().query(), "plan");

    pending = MeetingDocumentSearchHandOver::Destination {"m2", "hello", MeetingSearchTarget::transcript(0)};
    doc->pendingSearchChanged();
    EXPECT_EQ(consumed, 1);  // another meeting's hit is left for that meeting
    EXPECT_TRUE(pending);

    pending = MeetingDocumentSearchHandOver::Destination {"m1", "", MeetingSearchTarget::titleOnly()};
    doc->pick(MeetingDetailTab::protocolDoc);
    doc->pendingSearchChanged();
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(doc->shownTab(), MeetingDetailTab::protocolDoc);  // title only: the tab stays
    doc->pendingSearchChanged();
    EXPECT_EQ(consumed, 2);
}

TEST_F(DocumentTest, TimestampLinksHighlightAndSeekTwoSecondsEarlierOthersOpenOnlyWebAndMail)
{
    const std::filesystem::path mix = folder / "mix.wav";
    ASSERT_EQ(shell("sox -q -n -r 8000 -c 1 -b 16 " + quoted(mix) + " synth 90 sine 440"), 0);
    auto doc = document(services());
    MeetingRecord m1 = record("m1");
    m1.mixURL = mix;
    m1.hasAudio = true;
    doc->setRecord(m1);
    ASSERT_TRUE(loaded(*doc));

    doc->followSummaryLink(std::string_view("tallyhollow://transcript?t=95"));  // after the last turn
    EXPECT_EQ(doc->requestedTranscriptSeconds(), std::nullopt);
    EXPECT_EQ(player.state(), MeetingAudioPlayer::State::idle);

    doc->followSummaryLink(std::string_view("tallyhollow://transcript?t=1"));
    EXPECT_EQ(doc->requestedTranscriptSeconds(), 1.0);
    EXPECT_EQ(doc->shownTab(), MeetingDetailTab::transcript);
    EXPECT_EQ(player.recordID(), "m1");
    EXPECT_NEAR(player.currentTime(), 0.0, 0.01);

    doc->followSummaryLink(std::string_view("tallyhollow://transcript?t=75"));
    EXPECT_EQ(doc->requestedTranscriptSeconds(), 75.0);
    EXPECT_NEAR(player.currentTime(), 73.0, 0.01);
    player.stop();

    for (const char* url : {"https://example.org/a", "mailto:ann@example.org", "file:///usr/bin/xterm",
                            "/home/ann/evil.desktop", "javascript:alert(1)"}) {
        doc->followSummaryLink(std::string_view(url));
    }
    EXPECT_EQ(opened, (std::vector<std::string> {"https://example.org/a", "mailto:ann@example.org"}));
}

TEST_F(DocumentTest, CommandActionsFollowTheRecordAndTheServices)
{
    auto s = services();
    auto doc = document(s);
    doc->setRecord(record("m2"));
    ASSERT_TRUE(loaded(*doc));
    auto actions = doc->commandActions();
    const std::string noSummary = "There is no summary yet. Generate it from the Summary tab first.";
    EXPECT_FALSE(actions.renameWithAI);
    EXPECT_FALSE(actions.updateSummary);
    EXPECT_EQ(actions.renameWithAIHelp, noSummary);
    EXPECT_EQ(actions.updateSummaryHelp, noSummary);
    EXPECT_EQ(actions.recording.kind, RecordingCommands::Kind::exportAudio);  // no offload engine
    EXPECT_FALSE(actions.editSpeakers);  // no repair service
    EXPECT_FALSE(actions.runStage);
    EXPECT_FALSE(actions.canRunStage(MeetingStage::protocolDoc));
    EXPECT_FALSE(actions.correct);
    EXPECT_EQ(actions.correctHelp, "Select a phrase within one transcript turn first.");

    doc->selectTranscriptText(TranscriptTurnTextSelection {0, "hello", 0, 5});
    actions = doc->commandActions();
    ASSERT_TRUE(actions.correct);
    EXPECT_EQ(actions.correctHelp, "Correct the selected transcript phrase.");
    actions.correct();
    ASSERT_TRUE(doc->correctionSheet());
    EXPECT_EQ(doc->correctionSheet()->id(), "0-0-5");

    MeetingRecord live = record("m1");
    live.liveStage = MeetingStage::speakers;
    s.speakerRepair = std::make_shared<FakeSpeakerRepair>();
    auto withSummary = document(s);
    withSummary->setRecord(live);
    actions = withSummary->commandActions();
    EXPECT_TRUE(actions.renameWithAI);
    EXPECT_FALSE(actions.updateSummary);  // a live stage holds Update Summary back
    EXPECT_EQ(actions.updateSummaryHelp, "Write this meeting's summary again from the stored transcript.");
    ASSERT_TRUE(actions.editSpeakers);
    actions.editSpeakers();
    EXPECT_TRUE(withSummary->showsSpeakerReview());
    withSummary->setRecord(record("m1"));
    EXPECT_TRUE(withSummary->commandActions().updateSummary);
}

TEST_F(DocumentTest, APlaceholderOffersOnlyAStageTheRunnerCanRunNow)
{
    std::vector<std::string> runs;
    MeetingStageRunner runner {
        .reprocess = [&](const MeetingRecord&) { runs.push_back("reprocess"); return std::optional<MeetingReprocessRefusal> {}; },
        .startSpeakerReview = [&](const std::string&) { runs.push_back("review"); },
    };
    auto s = services();
    s.stageRunner = runner;
    s.speakerRepair = std::make_shared<FakeSpeakerRepair>();
    auto doc = document(s);

    struct Case {
        const char* name;
        std::function<void(MeetingRecord&)> setUp;
        MeetingStageStatus::Kind transcriptStep;
        QString button;
    };
    const Case cases[] = {
        {"waiting for its import", [](MeetingRecord& r) { r.hasAudio = true; r.importIncomplete = true; },
         MeetingStageStatus::Kind::waiting, ""},
        {"recording here, never transcribed", [](MeetingRecord& r) { r.hasAudio = true; },
         MeetingStageStatus::Kind::available, "Transcribe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRecord r = record("m2");
        r.hasTranscript = false;
        c.setUp(r);
        ASSERT_EQ(runner.ladder(r, {}).status(MeetingStage::transcript)->kind(), c.transcriptStep);
        // The list's ladder: the recording is here and the transcript not made yet.
        r.ladder.steps = {{MeetingStage::recording, MeetingStageStatus::done()},
                          {MeetingStage::transcript, runner.ladder(r, {}).status(MeetingStage::transcript).value()}};
        doc->setRecord(r);
        ASSERT_EQ(doc->body(), "placeholder");
        EXPECT_EQ(doc->placeholder().value("actionTitle").toString(), c.button);
        doc->runPlaceholderAction();
    }
    EXPECT_EQ(runs, (std::vector<std::string> {"reprocess"}));

    // A speakers run that starts the review opens the sheet.
    MeetingRecord awaiting = record("m1");
    awaiting.awaitingSpeakerNames = true;
    awaiting.hasSpeakers = true;
    awaiting.hasAudio = true;
    doc->setRecord(awaiting);
    doc->runStage(MeetingStage::speakers);
    EXPECT_TRUE(doc->showsSpeakerReview());
}

TEST_F(DocumentTest, WhileAJobWaitsForTheNamesEveryWayToTheSpeakersLeadsToThatJobsNaming)
{
    std::vector<std::string> calls;
    bool jobWaits = true;
    MeetingStageRunner runner {
        .startSpeakerReview = [&](const std::string& slug) { calls.push_back("review " + slug); },
        .nameWaitingSpeakers = [&](const std::string& slug) { calls.push_back("naming " + slug); return jobWaits; },
    };
    auto s = services();
    s.stageRunner = runner;
    s.speakerRepair = std::make_shared<FakeSpeakerRepair>();
    auto doc = document(s);
    MeetingRecord awaiting = record("m1");
    awaiting.awaitingSpeakerNames = true;
    awaiting.hasSpeakers = true;
    awaiting.hasAudio = true;
    awaiting.liveStage = MeetingStage::speakers;
    awaiting.liveAwaitingNames = true;
    doc->setRecord(awaiting);

    struct Door {
        const char* name;
        std::function<void()> open;
    };
    const Door doors[] = {
        {"the banner's and the placeholder's Review Speakers", [&] { doc->runStage(MeetingStage::speakers); }},
        {"the transcript's unnamed-speakers notice", [&] { doc->reviewSpeakers(); }},
        {"Edit Speakers…", [&] { doc->commandActions().editSpeakers(); }},
        {"the list's request", [&] { doc->takeSpeakerReviewRequest(QStringLiteral("m1")); }},
        {"the rename popover's Edit Speakers…", [&] { doc->setShowsSpeakerReview(true); }},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        calls.clear();
        door.open();
        EXPECT_EQ(calls, (std::vector<std::string> {"naming m1"}));
        EXPECT_FALSE(doc->showsSpeakerReview());  // no second review beside the job's naming
    }

    // Once no job waits (the names were given, or the job is gone), the stored meeting's review opens.
    jobWaits = false;
    calls.clear();
    doc->runStage(MeetingStage::speakers);
    EXPECT_EQ(calls, (std::vector<std::string> {"naming m1", "review m1"}));
    EXPECT_TRUE(doc->showsSpeakerReview());
}

TEST_F(DocumentTest, SheetSavesOnceAtATimeAndAFailureKeepsTheSheetOpen)
{
    auto doc = document(services());
    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    doc->pick(MeetingDetailTab::transcript);

    // A selection that no longer matches the stored text is refused by the service.
    doc->beginCorrection({0, "xyz", 7, 10});
    QCoro::waitFor(doc->applyCorrection({"the", true, true}));
    ASSERT_TRUE(doc->correctionSheet());
    EXPECT_FALSE(doc->correctionError()->empty());
    EXPECT_FALSE(doc->isApplyingCorrection());

    doc->beginCorrection({0, "teh", 7, 10});
    EXPECT_FALSE(doc->correctionError());
    ASSERT_EQ(doc->correctionSheet()->presentation.matchTexts, (std::vector<std::string> {"teh", "teh"}));
    const auto revision = [&] {
        const auto stored = database->meetingBySlug("m1");
        return stored && *stored ? (*stored)->transcriptRevision : -1;
    };
    const std::int64_t before = revision();
    auto first = doc->applyCorrection({"the", false, true});
    EXPECT_TRUE(doc->isApplyingCorrection());
    QCoro::waitFor(doc->applyCorrection({"thee", false, true}));  // dropped while the first runs
    QCoro::waitFor(std::move(first));
    EXPECT_FALSE(doc->correctionSheet());
    EXPECT_FALSE(doc->transcriptSelection());
    EXPECT_EQ(revision(), before + 1);
    EXPECT_FALSE(toasts->hasCurrent());  // nothing remembered: no Dictionary toast

    // The change notification refreshes the content in place.
    ASSERT_TRUE(pollUntil([&] { return doc->findSnapshot() && doc->findSnapshot()->turns[0].text == "we run the numbers"; }));
}

TEST_F(DocumentTest, ATabChangeOrATranscriptChangeClosesTheSheetButOtherMeetingsChangesDoNot)
{
    auto doc = document(services());
    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    doc->pick(MeetingDetailTab::transcript);
    doc->beginCorrection({0, "teh", 7, 10});

    bus.post(AppNotificationName::meetingTranscriptDidChange, {{QStringLiteral("slug"), QStringLiteral("m2")}});
    bus.post(AppNotificationName::meetingTranscriptDidChange, {});
    EXPECT_TRUE(doc->correctionSheet());
    bus.post(AppNotificationName::meetingTranscriptDidChange, {{QStringLiteral("slug"), QStringLiteral("m1")}});
    EXPECT_FALSE(doc->correctionSheet());

    doc->beginCorrection({0, "teh", 7, 10});
    doc->pick(MeetingDetailTab::transcript);  // the same tab again is no change
    EXPECT_TRUE(doc->correctionSheet());
    doc->pick(MeetingDetailTab::protocolDoc);
    EXPECT_FALSE(doc->correctionSheet());
    EXPECT_FALSE(doc->transcriptSelection());
}

TEST_F(DocumentTest, TheUnnamedCountFollowsItsKeyAndDropsALateAnswer)
{
    auto s = services();
    int countReads = 0;
    s.loadUnnamedSpeakerCount = [&](std::string) -> QCoro::Task<std::optional<std::int64_t>> {
        ++countReads;
        co_return 3;
    };
    auto doc = document(s);
    MeetingRecord awaiting = record("m1");
    awaiting.awaitingSpeakerNames = true;
    doc->setRecord(awaiting);
    ASSERT_TRUE(pollUntil([&] { return doc->unnamedSpeakerCount() == 3; }));
    EXPECT_EQ(doc->unnamedSpeakersNotice(), "Three speakers have no names");

    doc->setRecord(record("m1"));  // names given: dropped without a read
    EXPECT_EQ(doc->unnamedSpeakerCount(), std::nullopt);
    EXPECT_EQ(countReads, 1);
    EXPECT_EQ(doc->unnamedSpeakersNotice(), "");
}

TEST_F(DocumentTest, TitleCommitsThroughTheHostWithUndoAndRequestsAreTakenOnlyForThisMeeting)
{
    std::vector<QString> renamed;
    auto doc = document(services());
    MeetingDocumentHost host;
    host.rename = [&](const QString& title) { renamed.push_back(title); };
    doc->setHost(host);
    UndoManager undo;
    doc->setUndoManager(&undo);
    doc->setRecord(record("m1"));

    doc->setTitleFocused(true);
    doc->setDraftTitle(QStringLiteral("  Planning  "));
    doc->commitTitle();
    EXPECT_EQ(renamed, (std::vector<QString> {QStringLiteral("Planning")}));
    EXPECT_EQ(undo.undoActionName(), "Rename Meeting");
    undo.undo();
    EXPECT_EQ(renamed.back(), "Meeting m1");

    doc->setDraftTitle(QStringLiteral("Draft"));
    doc->cancelTitleEdit();  // Escape: back to the title, nothing renamed
    EXPECT_EQ(doc->draftTitle(), "Meeting m1");
    EXPECT_EQ(renamed.size(), 2u);

    EXPECT_FALSE(doc->takeTitleFocusRequest(QStringLiteral("m2")));
    EXPECT_EQ(doc->titleFocusGeneration(), 0);
    EXPECT_TRUE(doc->takeTitleFocusRequest(QStringLiteral("m1")));
    EXPECT_EQ(doc->titleFocusGeneration(), 1);
    EXPECT_FALSE(doc->takeSpeakerReviewRequest(QStringLiteral("m2")));
    EXPECT_TRUE(doc->takeSpeakerReviewRequest(QStringLiteral("m1")));  // taken, but without a repair service
    EXPECT_FALSE(doc->showsSpeakerReview());                          // there is no review to show
}

std::string storedTurnText(MeetingsDatabase& db, const std::string& slug, std::size_t turn)
{
    const LoadedMeetingData data = MeetingDetailContent::loadData(slug, db);
    return turn < data.turns.size() ? data.turns[turn].text : std::string();
}

TEST_F(DocumentTest, TheFindBarCorrectsTheMeetingShownNow)
{
    auto doc = document(services());
    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    FindBarModel& bar = *doc->findBar();
    EXPECT_FALSE(doc->showsFindBar());
    bar.present();
    EXPECT_TRUE(doc->showsFindBar());

    // The hooks installed for m1 are replaced when m2 comes: the correction lands in m2.
    doc->setRecord(record("m2"));
    EXPECT_FALSE(doc->showsFindBar());  // nothing loaded for m2 yet
    ASSERT_TRUE(loaded(*doc));
    bar.present();
    bar.setQuery("hello");
    bar.requestCorrecting();
    bar.setCorrectForm("Hallo");
    bar.next();
    ASSERT_TRUE(bar.canApplyCorrection());
    bar.correct(false);
    EXPECT_TRUE(pollUntil([&] { return storedTurnText(*database, "m2", 0) == "Hallo there"; }));
    EXPECT_EQ(storedTurnText(*database, "m1", 0), "we run teh numbers");
}

TEST_F(DocumentTest, SummaryHighlightsLandOnTheMatchedCharactersOfTheStyledSummary)
{
    auto doc = document(services());
    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    QTextDocument* summary = doc->summaryDocument();
    ASSERT_TRUE(summary);
    FindBarModel& bar = *doc->findBar();
    bar.setQuery("i");
    EXPECT_TRUE(doc->summaryHighlights().isEmpty());  // the bar is hidden: nothing painted

    bar.present();
    const QVariantList highlights = doc->summaryHighlights();
    ASSERT_EQ(highlights.size(), 4);  // Decisions twice, Ship, it: across a heading and a list item
    for (const QVariant& highlight : highlights) {
        QTextCursor cursor(summary);
        cursor.setPosition(highlight.toMap().value("begin").toInt());
        cursor.setPosition(highlight.toMap().value("end").toInt(), QTextCursor::KeepAnchor);
        EXPECT_EQ(cursor.selectedText(), "i");
    }
    bar.next();
    const int current = doc->summaryCurrentMatch();
    ASSERT_GE(current, 0);
    bar.next();
    EXPECT_EQ(doc->summaryCurrentMatch(), (current + 1) % 4);

    // A new version with the same summary keeps the document, and with it the view's selection.
    QSignalSpy replaced(doc.get(), &MeetingDocumentController::summaryDocumentChanged);
    doc->setRecord(record("m1", 2));
    ASSERT_TRUE(pollUntil([&] { return reads == 2 && doc->isLoaded(); }));
    EXPECT_EQ(doc->summaryDocument(), summary);
    EXPECT_EQ(replaced.count(), 0);

    // Its colours are the palette's: a new palette styles it again.
    const QPalette before = QGuiApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Text, Qt::white);
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(replaced.count(), 1);
    QGuiApplication::setPalette(before);
    QTextDocument* restyled = doc->summaryDocument();
    ASSERT_TRUE(restyled);

    doc->setRecord(record("m2"));
    ASSERT_TRUE(loaded(*doc));
    EXPECT_EQ(doc->summaryDocument(), nullptr);
    EXPECT_EQ(doc->summaryCurrentMatch(), -1);

    // Going back finds the styled summary kept; a changed summary is styled anew.
    doc->setRecord(record("m1", 2));
    ASSERT_TRUE(loaded(*doc));
    EXPECT_EQ(doc->summaryDocument(), restyled);
    store("M1", "m1", "# Sync\n\nShipped.\n", {turnRow("M1", 0, 0, "we run teh numbers")});
    doc->setRecord(record("m1", 3));
    ASSERT_TRUE(pollUntil([&] { return doc->isLoaded() && doc->summaryDocument() != restyled; }));
    EXPECT_TRUE(doc->summaryDocument()->toPlainText().contains(QStringLiteral("Shipped.")));
}

TEST_F(DocumentTest, TheTranscriptTabsSelectionFeedsCorrectWhichOpensTheTabsSheet)
{
    auto doc = document(services());
    doc->setRecord(record("m1"));
    ASSERT_TRUE(loaded(*doc));
    doc->pick(MeetingDetailTab::transcript);
    const QVariantMap selection {{"turnIndex", 1}, {"text", "teh"}, {"begin", 0}, {"end", 3}};
    doc->selectTranscript(selection);
    ASSERT_EQ(doc->transcriptSelection(), (TranscriptTurnTextSelection {1, "teh", 0, 3}));

    QSignalSpy requested(doc.get(), &MeetingDocumentController::correctionRequested);
    auto actions = doc->commandActions();
    ASSERT_TRUE(actions.correct);
    actions.correct();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toMap(), selection);
    ASSERT_TRUE(doc->correctionSheet());
    EXPECT_EQ(doc->correctionSheet()->id(), "1-0-3");

    doc->selectTranscript(QVariant());
    EXPECT_FALSE(doc->transcriptSelection());
    EXPECT_FALSE(doc->commandActions().correct);
}

// Reads that finish only when the test lets them, one meeting at a time.
class ResolveGate {
public:
    void wait(const std::string& slug)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open.contains(slug); });
    }
    void open(const std::string& slug)
    {
        const std::lock_guard lock(m_mutex);
        m_open.insert(slug);
        m_changed.notify_all();
    }
private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_open;
};

TEST_F(DocumentTest, WhereTheAudioIsIsAskedOffTheGuiThreadAndALateAnswerForAnotherMeetingIsDropped)
{
    const std::filesystem::path mix = folder / "mix.wav";
    ASSERT_EQ(shell("sox -q -n -r 8000 -c 1 -b 16 " + quoted(mix) + " synth 5 sine 440"), 0);
    auto gate = std::make_shared<ResolveGate>();
    auto s = services();
    int asked = 0;
    int answered = 0;
    s.resolveAudio = [&, gate, mix](MeetingRecord record) -> QCoro::Task<ResolvedAudio> {
        ++asked;
        auto reading = awaitOnWorker([gate, mix, slug = record.slug]() -> ResolvedAudio {
            gate->wait(slug);
            if (slug == "m1") {
                return resolvedaudio::Playable {mix, mix.parent_path(), "Archive"};
            }
            return resolvedaudio::NeedsDownload {"Bucket"};
        });
        ResolvedAudio answer = co_await std::move(reading);
        ++answered;
        co_return answer;
    };
    const auto allAnswered = [&] { return pollUntil([&] { return answered == asked; }); };
    const auto content = [](MeetingDocumentController& doc) {
        return doc.transport().value(QStringLiteral("content")).toString().toStdString();
    };
    MeetingRecord m1 = record("m1");
    m1.audioLocation = MeetingAudioLocation::offloaded("D1", "m1_mix.wav");
    MeetingRecord m2 = record("m2");
    m2.audioLocation = MeetingAudioLocation::offloaded("D2", "m2_mix.wav");

    auto doc = document(s);
    // Both reads are held on their workers: the GUI thread went on and shows the bar busy.
    doc->setRecord(m1);
    EXPECT_EQ(content(*doc), "resolving");
    EXPECT_FALSE(doc->canSeek());
    doc->togglePlayback();
    doc->setRecord(m2);
    EXPECT_EQ(content(*doc), "resolving");

    gate->open("m2");
    ASSERT_TRUE(pollUntil([&] { return content(*doc) == "download"; }));
    EXPECT_EQ(doc->transport().value(QStringLiteral("message")).toString(), "Bucket");
    // m1's answer comes last and is for a meeting no longer shown; nor does its play request survive.
    gate->open("m1");
    ASSERT_TRUE(allAnswered());
    EXPECT_EQ(content(*doc), "download");
    EXPECT_EQ(player.state(), MeetingAudioPlayer::State::idle);

    // Back on m1, Play before the answer: it plays once the answer is there.
    doc->setRecord(m1);
    doc->togglePlayback();
    ASSERT_TRUE(pollUntil([&] { return player.state() == MeetingAudioPlayer::State::playing; }));
    EXPECT_EQ(player.recordID(), "m1");
    EXPECT_EQ(content(*doc), "player");
    // Pausing what plays asks nothing again.
    const int before = asked;
    doc->togglePlayback();
    EXPECT_EQ(player.state(), MeetingAudioPlayer::State::paused);
    EXPECT_EQ(asked, before);
    player.stop();

    // A document closed while its read is held drops the answer.
    MeetingRecord m3 = record("m3");
    m3.audioLocation = MeetingAudioLocation::offloaded("D1", "m3_mix.wav");
    doc->setRecord(m3);
    doc.reset();
    gate->open("m3");
    ASSERT_TRUE(allAnswered());
}

}  // namespace
