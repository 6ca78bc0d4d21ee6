#include "Settings/Window/SettingsHighlight.h"

#include <algorithm>

void SettingsHighlight::arrive(std::optional<SettingsAnchor> anchor, Time now)
{
    m_run.reset();
    if (!anchor) {
        return;  // the tab is already shown; a ring still on screen stays until a tap or tab change
    }
    m_state = SettingsHighlightState::armed(*anchor);
    m_run = Run {now};
}

void SettingsHighlight::advance(Time now)
{
    if (!m_run) {
        return;
    }
    if (!m_run->faded && now >= m_run->armedAt + armedFor) {
        m_run->faded = true;
        if (m_state.phase == SettingsHighlightState::Phase::armed) {
            m_state = SettingsHighlightState::fading(*m_state.anchor);
        }
    }
    if (m_run->faded && now >= m_run->armedAt + armedFor + fadeFor) {
        m_run.reset();
        if (m_state.phase == SettingsHighlightState::Phase::fading) {
            m_state = SettingsHighlightState::idle();
        }
    }
}

std::optional<SettingsHighlight::Time> SettingsHighlight::nextDeadline() const
{
    if (!m_run) {
        return std::nullopt;
    }
    return m_run->faded ? m_run->armedAt + armedFor + fadeFor : m_run->armedAt + armedFor;
}

HighlightRect HighlightRect::united(const HighlightRect& other) const
{
    const double left = std::min(x, other.x);
    const double top = std::min(y, other.y);
    const double right = std::max(x + width, other.x + other.width);
    const double bottom = std::max(y + height, other.y + other.height);
    return {left, top, right - left, bottom - top};
}

void SettingsAnchorBounds::add(const HighlightRect& rect, SettingsAnchorStyle markStyle)
{
    rects.push_back(rect);
    if (markStyle == SettingsAnchorStyle::card) {
        style = SettingsAnchorStyle::card;
    }
}

std::optional<HighlightRect> SettingsAnchorBounds::unionRect() const
{
    if (rects.empty()) {
        return std::nullopt;
    }
    HighlightRect all = rects.front();
    for (const HighlightRect& rect : rects) {
        all = all.united(rect);
    }
    return all;
}

namespace SettingsRing {

SettingsRingFrame frame(const HighlightRect& marks, SettingsAnchorStyle style)
{
    const double margin = style == SettingsAnchorStyle::card ? 10 : 7;
    const double radius = style == SettingsAnchorStyle::card ? 10 : 8;
    return {{marks.x - margin, marks.y - margin, marks.width + 2 * margin, marks.height + 2 * margin}, radius};
}

std::optional<SettingsRingFrame> frame(const SettingsHighlightState& state,
                                       const std::map<SettingsAnchor, SettingsAnchorBounds>& bounds)
{
    if (state.phase == SettingsHighlightState::Phase::idle || !state.anchor) {
        return std::nullopt;
    }
    const auto entry = bounds.find(*state.anchor);
    if (entry == bounds.end()) {
        return std::nullopt;
    }
    const auto marks = entry->second.unionRect();
    if (!marks) {
        return std::nullopt;
    }
    return frame(*marks, entry->second.style);
}

double opacity(const SettingsHighlightState& state)
{
    return state.phase == SettingsHighlightState::Phase::armed ? 1.0 : 0.0;
}

}  // namespace SettingsRing
