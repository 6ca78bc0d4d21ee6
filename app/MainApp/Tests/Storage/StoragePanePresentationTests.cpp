#include "Storage/StoragePanePresentation.h"

#include <gtest/gtest.h>

namespace {

using C = StorageCategory;

StorageDetailContent content(StorageDetailAction action, std::vector<StorageDetailRow> rows,
                             std::vector<StorageBreakdownEntry> breakdown = {})
{
    StorageDetailContent c;
    c.title = "Models";
    c.action = action;
    c.rows = std::move(rows);
    c.breakdown = std::move(breakdown);
    return c;
}

StorageDetailRow row(std::string id, std::int64_t bytes, bool isProtected = false)
{
    return {id, id, "", "", bytes, isProtected, isProtected ? std::optional<std::string>("In use") : std::nullopt};
}

TEST(StoragePanePresentation, SizesReadEllipsisUnknownOrBytesAndUnknownCountsZero)
{
    const std::map<C, StorageSize> sizes {{C::models, StorageSize::of(2'000'000)},
                                          {C::logs, StorageSize::unknown()},
                                          {C::application, StorageSize::of(500'000)},
                                          {C::exports, StorageSize::of(9'000'000)}};
    const auto shown = StoragePanePresentation::make(sizes, 1'000'000'000, true, true);
    ASSERT_EQ(shown.rows.size(), 8U);
    EXPECT_EQ(shown.rows[0].sizeText, "2 MB");
    EXPECT_EQ(shown.rows[1].sizeText, "\u2026");  // recordings: not measured yet
    EXPECT_EQ(shown.rows[4].sizeText, "Unknown");
    EXPECT_EQ(shown.exports.sizeText, "9 MB");
    EXPECT_EQ(shown.summary, "2.5 MB used \u00B7 1 GB available");  // exports count toward nothing
    EXPECT_EQ(shown.freedBytes, 2'000'000);  // the program itself stays
    ASSERT_EQ(shown.segments.size(), 2U);
    EXPECT_EQ(shown.segments[0].title, "Models");
    EXPECT_EQ(shown.segments[1].accessibilityLabel, "Application, 500 KB");
}

TEST(StoragePanePresentation, OnlyFiveCategoriesOpenAndNoneWithoutAProvider)
{
    const auto with = StoragePanePresentation::make({}, std::nullopt, true, true);
    std::vector<C> openable;
    for (const auto& r : with.rows) {
        if (r.openable) openable.push_back(r.category);
    }
    EXPECT_EQ(openable, (std::vector<C> {C::models, C::recordings, C::meetingText, C::logs}));
    EXPECT_TRUE(with.exports.openable);
    EXPECT_EQ(with.summary, "Measuring\u2026");
    const auto without = StoragePanePresentation::make({}, std::nullopt, false, false);
    EXPECT_FALSE(without.exports.openable);
    EXPECT_TRUE(std::ranges::none_of(without.rows, &StoragePanePresentation::Row::openable));
    EXPECT_EQ(without.rows[5].subtitle, "The Tallyhollow program and its companion tools");
}

TEST(StorageDetailSheetPresentation, AProtectedRowBlocksRemovalAndTitlesFollowTheCount)
{
    struct Case {
        const char* name;
        StorageDetailAction action;
        std::set<std::string> selection;
        bool enabled;
        std::string title;
        std::string selectionText;
    };
    const std::vector<StorageDetailRow> rows {row("a", 1'000'000), row("b", 2'000'000, true), row("c", 0)};
    const Case cases[] = {
        {"nothing selected", StorageDetailAction::removeModels, {}, false, "Remove 0 models?", ""},
        {"one model", StorageDetailAction::removeModels, {"a"}, true, "Remove 1 model?", "1 selected \u00B7 1 MB"},
        {"with one in use", StorageDetailAction::removeModels, {"a", "b"}, false, "Remove 2 models?", "2 selected \u00B7 3 MB"},
        {"zero bytes", StorageDetailAction::removeModels, {"c"}, true, "Remove 1 model?", ""},
        {"one meeting", StorageDetailAction::deleteAudio, {"a"}, true, "Delete audio for 1 meeting?", "1 selected \u00B7 1 MB"},
        {"two meetings", StorageDetailAction::deleteAudio, {"a", "c"}, true, "Delete audio for 2 meetings?", "2 selected \u00B7 1 MB"},
        {"files offer nothing", StorageDetailAction::none, {"a"}, false, "", "1 selected \u00B7 1 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = StorageDetailSheetPresentation::make(content(c.action, rows), 3'000'000, c.selection);
        EXPECT_EQ(shown.removalEnabled, c.enabled);
        EXPECT_EQ(shown.confirmTitle, c.title);
        EXPECT_EQ(shown.selectionText, c.selectionText);
        EXPECT_EQ(shown.showsRemoval, c.action != StorageDetailAction::none);
        EXPECT_EQ(shown.showsShowInFolder, c.action == StorageDetailAction::none);
    }
    const auto audio = StorageDetailSheetPresentation::make(content(StorageDetailAction::deleteAudio, rows), 0, {"a"});
    EXPECT_EQ(audio.removalTitle, "Delete Audio");
    EXPECT_EQ(audio.header, "Models \u00B7 Zero KB");
    EXPECT_EQ(audio.confirmMessage, "1 MB of audio is removed from this computer and cannot be recovered. The transcripts, the "
                                    "summaries and the saved voices stay, and files you exported are not touched.");
    const auto text = StorageDetailSheetPresentation::make(content(StorageDetailAction::none, {}, {{"Transcripts", "1 meetings"}}), 0, {});
    EXPECT_TRUE(text.showsOpenMeetings);
    EXPECT_FALSE(text.showsShowInFolder);
}

TEST(StorageDetailSheetPresentation, TheLargestComesFirst)
{
    const auto sorted = StorageDetailSheetPresentation::sortedBySize({row("small", 1), row("big", 900), row("mid", 50)});
    EXPECT_EQ(sorted[0].id, "big");
    EXPECT_EQ(sorted[2].id, "small");
}

}  // namespace
