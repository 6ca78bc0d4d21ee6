#include "Meetings/UI/MeetingsListPresentation.h"

#include <gtest/gtest.h>

namespace {

MeetingRecord record(std::string slug, std::string title, std::optional<double> seconds = std::nullopt)
{
    MeetingRecord r;
    r.slug = std::move(slug);
    r.title = std::move(title);
    r.durationSeconds = seconds;
    return r;
}

using Slugs = std::set<std::string>;

TEST(MeetingsListSelection, DetailCountsSelectedSlugsNotMeetings)
{
    const std::vector<MeetingRecord> meetings {record("a", "A"), record("b", "B")};
    struct Case {
        const char* name;
        Slugs selection;
        MeetingsListSelection::Detail detail;
    };
    const Case cases[] = {
        {"nothing", {}, MeetingsListSelection::Detail::empty},
        {"one held", {"a"}, MeetingsListSelection::Detail::document},
        {"one the store lacks", {"gone"}, MeetingsListSelection::Detail::empty},
        {"two, one of them held", {"a", "gone"}, MeetingsListSelection::Detail::summary},
        {"two held", {"a", "b"}, MeetingsListSelection::Detail::summary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingsListSelection::detail(c.selection, meetings), c.detail);
    }
    // The summary lists what the store holds, in its order.
    const auto selected = MeetingsListSelection::selectedRecords(meetings, {"gone", "b", "a"});
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].slug, "a");
    EXPECT_EQ(selected[1].slug, "b");
}

TEST(MeetingsListSelection, NarrowingTheRowsDeselectsAndWideningDoesNotSelectAgain)
{
    const std::vector<std::string> all {"a", "b", "c"};
    const std::vector<std::string> narrowed {"a"};
    EXPECT_EQ(MeetingsListSelection::pruned({"a", "b"}, all), std::nullopt);  // already within: untouched
    EXPECT_EQ(MeetingsListSelection::pruned({}, narrowed), std::nullopt);
    const auto kept = MeetingsListSelection::pruned({"a", "b"}, narrowed);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, Slugs {"a"});
    EXPECT_EQ(MeetingsListSelection::pruned({"b"}, narrowed), Slugs {});
    // Widening again: the pruned selection is simply within the rows.
    EXPECT_EQ(MeetingsListSelection::pruned(*kept, all), std::nullopt);
}

TEST(MeetingsListSelection, ClicksSelectAloneToggleAndSelectRanges)
{
    using MeetingsListSelection::Click;
    const std::vector<std::string> rows {"a", "b", "c", "d"};
    struct Case {
        const char* name;
        Slugs before;
        std::size_t row;
        Click click;
        std::optional<std::size_t> anchor;
        Slugs after;
    };
    const Case cases[] = {
        {"plain click replaces", {"a", "b"}, 2, Click::only, std::nullopt, {"c"}},
        {"ctrl adds", {"a"}, 2, Click::toggle, std::nullopt, {"a", "c"}},
        {"ctrl removes", {"a", "c"}, 2, Click::toggle, std::nullopt, {"a"}},
        {"shift downwards", {"b"}, 3, Click::range, 1, {"b", "c", "d"}},
        {"shift upwards", {"d"}, 0, Click::range, 3, {"a", "b", "c", "d"}},
        {"shift without anchor", {}, 1, Click::range, std::nullopt, {"b"}},
        {"anchor past the rows", {}, 1, Click::range, 9, {"b", "c", "d"}},
        {"row past the rows", {"a"}, 4, Click::only, std::nullopt, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingsListSelection::clicked(c.before, rows, c.row, c.click, c.anchor), c.after);
    }
}

TEST(MeetingsSearchDebounce, OnlyTextUnchangedForThePauseIsSearchedOnce)
{
    MeetingsSearchDebounce debounce;
    // "review" typed with 0.1 s between keystrokes.
    const std::string word = "review";
    for (std::size_t i = 0; i < word.size(); ++i) {
        const double now = 0.1 * double(i);
        EXPECT_EQ(debounce.take(now), std::nullopt);
        debounce.textChanged(word.substr(0, i + 1), now);
    }
    EXPECT_EQ(debounce.take(0.5 + 0.19), std::nullopt);
    EXPECT_EQ(debounce.deadline(), 0.5 + MeetingsSearchDebounce::pause);
    EXPECT_EQ(debounce.take(0.7), "review");
    EXPECT_EQ(debounce.take(0.9), std::nullopt);  // once
}

