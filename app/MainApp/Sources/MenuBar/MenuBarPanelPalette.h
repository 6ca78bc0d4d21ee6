#pragma once

// The panel's own look: every colour as a pure function of the dark and increased-contrast flags.

#include "MenuBar/MenuBarPanelPresentation.h"

#include <cstdint>

struct PanelColor {
    std::uint8_t red = 0, green = 0, blue = 0;
    double alpha = 1.0;
    friend bool operator==(const PanelColor&, const PanelColor&) = default;
};

struct MenuBarPanelPalette {
    bool isDark = false;
    bool usesIncreasedContrast = false;

    struct Tone {
        PanelColor fill;
        PanelColor border;
        friend bool operator==(const Tone&, const Tone&) = default;
    };
    struct Gradient {
        PanelColor first;
        PanelColor second;
        friend bool operator==(const Gradient&, const Gradient&) = default;
    };

    PanelColor ink() const;
    PanelColor accent() const;
    PanelColor onAccent() const;
    PanelColor alertRed() const;
    PanelColor primaryText() const;
    PanelColor secondaryText() const;
    PanelColor tertiaryText() const;
    PanelColor hairline() const;
    PanelColor controlFill() const;
    PanelColor controlPressedFill() const;
    PanelColor pressedHighlight() const;
    // The control page's surfaces: switch row and workspace picker fill, their separators.
    PanelColor rowFill() const;
    PanelColor separator() const;
    PanelColor quitTint() const;
    // Behind the Record App picker's list of applications.
    PanelColor listWell() const;
    // Dimming behind the workspace dropdown, and the dropdown card.
    PanelColor scrim() const;
    PanelColor dropdownBackground() const;
    PanelColor dropdownShadow() const;
    Gradient panelBackground() const;
    Tone tone(MenuBarPanelTone tone) const;

    friend bool operator==(const MenuBarPanelPalette&, const MenuBarPanelPalette&) = default;
};

// Where the workspace dropdown opens against the row that opened it, in the host's coordinates.
struct MenuBarDropdownPlacement {
    bool opensUpward = false;
    double listMaxHeight = 0;
    double top = 0;     // opening downward: the card's top edge
    double bottom = 0;  // opening upward: the card's distance from the host's bottom edge

    static MenuBarDropdownPlacement place(double rowMinY, double rowMaxY, double containerHeight, double inset,
                                          bool hasManageRow);
    friend bool operator==(const MenuBarDropdownPlacement&, const MenuBarDropdownPlacement&) = default;
};
