#include "Meetings/UI/MeetingDocumentSupport.h"
#include "Meetings/UI/PlaybackTransport.h"
#include "Meetings/UI/ProcessingStepsStrip.h"
#include "Meetings/UI/SummaryControlsView.h"
#include "Meetings/UI/TitleHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

MeetingDetailContent::Turn turn(std::int64_t id, std::string text, std::vector<TranscriptCorrectionRow> corrections = {})
{
    MeetingDetailContent::Turn t;
    t.id = id;
    t.text = std::move(text);
    t.corrections = std::move(corrections);
    return t;
}

TranscriptCorrectionRow correction(std::int64_t turnIndex, std::string original, std::int64_t start, std::int64_t length)
{
    TranscriptCorrectionRow row;
    row.turnIndex = turnIndex;
    row.originalText = std::move(original);
    row.correctedUTF16Start = start;
    row.correctedUTF16Length = length;
    return row;
}

TEST(PlaybackTimeFormatting, RoundsHalvesUpAndNeverShowsLessThanZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {59.5, "1:00"},    {0.4, "0:00"},        {-3, "0:00"},       {36000, "10:00:00"}, {5, "0:05"},
        {65.4, "1:05"},    {3599.6, "1:00:00"}, {3725, "1:02:05"}, {nan, "0:00"},       {inf, "0:00"},
        {0, "0:00"},       {0.5, "0:01"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(PlaybackTimeFormatting::clock(seconds), text);
    }
}

