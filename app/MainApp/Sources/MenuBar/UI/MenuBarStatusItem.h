#pragma once

#include "MenuBar/MenuBarIconAnimation.h"
#include "MenuBar/UI/MenuBarIconRenderer.h"

#include <QObject>
#include <QTimer>

#include <functional>

// Drives the status item: every 100 ms it recomputes the state from fresh inputs (so done gives
// way on time with nothing else changing), steps the animation and hands the tray a new icon
// only when the picture changed. Trays do not tint: white on a dark desktop, else black.
class MenuBarStatusItem : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<MenuBarState(MenuBarTime)> state;
        std::function<double()> level;
        std::function<bool()> animates;
        std::function<bool()> darkDesktop;
        std::function<MenuBarTime()> now = [] { return std::chrono::system_clock::now(); };
    };
    struct Sink {
        std::function<void(const QIcon&)> setIcon;
        std::function<void(const QString&)> setToolTip;
    };

    MenuBarStatusItem(Sources sources, Sink sink, QObject* parent = nullptr);

    static constexpr std::chrono::milliseconds frameInterval {100};

    // One timer event; also called once at start.
    void refresh();
    MenuBarState state() const noexcept { return m_animation.state(); }
    int shownFrame() const noexcept { return m_animation.shownFrame(); }

private:
    Sources m_sources;
    Sink m_sink;
    MenuBarIconAnimation m_animation;
    MenuBarIconCache m_cache;
    QTimer m_timer;
    bool m_started = false;
    QRgb m_colour = 0;
    int m_drawnFrame = -1;
    double m_drawnLevel = -1;
};
