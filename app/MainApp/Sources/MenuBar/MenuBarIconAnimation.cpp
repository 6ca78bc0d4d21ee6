#include "MenuBar/MenuBarIconAnimation.h"

#include "MenuBar/MenuBarIconGeometry.h"

void MenuBarIconAnimation::setState(MenuBarState state) noexcept
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    m_frame = 0;
    m_tick = 0;
}

bool MenuBarIconAnimation::advance() noexcept
{
    if (!m_animates || !MenuBarIcon::animates(m_state)) {
        return false;
    }
    ++m_tick;
    if (m_state == MenuBarState::attention && m_tick % 2 == 1) {
        return false;  // the pulse moves every other tick
    }
    const int next = MenuBarIcon::nextFrame(m_frame, m_state);
    if (next == m_frame) {
        return false;
    }
    m_frame = next;
    return true;
}

int MenuBarIconAnimation::shownFrame() const noexcept
{
    if (!m_animates) {
        return MenuBarIcon::stillFrame(m_state);
    }
    return MenuBarIcon::animates(m_state) ? m_frame : 0;
}
