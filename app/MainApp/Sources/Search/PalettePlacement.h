#pragma once

#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

// Where the palette goes: horizontally centred in the area, its top edge 22 % of the area's
// height below the area's top, growing downwards from there. Pure, so it is tested without a
// display (and Wayland compositors may ignore a requested position anyway).
namespace PalettePlacement {

struct Placement {
    QPoint topLeft;
    int anchoredTop = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The available area of the first screen under the pointer, else of the primary screen.
std::optional<QRect> anchorArea(const std::vector<std::pair<QRect, QRect>>& screens,  // geometry, available area
                                QPoint pointer, std::optional<QRect> primaryArea);
Placement place(QRect area, int width);
// The top-left that keeps the top edge at `anchoredTop` for the current position.
QPoint keepingTop(QPoint current, int anchoredTop);

}  // namespace PalettePlacement
