#pragma once

#include "MenuBar/MenuBarIconGeometry.h"

#include <QColor>
#include <QIcon>
#include <QImage>

#include <map>
#include <utility>

// Paints the status item's drawings. Trays do not tint, so the colour is chosen by the caller
// (white on a dark desktop, else black).
namespace MenuBarIconRenderer {

// Sizes handed to the tray: its usual cell and the same at twice the density.
inline constexpr int traySizes[] = {22, 44};

// One drawing into a square transparent ARGB image `pixels` wide; cleared strokes erase.
QImage render(const std::vector<IconShape>& shapes, int pixels, const QColor& colour);
QIcon icon(MenuBarState state, int frame, double level, const QColor& colour);

}  // namespace MenuBarIconRenderer

// The tray's icons: the states that never animate are drawn once per colour and kept.
class MenuBarIconCache {
public:
    QIcon icon(MenuBarState state, int frame, double level, const QColor& colour);
    std::size_t cachedCount() const noexcept { return m_static.size(); }

private:
    std::map<std::pair<MenuBarState, QRgb>, QIcon> m_static;
};
