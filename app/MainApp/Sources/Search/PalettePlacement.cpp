#include "Search/PalettePlacement.h"

#include <cmath>

namespace PalettePlacement {

std::optional<QRect> anchorArea(const std::vector<std::pair<QRect, QRect>>& screens, QPoint pointer,
                                std::optional<QRect> primaryArea)
{
    for (const auto& [geometry, available] : screens) {
        if (geometry.contains(pointer)) {
            return available;
        }
    }
    return primaryArea;
}

Placement place(QRect area, int width)
{
    // Screen y grows downwards here, so the top edge is 22 % of the height below the top.
    const int top = area.top() + int(std::lround(0.22 * area.height()));
    const int left = area.left() + (area.width() - width) / 2;
    return {QPoint(left, top), top};
}

QPoint keepingTop(QPoint current, int anchoredTop)
{
    return QPoint(current.x(), anchoredTop);
}

}  // namespace PalettePlacement