TEST(PlaybackTransportPresentation, EachResolutionShowsItsOwnBar)
{
    using Content = PlaybackTransportPresentation::Content;
    using namespace resolvedaudio;
    struct Case {
        const char* name;
        ResolvedAudio resolved;
        bool downloading;
        PlaybackTransportPresentation bar;
    };
    const Case cases[] = {
        {"local file", Playable {"/m/mix.wav", "/m", {}}, false, {Content::player, {}, true, 12, 90}},
        {"fetch running", Playable {"/m/mix.wav", "/m", {}}, true, {Content::downloading}},
        {"at a destination", NeedsDownload {"NAS"}, false, {Content::download, "NAS", false, 0, 600}},
        {"volume away", Disconnected {"Archive"}, false,
         {Content::disconnected, "Connect Archive to play", false, 0, 600}},
        {"missing", Missing {"NAS"}, false,
         {Content::disconnected, "Recording not found in NAS", false, 0, 600}},
        {"bad copy", VerificationFailed {}, false,
         {Content::disconnected, "Recording failed its integrity check", false, 0, 600}},
        {"nothing to play", Unavailable {}, false, {Content::none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaybackTransportPresentation::make(c.resolved, c.downloading, 600.0, true, 12, 90), c.bar);
    }
    // Before the first play the record's length gives the bar a slider; without one there is none.
    const auto fresh = PlaybackTransportPresentation::make(Playable {"/m/mix.wav", "/m", {}}, false, 600.0,
                                                           false, 0, 0);
    EXPECT_EQ(fresh.duration, 600);
    EXPECT_FALSE(fresh.isPlaying);
    EXPECT_EQ(PlaybackTransportPresentation::make(NeedsDownload {"NAS"}, false, std::nullopt,
                                                  false, 0, 0)
                  .duration,
              0);
}

TEST(TranscriptCorrectionPresentation, AnEarlierCorrectionOpensPrefilledAndMatchesCountOnlyOtherWording)
{
    // Turn 1 corrected "teh" at 4..7 into "the"; turn 2 has the same range corrected too.
    const std::vector turns {turn(0, "teh cat and teh dog"), turn(1, "and the end", {correction(1, "teh", 4, 3)}),
                             turn(2, "say the word", {correction(2, "tha", 4, 3)})};

    const TranscriptTurnTextSelection exact {1, "the", 4, 7};
    const auto editing = TranscriptCorrectionPresentation::make(exact, turns);
    EXPECT_EQ(editing.recognizedText, "teh");
    EXPECT_EQ(editing.initialCorrectedText, "the");

    const TranscriptTurnTextSelection wider {1, "the ", 4, 8};
    const auto fresh = TranscriptCorrectionPresentation::make(wider, turns);
    EXPECT_EQ(fresh.recognizedText, "the ");
    EXPECT_EQ(fresh.initialCorrectedText, "");

    const TranscriptTurnTextSelection typo {0, "teh", 0, 3};
    const auto places = TranscriptCorrectionPresentation::make(typo, turns);
    EXPECT_EQ(places.recognizedText, "teh");
    EXPECT_EQ(places.matchTexts, (std::vector<std::string> {"teh", "teh"}));
}

TEST(TranscriptCorrectionPresentation, MatchCountComparesTheTrimmedCompatibilityForm)
{
    const TranscriptCorrectionPresentation presentation {"teh", "", {"teh", "teh", "the"}};
    const std::pair<const char*, int> cases[] = {
        {"  the \n", 2}, {"", 0}, {" \t\n", 0}, {"teh", 1}, {"other", 3},
        {"\xEF\xBD\x94he", 2},  // a full-width t composes to "the"
    };
    for (const auto& [typed, count] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(presentation.matchCount(typed), count);
    }
    const TranscriptCorrectionPresentation ligature {"flow", "", {"flow", "fix"}};
    EXPECT_EQ(ligature.matchCount("\xEF\xAC\x82ow"), 1);  // "ﬂow" is "flow" after NFKC
}

TEST(TranscriptCorrectionSheetState, IdentityIsTurnAndRange)
{
    const TranscriptCorrectionSheetState sheet {{4, "phrase!", 10, 17}, {}};
    EXPECT_EQ(sheet.id(), "4-10-17");
    const TranscriptCorrectionSheetState other {{4, "phrase", 10, 16}, {}};
    EXPECT_NE(sheet.id(), other.id());
}

TEST(Utf16Slice, RefusesRangesOutsideTheTextOrInsideASurrogatePair)
{
    const std::string text = "a\xF0\x9F\x98\x80" "b";  // a, one astral character (two units), b
    EXPECT_EQ(utf16Slice(text, {1, 3}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Slice(text, {3, 4}), "b");
    EXPECT_EQ(utf16Slice(text, {2, 4}), std::nullopt);
    EXPECT_EQ(utf16Slice(text, {1, 2}), std::nullopt);
    EXPECT_EQ(utf16Slice(text, {3, 5}), std::nullopt);
}

ProtocolTemplate templ(std::string id, std::string name, bool enabled = true)
{
    ProtocolTemplate t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.isEnabled = enabled;
    return t;
}

TEST(ProtocolTemplatePresentation, NamesFallBackToGeneralAndChoicesKeepTheCurrentDisabledOne)
{
    const std::vector list {templ("general", "Allgemein"), templ("standup", "Stand-up"), templ("retro", "Retro", false),
                            templ("retro2", "Retro")};
    struct Case {
        const char* name;
        std::vector<ProtocolTemplate> templates;
        std::optional<std::string> current;
        std::string label;
        std::vector<std::string> choices;
    };
    const Case cases[] = {
        {"chosen", list, "standup", "Stand-up", {"general", "standup", "retro2"}},
        {"none chosen", list, std::nullopt, "Allgemein", {"general", "standup", "retro2"}},
        {"deleted", list, "gone", "Allgemein", {"general", "standup", "retro2"}},
        {"disabled current", list, "retro", "Retro", {"general", "standup", "retro", "retro2"}},
        {"no general in the list", {templ("retro", "Retro", false)}, "gone", "General", {}},
        {"empty", {}, std::nullopt, "General", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProtocolTemplatePresentation::name(c.current, c.templates), c.label);
        std::vector<std::string> ids;
        for (const auto& choice : ProtocolTemplatePresentation::choices(c.templates, c.current)) {
            ids.push_back(choice.id);
        }
        EXPECT_EQ(ids, c.choices);
    }
}

TEST(SummaryLanguagePresentation, DefaultFirstThenTheOtherLanguages)
{
    const auto others = SummaryLanguagePresentation::others("English");
    ASSERT_EQ(others.size(), 24u);
    EXPECT_EQ(others.front(), "Bulgarian");
    EXPECT_EQ(others.back(), "Ukrainian");
    EXPECT_EQ(std::ranges::count(others, std::string("English")), 0);
    EXPECT_EQ(SummaryLanguagePresentation::others("Klingon").size(), 25u);

    const auto entries = SummaryLanguagePresentation::entries("English", "English");
    EXPECT_EQ(entries.front(), (SummaryLanguagePresentation::Entry {"English", "English (Default)", true, true}));
    EXPECT_EQ(std::ranges::count_if(entries, [](const auto& e) { return e.checked; }), 1);
    const auto elsewhere = SummaryLanguagePresentation::entries("Esperanto", "English");
    EXPECT_EQ(std::ranges::count_if(elsewhere, [](const auto& e) { return e.checked; }), 0);

    MeetingRecord record;
    EXPECT_EQ(SummaryLanguagePresentation::current(record, "English"), "English");
    record.protocolLanguageApplied = "German";
    EXPECT_EQ(SummaryLanguagePresentation::current(record, "English"), "German");
    record.protocolLanguage = "French";
    EXPECT_EQ(SummaryLanguagePresentation::current(record, "English"), "French");
}

MeetingStageLadder::Step step(MeetingStage stage, MeetingStageStatus status, bool fromSavedVoices = false)
{
    return {stage, std::move(status), fromSavedVoices, {}};
}

TEST(ProcessingStepsStrip, ListsStepsThatNeedExplainingAndSaysWhenAFailureBlocks)
{
    using S = MeetingStageStatus;
    const auto failed = S::failed(MeetingStageFailure::interrupted);
    struct Case {
        const char* name;
        MeetingStageLadder ladder;
        std::vector<std::string> titles;
        std::vector<std::string> details;
    };
    const Case cases[] = {
        {"all settled", {{step(MeetingStage::recording, S::done()), step(MeetingStage::transcript, S::done()),
                          step(MeetingStage::speakers, S::waiting()), step(MeetingStage::protocolDoc, S::done())}},
         {}, {}},
        {"named from saved voices", {{step(MeetingStage::recording, S::done()),
                                      step(MeetingStage::speakers, S::done(), true)}},
         {"3 · Speakers"}, {"Named from your saved voices"}},
        {"failure with a waiting step after it",
         {{step(MeetingStage::recording, S::done()), step(MeetingStage::transcript, failed),
           step(MeetingStage::protocolDoc, S::waiting())}},
         {"2 · Transcript"}, {"Interrupted: the app closed during this step, so nothing after it can run"}},
        {"failure at the end", {{step(MeetingStage::recording, S::done()), step(MeetingStage::transcript, failed)}},
         {"2 · Transcript"}, {"Interrupted: the app closed during this step"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> titles;
        std::vector<std::string> details;
        for (const auto& row : ProcessingStepsStrip::rows(c.ladder)) {
            titles.push_back(row.title);
            details.push_back(row.detail.value_or(""));
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(details, c.details);
    }

    const MeetingStageLadder running {{step(MeetingStage::recording, S::done()), step(MeetingStage::transcript, S::running()),
                                       step(MeetingStage::speakers, S::off())}};
    const auto rows = ProcessingStepsStrip::rows(running);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].running);
    EXPECT_EQ(rows[0].symbol, "");
    EXPECT_TRUE(rows[1].dimmed);
    EXPECT_EQ(rows[1].style, MeetingStagePresentation::SegmentStyle::skipped);
}

TEST(TitleHeaderDraft, CommitsOnlyATrimmedChangeAndKeepsTypingAgainstOutsideTitles)
{
    TitleHeaderDraft header;
    header.recordChanged("Sync");
    header.setFocused(true, "Sync");
    header.edit("  Weekly sync  ");
    EXPECT_EQ(header.commit("Sync"), "Weekly sync");

    header.edit("   ");
    EXPECT_EQ(header.commit("Sync"), std::nullopt);
    EXPECT_EQ(header.draft(), "Sync");  // blank: the title comes back
    header.edit("Sync");
    EXPECT_EQ(header.commit("Sync"), std::nullopt);

    header.edit("Plan");
    header.cancel("Sync");  // Escape
    EXPECT_EQ(header.draft(), "Sync");
    EXPECT_FALSE(header.isFocused());
    EXPECT_EQ(header.setFocused(false, "Sync"), std::nullopt);  // already unfocused: nothing commits

    header.setFocused(true, "Sync");
    header.edit("Plan");
    header.titleChanged("Auto title");  // arrives while typing: the draft stays
    EXPECT_EQ(header.draft(), "Plan");
    EXPECT_EQ(header.setFocused(false, "Auto title"), "Plan");  // leaving the field commits

    header.setFocused(true, "Plan");
    header.edit("half typed");
    header.recordChanged("Other meeting");  // another meeting replaces the draft even with focus
    EXPECT_EQ(header.draft(), "Other meeting");
}

}  // namespace
