#include "Meetings/UI/SpeakerReviewSheetModel.h"

#include "Capture/CaptureEvidence.h"
#include "FakeSpeakerRepair.h"
#include "Meetings/Presentation/CaptureEvidencePresentation.h"
#include "Support/UndoManager.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "../../UI/ToastTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Kind = SpeakerRepairPhase::Kind;

struct SheetTest : ::testing::Test {
    SheetTest() { toasts.hostDidAppear(&toasts, nullptr); }  // shown at once, not queued

    FakeSpeakerRepair service;
    ToastCenter toasts {std::make_shared<HeldScheduler>(), std::make_shared<SilentAnnouncer>()};
    std::vector<std::string> events;
    SpeakerReviewSheetModel sheet {"m", service, &toasts, {},
                                   [this] { events.push_back(toasts.hasCurrent() ? "close after toast" : "close"); },
                                   {}};
};

TEST_F(SheetTest, AppearingStartsAReviewOnlyWhenNoneIsUnderWay)
{
    sheet.appeared();
    EXPECT_EQ(service.calls, (std::vector<std::string> {"start m"}));
    EXPECT_EQ(sheet.content(), "progress");
    EXPECT_EQ(sheet.progressMessage(), "Loading speakers…");

    service.set("m", {Kind::review});
    sheet.appeared();  // closed and opened again: shown where it stands
    EXPECT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(sheet.content(), "review");
}

TEST_F(SheetTest, ASavedReviewClosesTheSheetThenSaysSoAndReturnsToIdleWhenItGoes)
{
    service.set("m", {Kind::saving});
    EXPECT_EQ(sheet.progressMessage(), "Saving speaker changes…");
    sheet.disappeared();  // not saved: left as it is
    EXPECT_TRUE(service.calls.empty());

    service.set("m", {Kind::saved});
    EXPECT_EQ(events, (std::vector<std::string> {"close"}));
    ASSERT_TRUE(toasts.hasCurrent());
    EXPECT_EQ(toasts.message(), "Speakers updated");
    service.set("m", {Kind::saved});  // a second notice of the same phase closes nothing more
    EXPECT_EQ(events.size(), 1u);

    sheet.disappeared();
    EXPECT_EQ(service.calls, (std::vector<std::string> {"dismiss m"}));
}

TEST_F(SheetTest, ChoicesAndFailureGoBackToTheService)
{
    service.set("m", {Kind::chooseLegacyProfile, {"Ann", "Ben", "Cy"}});
    EXPECT_EQ(sheet.content(), "legacyChoice");
    EXPECT_EQ(sheet.legacyMessage(),
              "Older samples for Ann, Ben, and Cy cannot be linked to a specific meeting. Choose how to handle them.");
    sheet.keepLegacySamples();
    sheet.replaceLegacySamples();
    sheet.back();

    const std::pair<std::int64_t, const char*> counts[] = {
        {1, "1 manual correction couldn't be matched safely after re-analysis."},
        {0, "0 manual corrections couldn't be matched safely after re-analysis."},
        {3, "3 manual corrections couldn't be matched safely after re-analysis."},
    };
    for (const auto& [count, text] : counts) {
        service.set("m", {Kind::chooseCorrectionPolicy, {}, count});
        EXPECT_EQ(sheet.correctionDetail(), text);
    }
    sheet.keepCurrentWording();
    sheet.useNewTranscription();

    service.set("m", {Kind::failed, {}, 0, "The recording is gone."});
    EXPECT_EQ(sheet.content(), "failed");
    EXPECT_EQ(sheet.failureDetail(), "The recording is gone.");
    sheet.tryAgain();
    sheet.close();
    sheet.volumeMounted();
    EXPECT_EQ(service.calls, (std::vector<std::string> {"keep m", "replace m", "back m", "current wording m",
                                                        "new wording m", "start m", "cancel m", "refresh m"}));
    EXPECT_EQ(events, (std::vector<std::string> {"close"}));
}

