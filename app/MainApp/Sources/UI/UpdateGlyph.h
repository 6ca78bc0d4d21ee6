#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// The update mark, an open tray with an arrow pointing down into it, designed on a 24-unit
// grid, scaled uniformly and centred in `rect`, as the filled outline of its 2-unit strokes
// (round caps and joins).
QPainterPath updateGlyphOutline(const QRectF& rect);

// Draws the outline filled in `color`, in a square of `size`. Hidden from accessibility: the
// control that shows it carries the label.
class UpdateGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit UpdateGlyph(QQuickItem* parent = nullptr);

    double size() const noexcept { return m_size; }
    void setSize(double size);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sizeChanged();
    void colorChanged();

private:
    double m_size = 16;
    QColor m_color = Qt::black;
};
