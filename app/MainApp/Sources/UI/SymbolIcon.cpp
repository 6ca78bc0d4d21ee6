#include "UI/SymbolIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>

SymbolIcon::SymbolIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

QString SymbolIcon::symbolPath(const QString& symbol)
{
    return QStringLiteral(":/qt/qml/Tallyhollow/UI/symbols/") + symbol + QStringLiteral(".svg");
}

void SymbolIcon::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol) {
        return;
    }
    m_symbol = symbol;
    m_icon = !symbol.isEmpty() && QFile::exists(symbolPath(symbol)) ? QIcon(symbolPath(symbol)) : QIcon();
    Q_EMIT symbolChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void SymbolIcon::paint(QPainter* painter)
{
    const int side = int(std::min(width(), height()));
    if (m_icon.isNull() || side <= 0) {
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image = m_icon.pixmap(QSize(side, side), ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&image);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), m_color);
    tint.end();
    const QSizeF shown = QSizeF(image.size()) / image.devicePixelRatio();
    painter->drawImage(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), image);
}
