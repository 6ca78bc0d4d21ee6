#include "MenuBar/UI/MenuBarStatusItem.h"

namespace {

bool followsLevel(MenuBarState state)
{
    switch (state) {
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
        return true;
    default:
        return false;
    }
}

}  // namespace

MenuBarStatusItem::MenuBarStatusItem(Sources sources, Sink sink, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_sink(std::move(sink))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(frameInterval);
    connect(&m_timer, &QTimer::timeout, this, &MenuBarStatusItem::refresh);
    refresh();
    m_timer.start();
}

void MenuBarStatusItem::refresh()
{
    const MenuBarState state = m_sources.state(m_sources.now());
    m_animation.setAnimates(m_sources.animates());
    const bool stateChanged = !m_started || state != m_animation.state();
    if (stateChanged) {
        m_animation.setState(state);
        m_sink.setToolTip(QString::fromUtf8(accessibilityDescription(state).data()));
    } else {
        (void)m_animation.advance();
    }
    m_started = true;

    const QColor colour = m_sources.darkDesktop() ? QColor(Qt::white) : QColor(Qt::black);
    const double level = followsLevel(state) ? m_sources.level() : 0.0;
    const int frame = m_animation.shownFrame();
    if (!stateChanged && frame == m_drawnFrame && colour.rgba() == m_colour && level == m_drawnLevel) {
        return;  // same picture: the tray is not asked to redraw
    }
    m_drawnFrame = frame;
    m_colour = colour.rgba();
    m_drawnLevel = level;
    m_sink.setIcon(m_cache.icon(state, frame, level, colour));
}
