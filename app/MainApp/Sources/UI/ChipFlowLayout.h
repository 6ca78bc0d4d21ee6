#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <vector>

struct ChipLayoutResult {
    QSizeF totalSize{0, 0};
    std::vector<QPointF> positions;  // top-left of each chip, in order
};

// Lays chips out left to right and wraps them like words in a paragraph. The first chip of a
// line never moves down, even when wider than the container; one ending exactly on the edge
// stays on its line. Chips on a line share its top edge.
ChipLayoutResult computeLayout(const std::vector<QSizeF>& sizes, double containerWidth, double spacing);

// The chip flow as an item: its children (visible ones, at their implicit sizes) are the chips.
// Its implicit size is that of one open line; its height follows the width it is given.
class ChipFlow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    // The height the chips need at the current width.
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY contentHeightChanged)

public:
    explicit ChipFlow(QQuickItem* parent = nullptr);

    double spacing() const noexcept { return m_spacing; }
    void setSpacing(double spacing);
    double contentHeight() const noexcept { return m_contentHeight; }

Q_SIGNALS:
    void spacingChanged();
    void contentHeightChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    std::vector<QQuickItem*> chips() const;
    void watch(QQuickItem* child);

    double m_spacing = 6;
    double m_contentHeight = 0;
};
