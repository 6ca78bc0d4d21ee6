#pragma once

#include "MenuBar/MenuBarIconAnimation.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The status icon drawn live in a given state at level 0.5, animated as the tray animates it,
// to explain the icon. Its timer runs for the item's life; with `animates` off its ticks
// change nothing.
class SetupGlyphView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString state READ stateName WRITE setStateName NOTIFY stateNameChanged)
    Q_PROPERTY(bool animates READ animates WRITE setAnimates NOTIFY animatesChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int shownFrame READ shownFrame NOTIFY frameChanged)

public:
    static constexpr int tickMilliseconds = 100;
    static constexpr double level = 0.5;

    explicit SetupGlyphView(QQuickItem* parent = nullptr);

    QString stateName() const;
    void setStateName(const QString& name);
    bool animates() const noexcept { return m_animation.animates(); }
    void setAnimates(bool animates);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    int shownFrame() const noexcept { return m_animation.shownFrame(); }

    // One timer tick; tests call it instead of waiting.
    Q_INVOKABLE void advance();

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void stateNameChanged();
    void animatesChanged();
    void colorChanged();
    void frameChanged();

private:
    MenuBarIconAnimation m_animation;
    QColor m_color = Qt::black;
    QTimer m_timer;
};
