// The People list's pure rules: filtering, relative times, the name verdict, the forget
// confirmation and its late plans, the footer, and the statistics rows.
#include "Naming/UI/KnownVoicesFormatting.h"
#include "Naming/UI/PeopleListRules.h"
#include "Naming/UI/RecognitionStatsPresentation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

std::vector<StoredSpeaker> named(std::vector<std::string> names)
{
    std::vector<StoredSpeaker> speakers;
    for (auto& name : names) {
        StoredSpeaker speaker;
        speaker.name = std::move(name);
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

std::vector<std::string> namesOf(const std::vector<StoredSpeaker>& speakers)
{
    std::vector<std::string> names;
    for (const auto& speaker : speakers) {
        names.push_back(speaker.name);
    }
    return names;
}

const WorkspaceID personal = WorkspaceID::personal();
const WorkspaceID work {"work"};

}  // namespace

TEST(KnownVoicesFormatting, FilterIgnoresCaseButNotAccentsAndKeepsTheQueryAsTyped)
{
    const auto people = named({"Anna", "Bob", "Dan", "René", "Mary  Ann", "ANDREA"});
    struct Case {
        std::string query;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"", {"Anna", "Bob", "Dan", "René", "Mary  Ann", "ANDREA"}},
        {"an", {"Anna", "Dan", "Mary  Ann", "ANDREA"}},
        {"AN", {"Anna", "Dan", "Mary  Ann", "ANDREA"}},
        {"ren", {"René"}},
        {"rene", {}},     // accents count at secondary strength
        {"RENÉ", {"René"}},
        {"  ", {"Mary  Ann"}},  // two spaces, not trimmed
        {" an", {"Mary  Ann"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(namesOf(KnownVoicesFormatting::filterSpeakers(people, c.query)), c.kept);
    }
}

TEST(KnownVoicesFormatting, LastHeardIsNeverOrARelativePhrase)
{
    using namespace std::chrono;
    const VoiceTimestamp now = VoiceTimestamp(milliseconds(1'700'000'000'000));
    EXPECT_EQ(KnownVoicesFormatting::lastUsedLabel(std::nullopt, now, "en_US"), "Never");
    EXPECT_EQ(KnownVoicesFormatting::lastUsedLabel(now - days(3), now, "en_US"), "3 days ago");
    EXPECT_EQ(KnownVoicesFormatting::lastUsedLabel(now - hours(2), now, "en_US"), "2 hr. ago");
    EXPECT_EQ(KnownVoicesFormatting::lastUsedLabel(now - days(800), now, "en_US"), "2 yr. ago");
    EXPECT_EQ(KnownVoicesFormatting::lastUsedLabel(now - days(3), now, "de_DE"), "vor 3 Tagen");
}

TEST(KnownVoicesFormatting, MergeCandidatesLeaveOutOnlyTheExactName)
{
    const auto people = named({"Ann", "ann", "Bob", "Ann"});
    EXPECT_EQ(KnownVoicesFormatting::mergeCandidateNames(people, "Ann"), (std::vector<std::string> {"ann", "Bob"}));
    EXPECT_EQ(KnownVoicesFormatting::mergeCandidateNames(people, ""), (std::vector<std::string> {"Ann", "ann", "Bob", "Ann"}));
}

TEST(PersonNameEdit, VerdictTrimsThenComparesExactly)
{
    using K = PersonNameEdit::Kind;
    const std::vector<std::string> others {"Bob", "Carla"};
    struct Case {
        std::string proposed;
        PersonNameEdit verdict;
    };
    const Case cases[] = {
        {"", {K::empty, {}}},
        {" \n\t", {K::empty, {}}},
        {"Ann", {K::unchanged, {}}},
        {"  Ann  ", {K::unchanged, {}}},  // the trimmed draft equals the current name
        {"ann", {K::rename, "ann"}},      // letter case makes a new name
        {" Annie \n", {K::rename, "Annie"}},
        {"Bob", {K::taken, "Bob"}},
        {"\u00A0Bob ", {K::taken, "Bob"}},
        {"bob", {K::rename, "bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(PersonNameEdit::verdict(c.proposed, "Ann", others), c.verdict);
    }
}

TEST(PeopleListRules, APlanIsAcceptedOnlyForTheTargetStillShown)
{
    const ErasureTarget ann {"Ann", personal};
    const SpeakerErasurePlan annPlan {"Ann", personal, {"m1"}, 0, {}};
    struct Case {
        const char* what;
        std::optional<SpeakerErasurePlan> plan;
        std::optional<ErasureTarget> current;
        bool accepted;
    };
    const Case cases[] = {
        {"same target", annPlan, ann, true},
        {"alert closed", annPlan, std::nullopt, false},
        {"another person shown now", annPlan, ErasureTarget {"Bob", personal}, false},
        {"same name, other workspace", annPlan, ErasureTarget {"Ann", work}, false},
        {"no plan", std::nullopt, ann, false},
        {"plan about someone else", SpeakerErasurePlan {"Bob", personal, {}, 0, {}}, ann, false},
        {"plan from another workspace", SpeakerErasurePlan {"Ann", work, {}, 0, {}}, ann, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PeopleListRules::acceptedErasurePlan(c.plan, ann, c.current).has_value(), c.accepted);
    }
}

TEST(PeopleListRules, ForgetConfirmationTexts)
{
    const ErasureTarget ann {"Ann", personal};
    const std::string general =
        "Their saved voice and every stored voice sample are deleted. The words they spoke stay. This cannot be undone.";
    struct Case {
        const char* what;
        bool hasErasure;
        std::optional<SpeakerErasurePlan> plan;
        PeopleListRules::ForgetConfirmation texts;
    };
    const Case cases[] = {
        {"without the erasure service", false, std::nullopt,
         {"Delete saved voice?", "Delete", "Ann will be removed. This cannot be undone."}},
        {"plan still loading", true, std::nullopt, {"Forget Ann?", "Forget", general}},
        {"plan of another person", true, SpeakerErasurePlan {"Bob", personal, {"m1"}, 1, {}},
         {"Forget Ann?", "Forget", general}},
        {"no meetings, no summaries", true, SpeakerErasurePlan {"Ann", personal, {}, 0, {}},
         {"Forget Ann?", "Forget", "Their saved voice and every stored voice sample are deleted. This cannot be undone."}},
        {"meetings and summaries", true, SpeakerErasurePlan {"Ann", personal, {"m1", "m2"}, 1, {}},
         {"Forget Ann?", "Forget",
          "Their saved voice and every stored voice sample are deleted. In 2 meeting(s) their name becomes "
          "\u201cSpeaker 1\u201d; the words they spoke stay. Generated summaries are marked out of date and may still "
          "mention them by name. This cannot be undone."}},
        {"open naming dialogs", true, SpeakerErasurePlan {"Ann", personal, {"m1"}, 1, {"m1", "m3"}},
         {"Forget Ann?", "Forget",
          "Finish naming speakers for 2 meeting(s) first. Otherwise saving that dialog would bring this voice back."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PeopleListRules::forgetConfirmation(ann, c.hasErasure, c.plan), c.texts);
    }
}

TEST(PeopleListRules, FooterAndMergeCommand)
{
    using F = PeopleListRules::FooterPresentation;
    const std::string add = "Add a person from an existing recording.";
    const std::string finish = "Finish the open naming dialog before adding people.";
    const std::string busy = "A meeting is being processed, so this may take longer than usual.";
    struct Case {
        const char* what;
        bool canEnroll, namingActive, busyQueue, selection;
        F footer;
    };
    const Case cases[] = {
        {"no enrolment, busy", false, false, true, false, {false, false, add, false, "Select a person first.", ""}},
        {"enrolment idle", true, false, false, true, {true, true, add, true, "Forget the selected person.", ""}},
        {"naming dialog open", true, true, false, false, {true, false, finish, false, "Select a person first.", ""}},
        {"queue busy", true, false, true, false, {true, true, add, false, "Select a person first.", busy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PeopleListRules::footer(c.canEnroll, c.namingActive, c.busyQueue, c.selection), c.footer);
    }
    EXPECT_EQ(PeopleListRules::mergeCommand(0), (PeopleListRules::MergeCommandState {false, "Needs a second person to merge into."}));
    EXPECT_EQ(PeopleListRules::mergeCommand(1), (PeopleListRules::MergeCommandState {false, "Needs a second person to merge into."}));
    EXPECT_EQ(PeopleListRules::mergeCommand(2), (PeopleListRules::MergeCommandState {true, std::nullopt}));
    EXPECT_EQ(PeopleModal::merge("Ann").identity(), "merge:Ann");
    EXPECT_EQ(PeopleModal::forget({"Ann", work}).identity(), "delete:work:Ann");
}

TEST(RecognitionStatsPresentation, RowsRoundHalvesAwayFromZero)
{
    using A = RecognitionAction;
    using Row = RecognitionStatsPresentation::Row;
    struct Case {
        const char* what;
        RecognitionStats::Aggregate aggregate;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"two of three accepted",
         {4, {{A::autoAccepted, 1}, {A::accepted, 2}, {A::skipped, 1}}},
         {{"Confirmations", 3, false, 0, 1}, {"Accepted", 2, true, 67, 3}, {"Corrected", 0, true, 0, 3},
          {"Added", 0, true, 0, 3}, {"Skipped", 1, true, 33, 3}, {"Dismissed", 0, true, 0, 3},
          {"Auto-accepted", 1, false, 0, 1}}},
        {"only auto-accepted",
         {2, {{A::autoAccepted, 2}}},
         {{"Confirmations", 0, false, 0, 1}, {"Accepted", 0, true, 0, 1}, {"Corrected", 0, true, 0, 1},
          {"Added", 0, true, 0, 1}, {"Skipped", 0, true, 0, 1}, {"Dismissed", 0, true, 0, 1},
          {"Auto-accepted", 2, false, 0, 1}}},
        {"one in eight is 12.5: 13",
         {8, {{A::corrected, 1}, {A::added, 7}}},
         {{"Confirmations", 8, false, 0, 1}, {"Accepted", 0, true, 0, 8}, {"Corrected", 1, true, 13, 8},
          {"Added", 7, true, 88, 8}, {"Skipped", 0, true, 0, 8}, {"Dismissed", 0, true, 0, 8},
          {"Auto-accepted", 0, false, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RecognitionStatsPresentation::rows(c.aggregate), c.rows);
    }
}

TEST(RecognitionStatsPresentation, AVoiceCountsOnlyDecisionsThatKeptItsName)
{
    RecognitionEvent kept;
    kept.userName = "Ann";
    RecognitionEvent suggestedOnly;
    suggestedOnly.autoName = "Ann";
    suggestedOnly.userName = "Bob";
    RecognitionEvent unnamed;
    unnamed.autoName = "Ann";
    RecognitionEvent otherCase;
    otherCase.userName = "ann";
    const std::vector<RecognitionEvent> events {kept, suggestedOnly, unnamed, otherCase};
    EXPECT_EQ(RecognitionStatsPresentation::keptFor(events, "Ann"), std::vector<RecognitionEvent> {kept});
    EXPECT_EQ(RecognitionStatsPresentation::keptFor(events, std::nullopt).size(), 4U);
    EXPECT_EQ(RecognitionStatsPresentation::windowSeconds(RecognitionStatsPresentation::WindowChoice::seven), 604'800.0);
    EXPECT_EQ(RecognitionStatsPresentation::windowTitle(RecognitionStatsPresentation::WindowChoice::ninety), "Last 90 days");
}
