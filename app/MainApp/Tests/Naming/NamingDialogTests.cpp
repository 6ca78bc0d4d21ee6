// The naming dialog's decisions without a view: reset, save with its attestation step, keep
// for later, close, re-analysis, similar voices, separation and the grace period.
#include "Naming/SpeakerNamingDialog.h"

#include <gtest/gtest.h>

namespace {

using Names = std::map<std::string, std::string>;
using Kind = SpeakerNamingDialog::Effect::Kind;

// Three speakers S1..S3; S2 is suggested as Ana. Each has a voice and two clean turns.
SpeakerNamingDialogInputs threeSpeakers()
{
    SpeakerNamingDialogInputs inputs;
    auto& data = inputs.data;
    data.jobID = QUuid::createUuid();
    data.revision = QUuid::createUuid();
    data.meetingTitle = "Weekly";
    data.mapping = {{"S1", "S1"}, {"S2", "Ana"}, {"S3", "S3"}};
    data.speakingTimes = {{"S1", 65}, {"S2", 30}, {"S3", 12}};
    data.embeddings = {{"S1", {1, 0, 0}}, {"S2", {0, 1, 0}}, {"S3", {0, 0, 1}}};
    data.segments = {{0, 4, "S1"}, {5, 9, "S2"}, {10, 14, "S3"}, {15, 19, "S1"}, {20, 24, "S1"}};
    data.audioPath = "/recordings/weekly.wav";
    inputs.knownSpeakerNames = {"Ana", "Bea"};
    inputs.profilesActive = true;
    inputs.supportsReanalysis = true;
    return inputs;
}

std::vector<Kind> kinds(const SpeakerNamingDialog::Effects& effects)
{
    std::vector<Kind> out;
    for (const auto& effect : effects) {
        out.push_back(effect.kind);
    }
    return out;
}

const SpeakerNamingResult* answerOf(const SpeakerNamingDialog::Effects& effects)
{
    for (const auto& effect : effects) {
        if (effect.kind == Kind::answer) {
            return &effect.result;
        }
    }
    return nullptr;
}

SpeakerNamingDialog presented(SpeakerNamingDialogInputs inputs)
{
    SpeakerNamingDialog dialog(std::move(inputs));
    (void)dialog.present(0);
    return dialog;
}

const VoiceTimestamp savedAt {std::chrono::milliseconds(1'800'000'000'000)};

}  // namespace

TEST(SpeakerNamingDialog, ResetTakesDraftsThenSuggestionsAndCountsPeopleForTheStepper)
{
    auto inputs = threeSpeakers();
    inputs.data.draftNames = Names {{"S1", "Cy"}};
    auto dialog = presented(inputs);
    EXPECT_EQ(dialog.state().names, (std::vector<std::string> {"Cy", "Ana", ""}));
    EXPECT_EQ(dialog.state().rerunCount, 3);

    // An empty draft map counts as no drafts.
    inputs.data.draftNames = Names {};
    EXPECT_EQ(presented(inputs).state().names, (std::vector<std::string> {"", "Ana", ""}));

    struct Case { int speakers; int rerunCount; };
    for (const Case c : {Case {0, 1}, Case {1, 1}, Case {5, 5}}) {
        SCOPED_TRACE(c.speakers);
        SpeakerNamingDialogInputs counted;
        for (int i = 0; i < c.speakers; ++i) {
            counted.data.mapping["S" + std::to_string(i + 1)] = "S" + std::to_string(i + 1);
        }
        EXPECT_EQ(presented(counted).state().rerunCount, c.rerunCount);
    }
}

TEST(SpeakerNamingDialog, SaveAnswersOnceUntilASaveErrorArrives)
{
    auto inputs = threeSpeakers();
    inputs.profilesActive = false;  // no voices kept: no sheet
    auto dialog = presented(inputs);
    (void)dialog.setName(0, "  Bea ");

    const auto effects = dialog.save();
    EXPECT_EQ(kinds(effects), (std::vector {Kind::stopPlayback, Kind::answer}));
    ASSERT_NE(answerOf(effects), nullptr);
    EXPECT_EQ(answerOf(effects)->kind, SpeakerNamingResult::Kind::confirmed);
    EXPECT_EQ(answerOf(effects)->confirmation.mapping, (Names {{"S1", "Bea"}, {"S2", "Ana"}, {"S3", "Unidentified speaker 3"}}));
    EXPECT_TRUE(answerOf(effects)->confirmation.attestations.empty());

    EXPECT_TRUE(dialog.save().empty());
    EXPECT_TRUE(dialog.skip().empty());

    inputs.saveError = "Couldn't save the names.";
    EXPECT_TRUE(dialog.setInputs(inputs, 1).empty());  // same revision: no reset
    EXPECT_EQ(dialog.state().names[0], "  Bea ");
    // With an error shown, every Save is accepted.
    EXPECT_NE(answerOf(dialog.save()), nullptr);
    EXPECT_NE(answerOf(dialog.save()), nullptr);
}

