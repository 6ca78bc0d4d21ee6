#include "UI/SymbolIcon.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

// The drawings of one window: tinted images, made on the GUI thread, and their textures, made
// and dropped on the render thread. Each map is touched by one thread only.
class SymbolTextures : public QObject {
    Q_OBJECT
public:
    static SymbolTextures* of(QQuickWindow* window)
    {
        auto* cache = window->findChild<SymbolTextures*>(QString(), Qt::FindDirectChildrenOnly);
        if (!cache) {
            cache = new SymbolTextures(window);  // owned by the window
            connect(window, &QQuickWindow::sceneGraphInvalidated, cache, &SymbolTextures::dropTextures,
                    Qt::DirectConnection);
        }
        return cache;
    }

    QImage image(const QString& key, const QString& path, const QColor& color, int pixels)
    {
        const auto found = m_images.find(key);
        if (found != m_images.end()) {
            return found->second;
        }
        QImage drawn = QIcon(path).pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&drawn);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(drawn.rect(), color);
        tint.end();
        m_images.emplace(key, drawn);
        return drawn;
    }

    QSGTexture* texture(const QString& key, const QImage& image, QQuickWindow* window)
    {
        auto& slot = m_textures[key];
        if (!slot) {
            slot.reset(window->createTextureFromImage(image));
        }
        return slot.get();
    }

    void dropTextures() { m_textures.clear(); }

private:
    explicit SymbolTextures(QObject* parent) : QObject(parent) {}

    std::map<QString, QImage> m_images;
    std::map<QString, std::unique_ptr<QSGTexture>> m_textures;
};

SymbolIcon::SymbolIcon(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    setImplicitSize(16, 16);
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
    m_isNull = symbol.isEmpty() || !QFile::exists(symbolPath(symbol));
    Q_EMIT symbolChanged();
    refresh();
}

void SymbolIcon::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    Q_EMIT colorChanged();
    refresh();
}

void SymbolIcon::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (change == ItemSceneChange) {
        m_cache = data.window ? SymbolTextures::of(data.window) : nullptr;
        m_key.clear();
        refresh();
    }
    QQuickItem::itemChange(change, data);
}

void SymbolIcon::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        refresh();
    }
}

void SymbolIcon::refresh()
{
    const int side = int(std::min(width(), height()));
    if (m_isNull || !m_cache || !window() || side <= 0) {
        m_key.clear();
        m_image = QImage();
        update();
        return;
    }
    const int pixels = int(std::ceil(side * window()->effectiveDevicePixelRatio()));
    const QString key = m_symbol + QLatin1Char('|') + QString::number(m_color.rgba(), 16) + QLatin1Char('|')
        + QString::number(pixels);
    if (key != m_key) {
        m_key = key;
        m_image = m_cache->image(key, symbolPath(m_symbol), m_color, pixels);
        update();
    }
}

QSGNode* SymbolIcon::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    if (m_key.isEmpty() || m_image.isNull() || !m_cache) {
        delete old;  // the scene graph's own node, owned by us until returned
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(false);
        node->setFiltering(QSGTexture::Linear);
    }
    node->setTexture(m_cache->texture(m_key, m_image, window()));
    const double side = std::min(width(), height());
    node->setRect(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    return node;
}

#include "SymbolIcon.moc"