TEST(MeetingsSearchDebounce, BlankTextCancelsAndLateAnswersAreDropped)
{
    MeetingsSearchDebounce debounce;
    debounce.textChanged(" ab ", 0);
    const auto searched = debounce.generation();
    EXPECT_EQ(debounce.take(1), " ab ");  // as typed: the search splits words itself
    EXPECT_TRUE(debounce.isCurrent(searched));
    debounce.textChanged("ab", 1.1);
    EXPECT_FALSE(debounce.isCurrent(searched));  // its answer would belong to an older text
    debounce.textChanged(" \t ", 1.2);
    EXPECT_EQ(debounce.deadline(), std::nullopt);
    EXPECT_EQ(debounce.take(5), std::nullopt);
}

TEST(MeetingsSelectionSummary, TitleLinesAndTotals)
{
    const std::vector<WorkspaceRecord> workspaces {{WorkspaceID::personal(), "Personal"}};
    const std::vector<MeetingRecord> three {record("a", "Standup", 1800), record("b", "Review", 2700),
                                            record("c", "Call")};
    EXPECT_EQ(MeetingsSelectionSummary::title(three.size()), "3 Meetings Selected");
    EXPECT_EQ(MeetingsSelectionSummary::titleLine(three), "Standup \u00B7 Review \u00B7 Call");
    EXPECT_EQ(MeetingsSelectionSummary::totalLine(three, workspaces, WorkspaceID::personal()),
              "1 h 15 min in total \u00B7 all in Personal");
    EXPECT_EQ(MeetingsSelectionSummary::totalLine(three, workspaces, WorkspaceID {"elsewhere"}), "1 h 15 min in total");

    struct Case {
        std::vector<double> seconds;
        const char* label;
    };
    const Case cases[] = {
        {{}, "0 min"},
        {{59}, "0 min"},
        {{2520}, "42 min"},
        {{3599.4}, "59 min"},
        {{3000, 599.6}, "1 h 0 min"},  // 3,599.6 s rounds up to the hour
        {{3900}, "1 h 5 min"},
        {{7200}, "2 h 0 min"},
    };
    for (const auto& c : cases) {
        std::vector<MeetingRecord> records;
        for (double s : c.seconds) {
            records.push_back(record("x", "X", s));
        }
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MeetingsSelectionSummary::totalDurationLabel(records), c.label);
    }
}

TEST(MeetingStatusDot, ToneFollowsTheStatus)
{
    struct Case {
        MeetingStatus status;
        MeetingStatusDotTone tone;
    };
    const Case cases[] = {
        {MeetingStatus::running(MeetingStage::protocolDoc, true), MeetingStatusDotTone::accent},
        {MeetingStatus::held(MeetingStage::speakers, ProcessingHold::thermal()), MeetingStatusDotTone::secondary},
        {MeetingStatus::needsAction(MeetingStage::transcript), MeetingStatusDotTone::yellow},
        {MeetingStatus::outOfDate(MeetingStage::protocolDoc), MeetingStatusDotTone::yellow},
        {MeetingStatus::failed(MeetingStage::speakers, MeetingStageFailure::unknown), MeetingStatusDotTone::red},
        {MeetingStatus::of(MeetingStatus::Kind::protocolReady), MeetingStatusDotTone::green},
        {MeetingStatus::of(MeetingStatus::Kind::transcriptOnly), MeetingStatusDotTone::green},
        {MeetingStatus::of(MeetingStatus::Kind::audioOnly), MeetingStatusDotTone::secondary},
        {MeetingStatus::of(MeetingStatus::Kind::recordingDeleted), MeetingStatusDotTone::secondary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.status));
        EXPECT_EQ(statusDotTone(c.status), c.tone);
    }
}