TEST(SpeakerNamingDialog, NewPeopleGoThroughTheSheetAndOnlyCheckedOnesGetRecords)
{
    auto dialog = presented(threeSpeakers());
    (void)dialog.setName(0, "Cy");
    (void)dialog.setName(2, "Dee");

    EXPECT_EQ(answerOf(dialog.save()), nullptr);
    const Names pending {{"S1", "Cy"}, {"S2", "Ana"}, {"S3", "Dee"}};
    EXPECT_EQ(dialog.state().pendingAttestation, pending);
    EXPECT_EQ(dialog.attestationNames(pending), (std::vector<std::string> {"Cy", "Dee"}));

    // Cancel keeps the names, and the next Save brings the sheet back.
    dialog.cancelAttestation();
    EXPECT_TRUE(dialog.state().pendingAttestation.empty());
    EXPECT_EQ(dialog.state().names, (std::vector<std::string> {"Cy", "Ana", "Dee"}));
    (void)dialog.save();
    ASSERT_EQ(dialog.state().pendingAttestation, pending);

    // A name the sheet never listed cannot be vouched for.
    const auto effects = dialog.completeAttestation({"Cy", "Ana"}, savedAt, std::nullopt);
    const auto* result = answerOf(effects);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->confirmation.mapping, pending);
    ASSERT_EQ(result->confirmation.attestations.size(), 1U);
    const auto& record = result->confirmation.attestations.at("Cy");
    EXPECT_EQ(record.attestedAt, savedAt);
    EXPECT_EQ(record.basisType, "operator-attestation");
    EXPECT_EQ(record.consentTextVersion, 4);
    EXPECT_EQ(record.appVersion, "?");
    EXPECT_FALSE(record.evidence);
    EXPECT_TRUE(dialog.state().pendingAttestation.empty());
    EXPECT_TRUE(dialog.save().empty());  // answered
}

TEST(SpeakerNamingDialog, ANewRevisionUnderTheSheetKeepsTheSheetAndResetsTheNames)
{
    auto inputs = threeSpeakers();
    auto dialog = presented(inputs);
    (void)dialog.setName(0, "Cy");
    dialog.setKnownExpanded(1, true);
    dialog.showReanalysis();
    (void)dialog.save();
    ASSERT_FALSE(dialog.state().pendingAttestation.empty());

    inputs.data.revision = QUuid::createUuid();
    EXPECT_EQ(kinds(dialog.setInputs(inputs, 5)), (std::vector {Kind::stopPlayback}));
    EXPECT_FALSE(dialog.state().pendingAttestation.empty());
    EXPECT_EQ(dialog.state().names, (std::vector<std::string> {"", "Ana", ""}));
    EXPECT_TRUE(dialog.state().knownExpanded.empty());
    EXPECT_FALSE(dialog.state().showsReanalysis);
    EXPECT_FALSE(dialog.state().completedJobID);
}

