#include "UI/ChipFlowLayout.h"

#include <algorithm>

ChipLayoutResult computeLayout(const std::vector<QSizeF>& sizes, double containerWidth, double spacing)
{
    ChipLayoutResult result;
    result.positions.reserve(sizes.size());
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const QSizeF& size : sizes) {
        if (x > 0 && x + size.width() > containerWidth) {
            y += lineHeight + spacing;
            lineHeight = 0;
            x = 0;
        }
        result.positions.emplace_back(x, y);
        widest = std::max(widest, x + size.width());
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    if (!sizes.empty()) {
        result.totalSize = QSizeF(std::min(containerWidth, widest), y + lineHeight);
    }
    return result;
}

ChipFlow::ChipFlow(QQuickItem* parent)
    : QQuickItem(parent)
{
}

void ChipFlow::setSpacing(double spacing)
{
    if (spacing == m_spacing) {
        return;
    }
    m_spacing = spacing;
    Q_EMIT spacingChanged();
    polish();
}

std::vector<QQuickItem*> ChipFlow::chips() const
{
    std::vector<QQuickItem*> shown;
    for (QQuickItem* child : childItems()) {
        if (child->isVisible()) {
            shown.push_back(child);
        }
    }
    return shown;
}

void ChipFlow::watch(QQuickItem* child)
{
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void ChipFlow::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (change == ItemChildAddedChange) {
        watch(data.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void ChipFlow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        polish();
    }
}

void ChipFlow::updatePolish()
{
    const std::vector<QQuickItem*> shown = chips();
    std::vector<QSizeF> sizes;
    sizes.reserve(shown.size());
    for (QQuickItem* chip : shown) {
        sizes.emplace_back(chip->implicitWidth(), chip->implicitHeight());
    }
    const ChipLayoutResult open = computeLayout(sizes, std::numeric_limits<double>::infinity(), m_spacing);
    setImplicitSize(open.totalSize.width(), open.totalSize.height());
    // Until a width is given, the chips lie on one open line.
    const double available = widthValid() && width() > 0 ? width() : std::numeric_limits<double>::infinity();
    const ChipLayoutResult placed = computeLayout(sizes, available, m_spacing);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i]->setPosition(placed.positions[i]);
        shown[i]->setSize(sizes[i]);
    }
    if (placed.totalSize.height() != m_contentHeight) {
        m_contentHeight = placed.totalSize.height();
        Q_EMIT contentHeightChanged();
    }
}