TEST(MeetingsFooterDelete, EnabledForExactlyOneSelectedRow)
{
    const std::vector<std::string> rows {"a", "b"};
    struct Case {
        const char* name;
        Slugs selection;
        bool enabled;
        const char* help;
    };
    const Case cases[] = {
        {"none", {}, false, "Select one meeting first."},
        {"one row", {"a"}, true, "Delete the selected meeting."},
        {"two rows", {"a", "b"}, false, "Select one meeting first."},
        {"one slug that is not a row", {"hidden"}, false, "Select one meeting first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto footer = MeetingsFooterDelete::make(c.selection, rows);
        EXPECT_EQ(footer.isEnabled(), c.enabled);
        EXPECT_EQ(footer.help(), c.help);
    }
}

TEST(MeetingsSectionFlows, DeletionsThatLeftFilesAreToastsAndRefusalsAreAlerts)
{
    using Kind = MeetingsDeleteReport::Kind;
    EXPECT_EQ(MeetingsSectionTexts::deleteTitle("Weekly sync"), "Delete \"Weekly sync\" permanently?");
    EXPECT_EQ(MeetingsDeleteReport::make(std::nullopt, false).kind, Kind::none);
    const std::string leftover = "Deleted, but 2 file(s) couldn't be removed yet. Tallyhollow will retry them.";
    EXPECT_EQ(MeetingsDeleteReport::make(leftover, false), (MeetingsDeleteReport {Kind::toast, leftover}));
    const std::string busy = "\"A\" is still being processed. Try again when it finishes.";
    EXPECT_EQ(MeetingsDeleteReport::make(busy, true), (MeetingsDeleteReport {Kind::alert, busy}));
}

TEST(MeetingsSectionFlows, MoveAlertsForProcessingAndFailedWritesOnly)
{
    const auto refused = [](MeetingMoveError error) { return MeetingMoveOutcome {std::nullopt, std::move(error)}; };
    using K = MeetingMoveError::Kind;
    EXPECT_EQ(MeetingsMoveAlert::make(refused({K::inFlight, "s1"}), std::string("Weekly sync")),
              (MeetingsMoveAlert {"Can't Move While Processing",
                                  "\"Weekly sync\" is still being processed. Finish or cancel it first."}));
    EXPECT_EQ(MeetingsMoveAlert::make(refused({K::inFlight, "s1"}), std::nullopt)->message,
              "\"s1\" is still being processed. Finish or cancel it first.");
    EXPECT_EQ(MeetingsMoveAlert::make(refused(DatabaseError {}), std::nullopt),
              (MeetingsMoveAlert {"Move Failed", "Couldn't move the meetings. Nothing was moved."}));
    for (const auto kind : {K::unknownWorkspace, K::unknownMeeting, K::sameWorkspace}) {
        EXPECT_EQ(MeetingsMoveAlert::make(refused({kind, "s1"}), std::nullopt), std::nullopt);
    }
    EXPECT_EQ(MeetingsMoveAlert::make(MeetingMoveOutcome {}, std::nullopt), std::nullopt);
}

TEST(MeetingsMoveFlow, PresentationTakesTitlesInListOrderAndNamesFallBackToIds)
{
    const std::vector<WorkspaceRecord> workspaces {{WorkspaceID::personal(), "Personal", WorkspaceColor::blue},
                                                   {WorkspaceID {"clients"}, "Clients", WorkspaceColor::coral}};
    const std::vector<MeetingRecord> meetings {record("a", "Weekly sync"), record("b", "Retro"), record("c", "Demo")};
    MeetingMovePlan plan;
    plan.slugs = {"c", "a"};
    plan.destination = WorkspaceID {"clients"};
    plan.reviewedMeetingCount = 1;
    const auto shown = MeetingsMoveFlow::presentation(plan, meetings, workspaces, WorkspaceID::personal());
    EXPECT_EQ(shown.titles, (std::vector<std::string> {"Weekly sync", "Demo"}));
    EXPECT_EQ(shown.sourceName, "Personal");
    EXPECT_EQ(shown.destinationName, "Clients");
    EXPECT_EQ(shown.confirmTitle(), "Move 2 Meetings");

    plan.destination = WorkspaceID {"gone"};
    EXPECT_EQ(MeetingsMoveFlow::presentation(plan, meetings, workspaces, WorkspaceID::personal()).destinationName,
              "gone");
    EXPECT_EQ(MeetingsMoveFlow::destinationColor(workspaces, WorkspaceID {"clients"}), WorkspaceColor::coral);
    EXPECT_EQ(MeetingsMoveFlow::destinationColor(workspaces, WorkspaceID {"gone"}), WorkspaceColor::graphite);
    EXPECT_EQ(MeetingsMoveFlow::destinationColor({}, WorkspaceID::personal()), WorkspaceColor::graphite);
}

TEST(MeetingsMoveFlow, OnlyRecognitionWithAffectedVoicesAsksFirst)
{
    struct Case {
        const char* name;
        bool recognition;
        std::int64_t reviewed;
        std::vector<std::string> people;
        bool asks;
    };
    const Case cases[] = {
        {"recognition off", false, 3, {"Ann"}, false},
        {"nothing affected", true, 0, {}, false},
        {"a reviewed meeting", true, 1, {}, true},
        {"a person losing a last meeting", true, 0, {"Ann"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingMovePlan plan;
        plan.reviewedMeetingCount = c.reviewed;
        plan.peopleLosingLastMeeting = c.people;
        EXPECT_EQ(MeetingsMoveFlow::asksFirst(plan, c.recognition), c.asks);
    }
}

}  // namespace