TEST(SpeakerNamingDialog, ClosingKeepsAnUnansweredInitialNamingForLaterOnce)
{
    struct Case {
        const char* name;
        SpeakerReviewContext context;
        bool saveError;
        bool savedFirst;
        bool skips;
    };
    const Case cases[] = {
        {"initial naming, unanswered", SpeakerReviewContext::initialNaming(), false, false, true},
        {"initial naming, saved", SpeakerReviewContext::initialNaming(), false, true, false},
        {"initial naming with a save error", SpeakerReviewContext::initialNaming(), true, false, false},
        {"finished meeting", SpeakerReviewContext::completedMeeting(false, false), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inputs = threeSpeakers();
        inputs.profilesActive = false;
        inputs.reviewContext = c.context;
        if (c.saveError) {
            inputs.saveError = "failed";
        }
        auto dialog = presented(inputs);
        (void)dialog.setName(0, "Cy");
        if (c.savedFirst) {
            (void)dialog.save();
        }
        const auto effects = dialog.close();
        if (c.skips) {
            EXPECT_EQ(kinds(effects), (std::vector {Kind::stopPlayback, Kind::draftChange, Kind::answer}));
            EXPECT_EQ(effects[1].drafts, (Names {{"S1", "Cy"}, {"S2", "Ana"}, {"S3", ""}}));
            EXPECT_EQ(answerOf(effects)->kind, SpeakerNamingResult::Kind::skipped);
            EXPECT_EQ(kinds(dialog.close()), (std::vector {Kind::stopPlayback}));  // once
        } else {
            EXPECT_EQ(kinds(effects), (std::vector {Kind::stopPlayback}));
        }
    }
}

TEST(SpeakerNamingDialog, ReanalysisUsesTheControlsOrAutomaticAndCanBeAskedAgain)
{
    auto dialog = presented(threeSpeakers());
    (void)dialog.setName(0, " Cy ");
    dialog.setReanalysisMode(SpeakerReanalysisMode::exact);
    dialog.setRerunCount(5);

    auto effects = dialog.startReanalysis();
    EXPECT_EQ(kinds(effects), (std::vector {Kind::stopPlayback, Kind::answer}));
    EXPECT_EQ(answerOf(effects)->kind, SpeakerNamingResult::Kind::reanalyze);
    EXPECT_EQ(answerOf(effects)->speakerCount, SpeakerCountConstraint::exactTotal(5));
    EXPECT_EQ(answerOf(effects)->draftMapping, (Names {{"S1", "Cy"}, {"S2", "Ana"}}));

    // "Use Automatic" ignores the controls; neither answer closes the naming.
    EXPECT_EQ(answerOf(dialog.useAutomatic())->speakerCount, SpeakerCountConstraint::automatic());
    dialog.setReanalysisMode(SpeakerReanalysisMode::automatic);
    EXPECT_EQ(answerOf(dialog.startReanalysis())->speakerCount, SpeakerCountConstraint::automatic());
    EXPECT_EQ(dialog.state().rerunCount, 5);  // kept while automatic
    EXPECT_EQ(answerOf(dialog.cancelAnalysis())->kind, SpeakerNamingResult::Kind::cancelReanalysis);
    EXPECT_EQ(answerOf(dialog.cancelAnalysis())->kind, SpeakerNamingResult::Kind::cancelReanalysis);

    dialog.setRerunCount(11);
    EXPECT_EQ(dialog.state().rerunCount, 10);
    dialog.setRerunCount(0);
    EXPECT_EQ(dialog.state().rerunCount, 1);
}

TEST(SpeakerNamingDialog, SamePersonCopiesTheFirstNameOrTheSecondWhenTheFirstIsBlank)
{
    struct Case { std::string first, second, expectedFirst, expectedSecond; };
    const Case cases[] = {
        {"", "Ana", "Ana", "Ana"},
        {"  ", " Ana", " Ana", " Ana"},  // copied as typed
        {"Ana", "Bea", "Ana", "Ana"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + "/" + c.second);
        auto inputs = threeSpeakers();
        inputs.data.embeddings["S3"] = {1, 0, 0.01F};  // S1 and S3 sound alike
        auto dialog = presented(inputs);
        const auto pairs = dialog.similarVoicePairs();
        ASSERT_EQ(pairs.size(), 1U);
        EXPECT_EQ(dialog.row(0).status.text, "Needs review");
        (void)dialog.setName(0, c.first);
        (void)dialog.setName(2, c.second);
        (void)dialog.merge(pairs[0]);
        EXPECT_EQ(dialog.state().names[0], c.expectedFirst);
        EXPECT_EQ(dialog.state().names[2], c.expectedSecond);
        EXPECT_TRUE(dialog.similarVoicePairs().empty());
        EXPECT_EQ(dialog.row(0).status.text, "Unidentified");
    }
}

TEST(SpeakerNamingDialog, TheGracePeriodEndsOnlyOnceItsTimeHasPassed)
{
    auto inputs = threeSpeakers();
    inputs.gracePeriod = 0.75;
    SpeakerNamingDialog dialog(inputs);
    (void)dialog.present(10);
    EXPECT_TRUE(dialog.state().keyboardGracePeriodActive);
    EXPECT_FALSE(dialog.tick(10.5));
    EXPECT_TRUE(dialog.tick(10.75));
    EXPECT_FALSE(dialog.state().keyboardGracePeriodActive);

    // A new revision starts it again; none without a grace period.
    inputs.data.revision = QUuid::createUuid();
    (void)dialog.setInputs(inputs, 20);
    EXPECT_TRUE(dialog.state().keyboardGracePeriodActive);
    inputs.gracePeriod = 0;
    EXPECT_FALSE(presented(inputs).state().keyboardGracePeriodActive);
}

TEST(SpeakerNamingDialog, RowStatusFollowsMicrophoneThenSimilarVoicesThenSuggestion)
{
    auto dual = threeSpeakers();
    dual.data.mapping = {{"M_S1", "Ana"}, {"R_S1", "Bea"}, {"R_S2", "R_S2"}};
    dual.data.speakingTimes.clear();
    dual.data.segments.clear();
    dual.data.isDualSource = true;
    auto single = threeSpeakers();
    single.data.singleSourceTrack = TranscriptSourceTrack::mic;

    struct Case { const char* name; SpeakerNamingDialogInputs inputs; std::vector<std::string> statuses; };
    const Case cases[] = {
        {"one track", threeSpeakers(), {"Unidentified", "Suggested: Ana", "Unidentified"}},
        {"two tracks", dual, {"You · Microphone", "Suggested: Bea", "Unidentified"}},
        {"the microphone track alone", single, {"You · Microphone", "You · Microphone", "You · Microphone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> statuses;
        for (const auto& row : presented(c.inputs).rows()) {
            statuses.push_back(row.status.text);
        }
        EXPECT_EQ(statuses, c.statuses);
    }
}

TEST(SpeakerNamingDialog, SeparationStartsWithTheFirstSampleAsSpeakerAAndSendsEveryAnchor)
{
    auto inputs = threeSpeakers();
    inputs.canSeparate = true;
    auto dialog = presented(inputs);
    ASSERT_EQ(dialog.row(0).samples.size(), 3U);
    EXPECT_TRUE(dialog.row(0).offersSeparation);
    EXPECT_FALSE(dialog.row(1).offersSeparation);  // one sample

    dialog.beginSeparation("S1");  // no detailed voice data yet
    EXPECT_TRUE(dialog.row(0).separationUnavailable);
    EXPECT_FALSE(dialog.row(0).isSeparating);

    inputs.data.chunkEmbeddings = {{"S1", TranscriptSourceTrack::single, 0, 4, {}}};
    (void)dialog.setInputs(inputs, 1);
    dialog.beginSeparation("S1");
    auto row = dialog.row(0);
    EXPECT_TRUE(row.isSeparating);
    EXPECT_FALSE(row.separationUnavailable);
    EXPECT_EQ(row.marks, (std::vector {SpeakerSampleGroup::person1, SpeakerSampleGroup::notSure, SpeakerSampleGroup::notSure}));
    EXPECT_FALSE(row.canSubmitSeparation);
    EXPECT_TRUE(dialog.submitSeparation("S1").empty());

    dialog.setSampleMark(row.sampleKeys[1], SpeakerSampleGroup::person2);
    const auto effects = dialog.submitSeparation("S1");
    ASSERT_EQ(kinds(effects), (std::vector {Kind::separate}));
    const auto& s = row.samples;
    const std::vector<SpeakerSampleAnchor> anchors {{s[0].start, s[0].end, SpeakerSampleGroup::person1},
                                                    {s[1].start, s[1].end, SpeakerSampleGroup::person2},
                                                    {s[2].start, s[2].end, SpeakerSampleGroup::notSure}};
    EXPECT_EQ(effects[0].separation.anchors, anchors);
    EXPECT_EQ(effects[0].separation.speakerLabel, "S1");

    // Opening it again starts afresh.
    dialog.cancelSeparation();
    dialog.beginSeparation("S1");
    EXPECT_EQ(dialog.row(0).marks[1], SpeakerSampleGroup::notSure);
}

TEST(SpeakerNamingDialog, APlayedSampleClearsEveryFailureMark)
{
    auto dialog = presented(threeSpeakers());
    dialog.playbackFailed("S1");
    EXPECT_TRUE(dialog.row(0).playbackFailed);
    dialog.playbackStarted(dialog.row(1).sampleKeys[0]);
    EXPECT_FALSE(dialog.row(0).playbackFailed);
    const auto sample = dialog.row(1).samples.at(0);
    EXPECT_EQ(dialog.row(1).playingSampleID, sampleKey("S2", sample.start, sample.end));
    EXPECT_FALSE(dialog.row(0).playingSampleID == dialog.row(0).sampleKeys.at(0));
}

TEST(SpeakerNamingDialog, ChipsFollowTheTypedTextAndNewSavedNames)
{
    auto inputs = threeSpeakers();
    auto dialog = presented(inputs);
    EXPECT_EQ(dialog.row(0).chips.visible, (std::vector<std::string> {"Ana", "Bea"}));
    (void)dialog.setName(0, "B");
    EXPECT_EQ(dialog.row(0).chips.visible, (std::vector<std::string> {"Bea"}));
    // Saved names that change under the same payload reach the chips.
    inputs.knownSpeakerNames.push_back("Bob");
    (void)dialog.setInputs(inputs, 1);
    EXPECT_EQ(dialog.row(0).chips.visible, (std::vector<std::string> {"Bea", "Bob"}));
    dialog.setKnownExpanded(0, true);
    (void)dialog.setName(0, "");
    EXPECT_EQ(dialog.row(0).chips.visible.size(), 3U);
}
