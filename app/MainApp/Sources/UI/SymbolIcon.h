#pragma once

#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A symbol by the name the interface uses ("ellipsis.circle", "plus.square.on.square", …),
// drawn from this module's own SVGs (symbols/<name>.svg), one colour: `color`.
class SymbolIcon : public QQuickPaintedItem {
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
    bool isNull() const { return m_icon.isNull(); }

    void paint(QPainter* painter) override;

    // ":/qt/qml/Tallyhollow/UI/symbols/<name>.svg"
    static QString symbolPath(const QString& symbol);

Q_SIGNALS:
    void symbolChanged();
    void colorChanged();

private:
    QString m_symbol;
    QColor m_color = Qt::black;
    QIcon m_icon;
};
