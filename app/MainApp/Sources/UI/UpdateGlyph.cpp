#include "UI/UpdateGlyph.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>

QPainterPath updateGlyphOutline(const QRectF& rect)
{
    const double s = std::min(rect.width(), rect.height()) / 24.0;
    const QPointF mid = rect.center();
    const auto at = [&](double x, double y) { return QPointF(mid.x() + s * (x - 12), mid.y() + s * (y - 12)); };
    // A quarter circle of radius 2 around grid point (cx, cy), from `startDegrees`, turning
    // `sweep` degrees (Qt's angles run counter-clockwise with y pointing up).
    const auto arc = [&](QPainterPath& path, double cx, double cy, double startDegrees, double sweep) {
        const QPointF topLeft = at(cx - 2, cy - 2);
        path.arcTo(QRectF(topLeft, QSizeF(4 * s, 4 * s)), startDegrees, sweep);
    };

    QPainterPath path;
    path.moveTo(at(4, 17));  // the tray
    path.lineTo(at(4, 19));
    arc(path, 6, 19, 180, 90);  // (4, 19) round to (6, 21)
    path.lineTo(at(18, 21));
    arc(path, 18, 19, 270, 90);  // (18, 21) round to (20, 19)
    path.lineTo(at(20, 17));
    path.moveTo(at(7, 11));  // the arrow head
    path.lineTo(at(12, 16));
    path.lineTo(at(17, 11));
    path.moveTo(at(12, 4));  // the shaft
    path.lineTo(at(12, 16));

    QPainterPathStroker stroker;
    stroker.setWidth(2 * s);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    return stroker.createStroke(path).simplified();
}

UpdateGlyph::UpdateGlyph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

void UpdateGlyph::setSize(double size)
{
    if (size == m_size) {
        return;
    }
    m_size = size;
    setImplicitSize(size, size);
    Q_EMIT sizeChanged();
    update();
}

void UpdateGlyph::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void UpdateGlyph::paint(QPainter* painter)
{
    const QRectF square((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(updateGlyphOutline(square), m_color);
}
