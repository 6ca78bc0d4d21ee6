#include "Support/UI/ThemeIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>

ThemeIcon::ThemeIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(16, 16);
}

QString ThemeIcon::bundledPath(const QString& name)
{
    return QStringLiteral(":/qt/qml/Tallyhollow/Support/icons/") + name + QStringLiteral(".svg");
}

void ThemeIcon::setName(const QString& name)
{
    if (name == m_name) {
        return;
    }
    m_name = name;
    m_fromTheme = !name.isEmpty() && QIcon::hasThemeIcon(name);
    if (m_fromTheme) {
        m_icon = QIcon::fromTheme(name);
    } else if (QFile::exists(bundledPath(name))) {
        m_icon = QIcon(bundledPath(name));
    } else {
        m_icon = QIcon();
    }
    Q_EMIT nameChanged();
    update();
}

void ThemeIcon::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void ThemeIcon::paint(QPainter* painter)
{
    const int side = int(std::min(width(), height()));
    if (m_icon.isNull() || side <= 0) {
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image = m_icon.pixmap(QSize(side, side), ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_color.isValid()) {
        QPainter tint(&image);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), m_color);
    }
    const QSizeF shown = QSizeF(image.size()) / image.devicePixelRatio();
    painter->drawImage(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), image);
}
