#include "MainWindow/Home/HomeLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using K = HomeCardKind;
using Cards = std::vector<HomeCardKind>;

TEST(HomeLayout, VisibleCards)
{
    const HomeLayout::Signals allOn {true, true, true, true, true, true, true};
    HomeLayout::Signals indexingOnly;
    indexingOnly.isIndexing = true;
    HomeLayout::Signals noRecent = allOn;
    noRecent.hasRecentMeetings = false;
    struct Case {
        const char* name;
        HomeLayout::Signals signals;
        Cards cards;
    };
    const Case cases[] = {
        {"all off", {}, {K::status, K::permissions, K::recentMeetings}},
        {"all on",
         allOn,
         {K::askBar, K::setup, K::status, K::permissions, K::needsAttention, K::processing, K::insights, K::recentMeetings,
          K::tips}},
        {"indexing without jobs", indexingOnly, {K::status, K::permissions, K::processing, K::recentMeetings}},
        {"no search bar without recent meetings",
         noRecent,
         {K::setup, K::status, K::permissions, K::needsAttention, K::processing, K::insights, K::recentMeetings, K::tips}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomeLayout::visibleCards(c.signals), c.cards);
    }
}

TEST(HomeLayout, ColumnsByWidth)
{
    const Cards allOn {K::askBar,     K::setup,    K::status,         K::permissions, K::needsAttention,
                       K::processing, K::insights, K::recentMeetings, K::tips};
    const Cards allOff {K::status, K::permissions, K::recentMeetings};
    struct Case {
        const char* name;
        Cards cards;
        double width;
        HomeLayout::Columns columns;
        double cap;
    };
    const Case cases[] = {
        {"all off at 1,000", allOff, 1000, {{}, {K::recentMeetings}, {K::status, K::permissions}}, 1280},
        {"all on at 899.9", allOn, 899.9, {allOn, {}, {}}, 760},
        {"all on at NaN", allOn, std::numeric_limits<double>::quiet_NaN(), {allOn, {}, {}}, 760},
        {"all on at 900",
         allOn,
         900,
         {{K::askBar},
          {K::setup, K::needsAttention, K::processing, K::recentMeetings},
          {K::status, K::permissions, K::insights, K::tips}},
         1280},
        {"never-visible kinds still placed",
         {K::upcomingToday, K::actionItems},
         1200,
         {{}, {K::actionItems}, {K::upcomingToday}},
         1280},
        {"nothing", {}, 1200, {}, 760},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto columns = HomeLayout::columns(c.cards, c.width);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(columns.contentCap(), c.cap);
    }
    EXPECT_EQ(homeCardKind("recentMeetings"), K::recentMeetings);
    EXPECT_EQ(homeCardKind("RecentMeetings"), std::nullopt);
}

}  // namespace
