#include "MenuBar/UI/MenuBarIconRenderer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace MenuBarIconRenderer {

namespace {

struct ShapePainter {
    QPainter& painter;
    const QColor& colour;

    void operator()(const IconRoundedRect& r) const
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.left, r.bottom, r.width, r.height), r.radius, r.radius);
        painter.fillPath(path, colour);
    }
    void operator()(const IconCircle& c) const
    {
        QPainterPath path;
        path.addEllipse(QRectF(c.left, c.bottom, c.diameter, c.diameter));
        painter.fillPath(path, colour);
    }
    void operator()(const IconOverlay& o) const
    {
        if (o.points.size() < 2) {
            return;
        }
        QPainterPath path(QPointF(o.points.front().x, o.points.front().y));
        for (std::size_t i = 1; i < o.points.size(); ++i) {
            path.lineTo(o.points[i].x, o.points[i].y);
        }
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.strokePath(path, QPen(Qt::black, o.width + 2 * o.clearance, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.restore();
        painter.strokePath(path, QPen(colour, o.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
};

}  // namespace

QImage render(const std::vector<IconShape>& shapes, int pixels, const QColor& colour)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawings are in an 18-point box with y growing upwards.
    const double scale = pixels / MenuBarIcon::pointSize;
    painter.translate(0, pixels);
    painter.scale(scale, -scale);
    const ShapePainter paint {painter, colour};
    for (const IconShape& shape : shapes) {
        std::visit(paint, shape);
    }
    return image;
}

QIcon icon(MenuBarState state, int frame, double level, const QColor& colour)
{
    const int reduced = frame % MenuBarIcon::frameCount(state);
    const auto shapes = MenuBarIcon::drawing(state, reduced < 0 ? reduced + MenuBarIcon::frameCount(state) : reduced, level);
    QIcon result;
    for (const int size : traySizes) {
        result.addPixmap(QPixmap::fromImage(render(shapes, size, colour)));
    }
    return result;
}

}  // namespace MenuBarIconRenderer

QIcon MenuBarIconCache::icon(MenuBarState state, int frame, double level, const QColor& colour)
{
    if (MenuBarIcon::animates(state)) {
        return MenuBarIconRenderer::icon(state, frame, level, colour);
    }
    const auto key = std::pair {state, colour.rgba()};
    if (const auto found = m_static.find(key); found != m_static.end()) {
        return found->second;
    }
    // The level is not part of the key: no static state uses it.
    return m_static.emplace(key, MenuBarIconRenderer::icon(state, 0, level, colour)).first->second;
}
