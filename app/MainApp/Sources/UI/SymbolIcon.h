#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class SymbolTextures;

// A symbol by the name the interface uses ("ellipsis.circle", "plus.square.on.square", …),
// drawn from this module's own SVGs (symbols/<name>.svg), one colour: `color`. Icons of the same
// symbol, colour and size in a window share one image and one texture, so a list of a thousand
// status lines draws its symbols at the cost of one.
class SymbolIcon : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // No drawing of that name: nothing is drawn.
    Q_PROPERTY(bool isNull READ isNull NOTIFY symbolChanged)

public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isNull() const noexcept { return m_isNull; }

    // ":/qt/qml/Tallyhollow/UI/symbols/<name>.svg"
    static QString symbolPath(const QString& symbol);

Q_SIGNALS:
    void symbolChanged();
    void colorChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void refresh();

    QString m_symbol;
    QColor m_color = Qt::black;
    bool m_isNull = true;
    QPointer<SymbolTextures> m_cache;
    QString m_key;  // what m_image shows; empty: nothing
    QImage m_image;
};