TEST_F(SheetTest, NamesTypedInTheRowsAreKeptAndSavedWithTheQueuesUndoManagerElseTheWindows)
{
    SpeakerRepairPhase review {Kind::review};
    review.speakers = {{"Speaker 1", "Ann", 65}, {"Speaker 2", "", 12}};
    service.set("m", review);
    ASSERT_EQ(sheet.speakers().size(), 2);
    EXPECT_EQ(sheet.speakers().at(0).toMap().value("name"), "Ann");

    sheet.setName("Speaker 2", "Ben");
    EXPECT_EQ(service.calls.back(), "draft m Speaker 1=Ann Speaker 2=Ben");
    EXPECT_EQ(sheet.speakers().at(1).toMap().value("name"), "Ben");

    UndoManager windowUndo;
    UndoManager toastUndo;
    sheet.setUndoManager(&windowUndo);
    sheet.confirm();  // the queue's host reported no undo manager
    EXPECT_EQ(service.calls.back(), "save m Speaker 1=Ann Speaker 2=Ben");
    EXPECT_EQ(service.savedWith, &windowUndo);
    toasts.hostDidAppear(&toasts, &toastUndo);
    sheet.confirm();
    EXPECT_EQ(service.savedWith, &toastUndo);

    service.set("m", {Kind::saving});
    const auto calls = service.calls.size();
    sheet.confirm();  // only a review can be saved
    EXPECT_EQ(service.calls.size(), calls);

    sheet.skip();
    EXPECT_EQ(service.calls.back(), "cancel m");
    EXPECT_EQ(events, (std::vector<std::string> {"close"}));
}

TEST_F(SheetTest, TheAudioNoticeOffersItsOneActionAndTheCaptureNoticeReadsTheDraft)
{
    using Action = SpeakerReviewAudioNotice::Action;
    struct Case {
        std::optional<SpeakerReviewAudioNotice> audio;
        const char* notice;
        const char* action;
        const char* call;  // what the action asks of the service; empty for none
    };
    const Case cases[] = {
        {SpeakerReviewAudioNotice {"Stored in NAS.", Action::download}, "Stored in NAS.", "Download", "download m"},
        {SpeakerReviewAudioNotice {"Connect NAS.", Action::recheck}, "Connect NAS.", "Try Again", "refresh m"},
        {SpeakerReviewAudioNotice {"Downloading the recording\u2026"}, "Downloading the recording\u2026", "", ""},
        {std::nullopt, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        if (c.audio) {
            service.audio["m"] = *c.audio;
        } else {
            service.audio.erase("m");
        }
        service.calls.clear();
        EXPECT_EQ(sheet.audioNotice(), c.notice);
        EXPECT_EQ(sheet.audioActionTitle(), c.action);
        sheet.performAudioAction();
        EXPECT_EQ(service.calls, std::string(c.call).empty() ? std::vector<std::string> {}
                                                             : std::vector<std::string> {c.call});
    }

    CaptureEvidence evidence;
    evidence.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    evidence.failures = {{CaptureEvidence::Source::app, CaptureEvidence::FailureKind::interrupted, 10.0, 20.0}};
    const auto expected = CaptureEvidencePresentation::message(evidence);
    ASSERT_TRUE(expected);
    SpeakerRepairPhase review {Kind::review};
    service.set("m", review);
    EXPECT_EQ(sheet.captureNotice(), "");
    review.captureEvidenceJSON = CaptureEvidenceCodec::encode(evidence);
    service.set("m", review);
    EXPECT_EQ(sheet.captureNotice().toStdString(), *expected);
}

}  // namespace

TEST_F(SheetTest, TheDialogSaysNamesStayWithThisMeetingOnlyWhenNoVoicesAreKept)
{
    struct Case {
        std::function<bool()> profilesActive;
        bool localOnlyNotice;
        bool asksForAttestation;  // a new name given while voices are kept needs the user's word
    };
    SpeakerRepairPhase review {Kind::review};
    review.speakers = {{"R_S1", "", 12}};
    SpeakerNamingData data;
    data.embeddings = {{"R_S1", {1, 0, 0}}};
    review.namingData = data;
    service.set("m", review);
    const Case cases[] = {{{}, true, false}, {[] { return false; }, true, false}, {[] { return true; }, false, true}};
    for (const Case& c : cases) {
        SpeakerReviewSheetModel shown {"m", service, &toasts, {}, [] {}, c.profilesActive};
        ASSERT_TRUE(shown.dialog());
        shown.dialog()->appeared();
        EXPECT_EQ(shown.dialog()->showsLocalOnlyNotice(), c.localOnlyNotice);

        shown.dialog()->setName(0, QStringLiteral("Dana"));
        shown.dialog()->save();
        EXPECT_EQ(shown.dialog()->attestationOpen(), c.asksForAttestation);
    }
}

