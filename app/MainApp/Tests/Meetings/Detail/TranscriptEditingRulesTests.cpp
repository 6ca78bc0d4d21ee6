#include "Meetings/Detail/TranscriptEditingRules.h"

#include <gtest/gtest.h>

namespace {

TEST(TranscriptSpeakerRenameState, RenameIsOfferedForANewTrimmedName)
{
    struct Case {
        const char* name;
        const char* typed;
        bool saving;
        bool enabled;
    };
    const Case cases[] = {
        {"unchanged", "Speaker 1", false, false},
        {"spaces around the same name", "  Speaker 1\n", false, false},
        {"only white space", " \t\n ", false, false},
        {"empty", "", false, false},
        {"case differs", "speaker 1", false, true},
        {"new name with spaces", "  Ann ", false, true},
        {"saving", "Ann", true, false},
        {"no-break space around the same name", "\xC2\xA0Speaker 1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptSpeakerRenameState::canRename(c.typed, "Speaker 1", c.saving), c.enabled);
    }
    // The label itself is not trimmed.
    EXPECT_TRUE(TranscriptSpeakerRenameState::canRename("Ann", "Ann ", false));
}

TEST(TranscriptSpeakerRenameState, OneRenameAtATimeAndAFailureStaysUntilTheNextOpening)
{
    TranscriptSpeakerRenameState state;
    state.open("Speaker 1");
    EXPECT_EQ(state, (TranscriptSpeakerRenameState {true, "Speaker 1", std::nullopt, false}));
    state.draft = "Ann";
    ASSERT_TRUE(state.beginRename());
    EXPECT_FALSE(state.beginRename());
    state.finishRename("A transcript update is already in progress.");
    EXPECT_EQ(state, (TranscriptSpeakerRenameState {true, "Ann", "A transcript update is already in progress.", false}));

    state.close();
    EXPECT_EQ(state.error, "A transcript update is already in progress.");
    state.open("Speaker 1");
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(state.draft, "Speaker 1");

    ASSERT_TRUE(state.beginRename());
    state.finishRename(std::nullopt);
    EXPECT_FALSE(state.showsPopover);
    EXPECT_FALSE(state.isRenaming);
}

TEST(TranscriptCorrectionSubmission, TheNormalisedFormMustDifferFromTheVisibleText)
{
    struct Case {
        const char* name;
        const char* typed;
        const char* visible;
        bool submits;
    };
    const Case cases[] = {
        {"empty", "", "Kubernetes", false},
        {"spaces and line breaks", " \n\t ", "Kubernetes", false},
        {"the visible text", "Kubernetes", "Kubernetes", false},
        {"the visible text with a trailing space", "Kubernetes ", "Kubernetes", false},
        {"full-width letters of the visible text", "\xEF\xBC\xAB" "ubernetes", "Kubernetes", false},
        {"decomposed accent of a composed visible text", "Cafe\xCC\x81", "Caf\xC3\xA9", false},
        {"a new spelling", "Kubernetes API", "Kubernetes", true},
        {"case differs", "kubernetes", "Kubernetes", true},
        {"the visible text is not trimmed", "Kubernetes", "Kubernetes ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptCorrectionSubmission::canSubmit(c.typed, c.visible), c.submits);
    }
}

TEST(TranscriptCorrectionSubmission, AllMatchesIsOfferedAndSentOnlyForSeveralPlaces)
{
    using namespace TranscriptCorrectionSubmission;
    EXPECT_EQ(command("K8s", true, true, 1), (TranscriptCorrectionCommand {"K8s", true, false}));
    EXPECT_EQ(command(" K8s", false, true, 2), (TranscriptCorrectionCommand {" K8s", false, true}));
    EXPECT_EQ(command("K8s", true, false, 3), (TranscriptCorrectionCommand {"K8s", true, false}));
    EXPECT_FALSE(offersAllMatches(0));
    EXPECT_EQ(allMatchesTitle(3), "Correct all 3 matches in this transcript");
}

}  // namespace

namespace {

MeetingDetailContent::Turn turnWith(std::int64_t id, std::string text, std::vector<TranscriptCorrectionRow> corrections = {})
{
    MeetingDetailContent::Turn turn;
    turn.id = id;
    turn.speaker = "Ann";
    turn.text = std::move(text);
    turn.corrections = std::move(corrections);
    return turn;
}

TEST(TranscriptCorrectionSheetInputs, AnExactCorrectionReopensWithWhatWasRecognised)
{
    TranscriptCorrectionRow earlier;
    earlier.originalText = "cube nets";
    earlier.correctedUTF16Start = 4;
    earlier.correctedUTF16Length = 10;
    const auto turn = turnWith(2, "use Kubernetes now", {earlier});
    EXPECT_EQ(TranscriptCorrectionSheetInputs::from(turn, {2, "Kubernetes", 4, 14}),
              (TranscriptCorrectionSheetInputs {"cube nets", "Kubernetes", "Kubernetes"}));
    EXPECT_EQ(TranscriptCorrectionSheetInputs::from(turn, {2, "Kubernetes n", 4, 16}),
              (TranscriptCorrectionSheetInputs {"Kubernetes n", "Kubernetes n", ""}));
}

TEST(TranscriptCorrectionSubmission, MatchCountCountsEveryPlaceAndNoneForAnEmptyForm)
{
    TranscriptCorrectionRow earlier;
    earlier.originalText = "sink";
    earlier.correctedUTF16Start = 0;
    earlier.correctedUTF16Length = 4;
    const std::vector<MeetingDetailContent::Turn> turns {turnWith(0, "sink the sink"), turnWith(1, "sink it"),
                                                         turnWith(2, "sync sink", {earlier})};
    const TranscriptTurnTextSelection selection {0, "sink", 0, 4};
    using TranscriptCorrectionSubmission::matchCount;
    EXPECT_EQ(matchCount(turns, selection, "sync"), 4);
    EXPECT_EQ(matchCount(turns, selection, "  "), 0);
}

}  // namespace

TEST(TranscriptTurnMenu, CommandsFollowTheSelectionAndTheSpeechEngine)
{
    using Speech = TranscriptTurnMenu::Speech;
    struct Case {
        const char* name;
        int selection;
        int text;
        bool engine;
        bool speaking;
        TranscriptTurnMenu menu;
    };
    const Case cases[] = {
        {"no engine: the speech command is left out", 4, 10, false, false, {true, true, true, Speech::none, false}},
        {"no engine, nothing selected", 0, 10, false, false, {false, false, true, Speech::none, false}},
        {"engine, a selection", 4, 10, true, false, {true, true, true, Speech::start, true}},
        {"engine, nothing selected", 0, 10, true, false, {false, false, true, Speech::start, false}},
        {"empty turn", 0, 0, true, false, {false, false, false, Speech::start, false}},
        {"speaking, nothing selected: Stop still works", 0, 10, true, true, {false, false, true, Speech::stop, true}},
        {"speaking, a selection", 3, 10, true, true, {true, true, true, Speech::stop, true}},
        {"speaking but the engine failed since", 3, 10, false, true, {true, true, true, Speech::none, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptTurnMenu::of(c.selection, c.text, c.engine, c.speaking), c.menu);
    }
    EXPECT_EQ(TranscriptTurnMenu::speechTitle(Speech::start), "Start Speaking");
    EXPECT_EQ(TranscriptTurnMenu::speechTitle(Speech::stop), "Stop Speaking");
    EXPECT_EQ(TranscriptTurnMenu::speechTitle(Speech::none), "");
}
