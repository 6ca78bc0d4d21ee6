#include "MainWindow/MainSection.h"

#include <gtest/gtest.h>

TEST(MainSections, RestoredShowsOnlyVisibleSectionsAndHomeOtherwise)
{
    struct Case { const char* stored; MainSection shown; };
    const Case cases[] = {
        {"templates", MainSection::templates},
        {"meetings", MainSection::meetings},
        {"home", MainSection::home},
        {"ask", MainSection::home},        // a section with no sidebar row is never restored
        {"", MainSection::home},           // first launch
        {"Meetings", MainSection::home},   // raw values are case-sensitive
        {"settings", MainSection::home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(MainSections::restored(c.stored), c.shown);
    }
}

TEST(MainSections, SidebarListsFiveInOrderWithoutAsk)
{
    EXPECT_EQ(MainSections::allCases().size(), 6u);
    const std::vector<MainSection> expected = {MainSection::home, MainSection::meetings, MainSection::people,
                                               MainSection::dictionary, MainSection::templates};
    EXPECT_EQ(MainSections::visible(), expected);
    EXPECT_EQ(MainSections::accessibilityID(MainSection::templates), "main-section-templates");
    EXPECT_EQ(MainSections::windowTitle(MainSection::ask), "Ask (beta)");
    EXPECT_EQ(MainSections::windowTitle(MainSection::people), "People");
    for (const MainSection section : MainSections::allCases()) {
        EXPECT_EQ(MainSections::fromRawValue(MainSections::rawValue(section)), section);
    }
}