TEST_F(SheetTest, TheDialogShowsTheServiceDraftAndHandsReanalysisBack)
{
    SpeakerRepairPhase review {Kind::review};
    review.speakers = {{"R_S1", "Ann", 12}, {"R_S2", "Ben", 8}};
    SpeakerNamingData data;
    data.jobID = QUuid::createUuid();
    data.mapping = {{"R_S1", "Ann"}, {"R_S2", "Ben"}};
    data.speakingTimes = {{"R_S1", 12}, {"R_S2", 8}};
    data.segments = {{0, 4, "R_S1"}, {4, 8, "R_S2"}};
    data.isDualSource = true;
    review.namingData = data;
    service.set("m", review);
    ASSERT_TRUE(sheet.dialog());
    EXPECT_TRUE(sheet.dialog()->canReanalyze());
    EXPECT_TRUE(sheet.dialog()->isCompletedMeeting());

    sheet.dialog()->showReanalysis();
    sheet.dialog()->setExactCount(true);
    sheet.dialog()->setRerunCount(3);
    sheet.dialog()->analyze();
    ASSERT_FALSE(service.calls.empty());
    EXPECT_TRUE(service.calls.back().starts_with("reanalyze m 3")) << service.calls.back();

    // While it runs the draft says so; stopping goes back to the service.
    data.analysisState = SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::preparingAudio);
    review.namingData = data;
    service.set("m", review);
    EXPECT_TRUE(sheet.dialog()->analyzing());
    sheet.dialog()->cancelAnalysis();
    EXPECT_EQ(service.calls.back(), "stop m");

    // A review of a meeting whose recording is not here only renames.
    review.manualOnly = true;
    data.analysisState = SpeakerAnalysisState::idle();
    review.namingData = data;
    service.set("m", review);
    EXPECT_FALSE(sheet.dialog()->canReanalyze());
}

TEST_F(SheetTest, TheDialogKnowsTheWorkspacesSavedVoicesAndANamelessRowIsUnidentified)
{
    SpeakerRepairPhase review {Kind::review};
    review.speakers = {{"R_S1", "", 12}, {"R_S2", "Ann", 8}};
    review.knownSpeakerNames = {"Ann", "Ben"};
    SpeakerNamingData data;
    data.embeddings = {{"R_S1", {1, 0, 0}}, {"R_S2", {0, 1, 0}}};
    review.namingData = data;
    service.set("m", review);
    SpeakerReviewSheetModel shown {"m", service, &toasts, {}, [] {}, [] { return true; }};
    ASSERT_TRUE(shown.dialog());
    shown.dialog()->appeared();
    SpeakerRowsModel& rows = *shown.dialog()->rows();
    ASSERT_EQ(rows.rowCount(), 2);
    const auto cell = [&](int row, int role) { return rows.data(rows.index(row), role); };
    EXPECT_EQ(cell(0, SpeakerRowsModel::statusTextRole).toString().toStdString(), "Unidentified");
    EXPECT_EQ(cell(1, SpeakerRowsModel::statusTextRole).toString().toStdString(), "Suggested: Ann");
    // The saved names are offered as chips in a row with nothing typed.
    EXPECT_EQ(cell(0, SpeakerRowsModel::chipsRole).toStringList().join(u',').toStdString(), "Ann,Ben");

    // Ben's voice is kept already: naming him asks nobody's word again, and the save goes ahead.
    shown.dialog()->setName(0, QStringLiteral("Ben"));
    shown.dialog()->save();
    EXPECT_FALSE(shown.dialog()->attestationOpen()) << shown.dialog()->attestationNames().join(u',').toStdString();
    EXPECT_EQ(service.calls.back(), "save m R_S1=Ben R_S2=Ann");
}
