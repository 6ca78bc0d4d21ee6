#pragma once

// The status item's mark and its drawings as plain geometry in an 18-point box with y growing
// upwards; a painter turns the shapes into pixels (MenuBarIconRenderer).

#include "MenuBar/MenuBarState.h"

#include <array>
#include <set>
#include <variant>
#include <vector>

using BarValues = std::array<double, 5>;

namespace MarkGlyph {

inline constexpr double centreLine = 9.0;
inline constexpr double barWidth = 2.2;
inline constexpr double cornerRadius = 1.1;
inline constexpr double minimumBarHeight = 3.74;

// Rest heights above and depths below the centre line, bars 0 to 4.
inline constexpr BarValues up {4.21875, 6.75, 2.953125, 5.90625, 3.796875};
inline constexpr BarValues down {2.7421875, 4.21875, 6.328125, 3.375, 5.0625};
// One height for both halves of every levelled bar.
double settled();

constexpr double barLeft(int index) { return 0.7 + 3.6 * index; }

// Five multipliers between 0.6 and 0.6 + amplitude for one frame of a loop at an input level.
BarValues meter(int frame, int frames, double level);
// The enlarged half of the mark whose channel is still live.
BarValues liveSide(const BarValues& side, const BarValues& meter);

}  // namespace MarkGlyph

// Rounded rectangle filled in the icon colour; (left, bottom) in y-up coordinates.
struct IconRoundedRect {
    double left = 0, bottom = 0, width = 0, height = 0, radius = 0;
    friend bool operator==(const IconRoundedRect&, const IconRoundedRect&) = default;
};

// Filled circle, given by its bounding box.
struct IconCircle {
    double left = 0, bottom = 0, diameter = 0;
    friend bool operator==(const IconCircle&, const IconCircle&) = default;
};

struct IconPoint {
    double x = 0, y = 0;
    friend bool operator==(const IconPoint&, const IconPoint&) = default;
};

// A round-capped line that first clears a band `width + 2 × clearance` wide through what lies
// under it, then strokes itself `width` wide.
struct IconOverlay {
    std::vector<IconPoint> points;
    double width = 0, clearance = 0;
    friend bool operator==(const IconOverlay&, const IconOverlay&) = default;
};

using IconShape = std::variant<IconRoundedRect, IconCircle, IconOverlay>;

namespace MenuBarIcon {

inline constexpr double pointSize = 18.0;

bool animates(MenuBarState state) noexcept;
int frameCount(MenuBarState state) noexcept;
int nextFrame(int frame, MenuBarState state) noexcept;
// The frame shown when the icon may not animate.
int stillFrame(MenuBarState state) noexcept;

// The bars for the given heights and depths; bars too short are stretched to 3.74 in proportion.
std::vector<IconShape> bars(const BarValues& up, const BarValues& down, const std::set<int>& skipping = {});
// Every bar's rest height and depth times its multiplier.
std::vector<IconShape> scaledBars(const BarValues& multipliers, const std::set<int>& skipping = {});

// One state and frame (used as given: reduce it modulo the frame count first). Levels at or
// below 0 count as silence, above 1 as 1.
std::vector<IconShape> drawing(MenuBarState state, int frame, double level);

}  // namespace MenuBarIcon
