// The recordings storage section's decisions: the keep picker's binding, the destination row
// and the move status lines.
#include "Offload/UI/RecordingsSectionPresentation.h"

#include <gtest/gtest.h>

using namespace RecordingsSection;

TEST(RecordingsSection, TheKeepPickerReadsAndWritesTheRule)
{
    std::vector<std::string> labels;
    for (const auto& entry : keepEntries()) labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string> {"1 day", "3 days", "7 days", "30 days", "90 days", "Last recording",
                                                 "Last 5 recordings", "Last 10 recordings", "Last 20 recordings"}));
    EXPECT_TRUE(keepEntries()[5].dividerBefore);

    struct Case {
        const char* mode;
        int days;
        int count;
        std::optional<int> selected;
    };
    const Case cases[] = {
        {"byCount", 7, 5, 6},       // the five-recordings entry
        {"byAge", 30, 5, 3},
        {"somethingElse", 7, 5, 2},  // an unknown mode reads as days
        {"byAge", 14, 5, std::nullopt},  // a stored value not offered matches nothing
        {"byCount", 7, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(selectedEntry(keepChoice(c.mode, c.days, c.count)), c.selected);
    }
    // The mode first, then only that mode's number: the other number stays stored.
    EXPECT_EQ(write({KeepChoice::Kind::days, 30}), (KeepWrite {"byAge", 30, std::nullopt}));
    EXPECT_EQ(write({KeepChoice::Kind::count, 10}), (KeepWrite {"byCount", std::nullopt, 10}));
}

TEST(RecordingsSection, TheDestinationRowAndTheMoveStatus)
{
    const auto active = std::optional(std::pair<std::string, std::string>("Archive", "/media/archive"));
    EXPECT_EQ(destinationRow(active, RecordingsThenAction::deleteAudio),
              (DestinationRow {DestinationRow::Form::active, "Archive", "/media/archive", "Manage", std::nullopt}));
    EXPECT_EQ(destinationRow(std::nullopt, RecordingsThenAction::move).status,
              "No destination yet. Choose where moved recordings are kept.");
    EXPECT_EQ(destinationRow(std::nullopt, RecordingsThenAction::deleteAudio).subtitle,
              "None yet. Needed only when recordings move instead of being deleted.");

    EXPECT_EQ(reportLine(std::nullopt), std::nullopt);
    EXPECT_EQ(reportLine(Report {3, 0, std::nullopt}), std::nullopt);
    EXPECT_EQ(reportLine(Report {3, 1, std::nullopt}), "Moved files: 3. Incomplete: 1.");
    EXPECT_EQ(reportLine(Report {3, 0, "Move canceled."}), "Move canceled.");
    EXPECT_EQ(readyText(0), "0 meetings");
    EXPECT_FALSE(moveNowEnabled(true, 0));
    EXPECT_FALSE(moveNowEnabled(false, 4));
    EXPECT_TRUE(moveNowEnabled(true, 1));
}

TEST(RecordingsSection, TheLastAttemptShowsTheAbbreviatedDateAndTheShortTime)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime at(QDate(2026, 12, 6), QTime(16, 9));
    EXPECT_EQ(lastAttempt(at, english), QStringLiteral("Dec 6, 2026 at ") + english.toString(at.time(), QLocale::ShortFormat));
}
