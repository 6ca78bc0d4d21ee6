#include "MenuBar/MenuBarPanelPalette.h"

#include <algorithm>

namespace {

constexpr PanelColor black(double alpha) { return {0, 0, 0, alpha}; }
constexpr PanelColor white(double alpha) { return {255, 255, 255, alpha}; }
constexpr PanelColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha = 1.0) { return {r, g, b, alpha}; }
constexpr PanelColor withAlpha(PanelColor c, double alpha) { return {c.red, c.green, c.blue, alpha}; }

constexpr PanelColor ink = rgb(21, 21, 21);
constexpr PanelColor lime = rgb(238, 237, 103);

}  // namespace

PanelColor MenuBarPanelPalette::ink() const { return ::ink; }
PanelColor MenuBarPanelPalette::accent() const { return isDark ? lime : ::ink; }
PanelColor MenuBarPanelPalette::onAccent() const { return isDark ? ::ink : lime; }
PanelColor MenuBarPanelPalette::alertRed() const { return isDark ? rgb(255, 105, 98) : rgb(200, 59, 53); }
PanelColor MenuBarPanelPalette::primaryText() const { return isDark ? white(0.94) : ::ink; }
PanelColor MenuBarPanelPalette::secondaryText() const { return isDark ? white(0.64) : black(0.62); }
PanelColor MenuBarPanelPalette::tertiaryText() const { return isDark ? white(0.43) : black(0.45); }

PanelColor MenuBarPanelPalette::hairline() const
{
    return isDark ? white(usesIncreasedContrast ? 0.26 : 0.15) : black(usesIncreasedContrast ? 0.28 : 0.18);
}

PanelColor MenuBarPanelPalette::controlFill() const
{
    return isDark ? white(usesIncreasedContrast ? 0.12 : 0.085) : white(usesIncreasedContrast ? 0.90 : 0.72);
}

PanelColor MenuBarPanelPalette::controlPressedFill() const
{
    return isDark ? white(usesIncreasedContrast ? 0.17 : 0.13) : white(usesIncreasedContrast ? 0.98 : 0.94);
}

PanelColor MenuBarPanelPalette::pressedHighlight() const
{
    return isDark ? white(usesIncreasedContrast ? 0.12 : 0.085) : black(usesIncreasedContrast ? 0.09 : 0.064);
}

PanelColor MenuBarPanelPalette::rowFill() const
{
    return isDark ? white(usesIncreasedContrast ? 0.085 : 0.055) : black(usesIncreasedContrast ? 0.065 : 0.038);
}

PanelColor MenuBarPanelPalette::separator() const
{
    return isDark ? white(usesIncreasedContrast ? 0.18 : 0.11) : black(usesIncreasedContrast ? 0.18 : 0.12);
}

PanelColor MenuBarPanelPalette::quitTint() const { return alertRed(); }

PanelColor MenuBarPanelPalette::listWell() const { return isDark ? withAlpha(::ink, 0.92) : rgb(250, 250, 247, 0.94); }

PanelColor MenuBarPanelPalette::scrim() const
{
    return isDark ? black(usesIncreasedContrast ? 0.44 : 0.34) : black(usesIncreasedContrast ? 0.24 : 0.16);
}

PanelColor MenuBarPanelPalette::dropdownBackground() const { return isDark ? rgb(34, 34, 30) : rgb(250, 250, 247); }
PanelColor MenuBarPanelPalette::dropdownShadow() const { return black(isDark ? 0.34 : 0.18); }

MenuBarPanelPalette::Gradient MenuBarPanelPalette::panelBackground() const
{
    if (isDark) {
        return {rgb(34, 34, 30, 0.92), rgb(21, 21, 21, 0.92)};
    }
    return {rgb(245, 245, 222, 0.94), rgb(250, 250, 247, 0.94)};
}

MenuBarPanelPalette::Tone MenuBarPanelPalette::tone(MenuBarPanelTone tone) const
{
    const auto coloured = [&](PanelColor light, PanelColor dark, double lightFill) {
        const PanelColor base = isDark ? dark : light;
        return Tone {withAlpha(base, isDark ? 0.13 : lightFill), withAlpha(base, isDark ? 0.34 : 0.28)};
    };
    switch (tone) {
    case MenuBarPanelTone::neutral:
        if (isDark) {
            return {white(usesIncreasedContrast ? 0.085 : 0.055), hairline()};
        }
        return {black(usesIncreasedContrast ? 0.065 : 0.038), hairline()};
    case MenuBarPanelTone::info: return coloured(rgb(52, 106, 163), rgb(117, 174, 240), 0.10);
    case MenuBarPanelTone::success: return coloured(rgb(36, 120, 76), rgb(85, 201, 141), 0.11);
    case MenuBarPanelTone::warning: return coloured(rgb(168, 94, 6), rgb(242, 161, 58), 0.11);
    case MenuBarPanelTone::alert: return coloured(rgb(200, 59, 53), rgb(255, 105, 98), 0.11);
    }
    return {};
}

MenuBarDropdownPlacement MenuBarDropdownPlacement::place(double rowMinY, double rowMaxY, double containerHeight,
                                                         double inset, bool hasManageRow)
{
    constexpr double gap = 6;
    const double below = containerHeight - rowMaxY - gap - inset;
    const double above = rowMinY - gap - inset;
    MenuBarDropdownPlacement p;
    p.opensUpward = below < above;  // a tie opens downward
    const double available = std::max(p.opensUpward ? above : below, 0.0);
    p.listMaxHeight = std::max(available - (hasManageRow ? 53.0 : 10.0), 30.0);
    if (p.opensUpward) {
        p.bottom = containerHeight - rowMinY + gap;
    } else {
        p.top = rowMaxY + gap;
    }
    return p;
}
