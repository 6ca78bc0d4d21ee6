#include "SetupWizard/UI/SetupGlyphView.h"

#include "MenuBar/MenuBarIconGeometry.h"
#include "MenuBar/UI/MenuBarIconRenderer.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

SetupGlyphView::SetupGlyphView(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    m_timer.setInterval(tickMilliseconds);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SetupGlyphView::advance);
    m_timer.start();
}

QString SetupGlyphView::stateName() const
{
    const auto name = toString(m_animation.state());
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

void SetupGlyphView::setStateName(const QString& name)
{
    const auto state = menuBarStateFromRawValue(name.toStdString());
    if (!state || *state == m_animation.state()) {
        return;
    }
    const int before = shownFrame();
    m_animation.setState(*state);  // a new state starts from the first frame
    Q_EMIT stateNameChanged();
    if (shownFrame() != before) {
        Q_EMIT frameChanged();
    }
    update();
}

void SetupGlyphView::setAnimates(bool animates)
{
    if (animates == m_animation.animates()) {
        return;
    }
    const int before = shownFrame();
    m_animation.setAnimates(animates);
    Q_EMIT animatesChanged();
    if (shownFrame() != before) {
        Q_EMIT frameChanged();
    }
    update();
}

void SetupGlyphView::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void SetupGlyphView::advance()
{
    if (m_animation.advance()) {
        Q_EMIT frameChanged();
        update();
    }
}

void SetupGlyphView::paint(QPainter* painter)
{
    const int side = int(std::floor(std::min(width(), height())));
    if (side <= 0) {
        return;
    }
    const MenuBarState state = m_animation.state();
    const int frames = MenuBarIcon::frameCount(state);
    const int frame = ((shownFrame() % frames) + frames) % frames;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int pixels = int(std::ceil(side * scale));
    const QImage image = MenuBarIconRenderer::render(MenuBarIcon::drawing(state, frame, level), pixels, m_color);
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), image);
}
