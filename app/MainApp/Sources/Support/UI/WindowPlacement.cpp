#include "Support/UI/WindowPlacement.h"

#include <algorithm>

namespace {

// Moves [start, start + length) inside [low, low + room); `length` is at most `room`.
int clampSpan(int start, int length, int low, int room)
{
    return std::clamp(start, low, low + room - length);
}

}  // namespace

WindowPlacement WindowPlacementPolicy::place(const WindowPlacementInput& input) const
{
    const PlacementMargins& m = input.frame;
    const PlacementRect& area = input.available;
    const int wantedWidth = input.remembered ? input.remembered->width : input.wantedWidth;
    const int wantedHeight = input.remembered ? input.remembered->height : input.wantedHeight;

    // The frame, not only the content, has to fit: a title bar past the screen's top cannot be grabbed.
    const int frameWidth = std::min(wantedWidth + m.left + m.right, area.width);
    const int frameHeight = std::min(wantedHeight + m.top + m.bottom, area.height);

    const PlacementRect& centre = input.owner ? *input.owner : area;
    const int startX = input.remembered ? input.remembered->x - m.left : centre.x + (centre.width - frameWidth) / 2;
    const int startY = input.remembered ? input.remembered->y - m.top : centre.y + (centre.height - frameHeight) / 2;
    const int frameX = clampSpan(startX, frameWidth, area.x, area.width);
    const int frameY = clampSpan(startY, frameHeight, area.y, area.height);

    WindowPlacement placed;
    placed.content = {frameX + m.left, frameY + m.top, std::max(1, frameWidth - m.left - m.right),
                      std::max(1, frameHeight - m.top - m.bottom)};
    placed.shrunk = placed.content.width < wantedWidth || placed.content.height < wantedHeight;
    return placed;
}
