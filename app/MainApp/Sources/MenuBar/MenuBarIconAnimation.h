#pragma once

#include "MenuBar/MenuBarState.h"

// Which frame the status item shows: steps ten times a second while the state animates,
// restarts when the state changes, and holds one still frame per state when animation is off.
class MenuBarIconAnimation {
public:
    MenuBarState state() const noexcept { return m_state; }
    bool animates() const noexcept { return m_animates; }
    int tick() const noexcept { return m_tick; }

    // A new state starts its animation from the first frame.
    void setState(MenuBarState state) noexcept;
    void setAnimates(bool animates) noexcept { m_animates = animates; }
    // One timer event; true when the shown frame changed.
    bool advance() noexcept;
    int shownFrame() const noexcept;

    friend bool operator==(const MenuBarIconAnimation&, const MenuBarIconAnimation&) = default;

private:
    MenuBarState m_state = MenuBarState::off;
    bool m_animates = true;
    int m_frame = 0;
    int m_tick = 0;
};
