#include "Support/UI/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

// A 20-pixel title bar and 1-pixel borders, as openbox draws them.
constexpr PlacementMargins frame {1, 20, 1, 1};

}  // namespace

TEST(WindowPlacementPolicy, CentresOnTheOwnerInsideTheScreen)
{
    struct Case {
        const char* name;
        PlacementRect available;
        std::optional<PlacementRect> owner;
        int width;
        int height;
        PlacementRect content;
        bool shrunk;
    };
    const PlacementRect screen {0, 0, 1400, 900};
    const Case cases[] = {
        {"centred on the owner's frame", screen, PlacementRect {100, 100, 1000, 700}, 400, 300,
         {100 + (1000 - 402) / 2 + 1, 100 + (700 - 321) / 2 + 20, 400, 300}, false},
        {"no owner: centred on the screen", screen, std::nullopt, 420, 420, {(1400 - 422) / 2 + 1, (900 - 441) / 2 + 20, 420, 420}, false},
        {"owner near the bottom: pushed up so the bottom edge stays on screen", screen, PlacementRect {0, 600, 400, 300},
         720, 720, {1, 900 - 741 + 20, 720, 720}, false},
        {"owner at the right edge: pushed left", screen, PlacementRect {1200, 0, 200, 200}, 600, 100,
         {1400 - 602 + 1, (200 - 121) / 2 + 20, 600, 100}, false},
        {"taller than the screen: shrunk to it, title bar at the top", PlacementRect {0, 0, 1024, 768}, PlacementRect {0, 0, 1024, 768},
         720, 900, {(1024 - 722) / 2 + 1, 20, 720, 768 - 21}, true},
        {"wider and taller than the screen", PlacementRect {0, 0, 1024, 768}, std::nullopt, 1200, 800,
         {1, 20, 1022, 747}, true},
        {"exactly as large as the screen with its frame: not shrunk", PlacementRect {0, 0, 1024, 768}, std::nullopt, 1022,
         747, {1, 20, 1022, 747}, false},
        {"the available area leaves out a panel at the top", PlacementRect {0, 32, 1400, 868}, PlacementRect {0, 0, 300, 100},
         400, 400, {1, 32 + 20, 400, 400}, false},
        {"second screen to the right", PlacementRect {1400, 0, 2560, 1440}, PlacementRect {1400, 0, 2560, 1440}, 860, 640,
         {1400 + (2560 - 862) / 2 + 1, (1440 - 661) / 2 + 20, 860, 640}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPlacementInput input;
        input.available = c.available;
        input.owner = c.owner;
        input.wantedWidth = c.width;
        input.wantedHeight = c.height;
        input.frame = frame;
        const WindowPlacement placed = WindowPlacementPolicy {}.place(input);
        EXPECT_EQ(placed.content, c.content);
        EXPECT_EQ(placed.shrunk, c.shrunk);
        // Whatever the case, the whole frame lies on the available area.
        EXPECT_GE(placed.content.x - frame.left, c.available.x);
        EXPECT_GE(placed.content.y - frame.top, c.available.y);
        EXPECT_LE(placed.content.x + placed.content.width + frame.right, c.available.x + c.available.width);
        EXPECT_LE(placed.content.y + placed.content.height + frame.bottom, c.available.y + c.available.height);
    }
}

TEST(WindowPlacementPolicy, ARememberedPlaceIsKeptAndBroughtBackOntoASmallerScreen)
{
    struct Case {
        const char* name;
        PlacementRect available;
        PlacementRect remembered;
        PlacementRect content;
        bool shrunk;
    };
    const Case cases[] = {
        {"same screen: exactly where it was left, not centred", {0, 0, 1400, 900}, {31, 60, 1000, 600}, {31, 60, 1000, 600},
         false},
        {"left on a wider screen past the new right edge: moved back", {0, 0, 1024, 768}, {1500, 100, 800, 500},
         {1024 - 801, 100, 800, 500}, false},
        {"left wider than the new screen: shrunk onto it", {0, 0, 1024, 768}, {200, 150, 1200, 720},
         {1, 768 - 741 + 20, 1022, 720}, true},
        {"left on a second screen that is gone", {0, 0, 1400, 900}, {2000, -300, 600, 400}, {1400 - 601, 20, 600, 400},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPlacementInput input;
        input.available = c.available;
        input.owner = PlacementRect {0, 0, 300, 200};  // a remembered place wins over centring
        input.wantedWidth = 500;
        input.wantedHeight = 400;
        input.frame = frame;
        input.remembered = c.remembered;
        const WindowPlacement placed = WindowPlacementPolicy {}.place(input);
        EXPECT_EQ(placed.content, c.content);
        EXPECT_EQ(placed.shrunk, c.shrunk);
    }
}
