#pragma once

#include <optional>

// Where a window opens: centred on the window it belongs to (or on the screen when it
// has none), wholly inside the screen's available area, shrunk where the screen is smaller than
// the window. Rectangles are in the desktop's coordinates, in device-independent pixels.
struct PlacementRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PlacementRect&, const PlacementRect&) = default;
};

// The window manager's decoration around a window's content.
struct PlacementMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const PlacementMargins&, const PlacementMargins&) = default;
};

struct WindowPlacementInput {
    PlacementRect available;              // the available area of the screen that will hold it
    std::optional<PlacementRect> owner;   // the owner's frame, when it has one on that screen
    int wantedWidth = 0;                  // content size
    int wantedHeight = 0;
    PlacementMargins frame;
    // Where the person left it last time (content rectangle): kept, but moved and shrunk onto
    // the screen when the screen changed since.
    std::optional<PlacementRect> remembered;
};

struct WindowPlacement {
    PlacementRect content;  // what the window's geometry is set to
    bool shrunk = false;    // smaller than wanted: its minimum size must give way
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct WindowPlacementPolicy {
    WindowPlacement place(const WindowPlacementInput& input) const;
};
