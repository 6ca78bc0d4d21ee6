#pragma once

#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// An icon of the desktop's freedesktop icon theme, by its theme name. Where the theme has no
// such icon, our own drawing of the same name stands in (icons/<name>.svg in this module), so an
// icon never depends on a font that may lack the glyph. Symbolic icons are one colour: `color`,
// when set, paints them in it.
class ThemeIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Whether the icon came from the theme rather than from our own drawing.
    Q_PROPERTY(bool fromTheme READ fromTheme NOTIFY nameChanged)
    // Neither the theme nor this module has the icon: nothing is drawn.
    Q_PROPERTY(bool isNull READ isNull NOTIFY nameChanged)

public:
    explicit ThemeIcon(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool fromTheme() const { return m_fromTheme; }
    bool isNull() const { return m_icon.isNull(); }

    void paint(QPainter* painter) override;

    // ":/qt/qml/Tallyhollow/Support/icons/<name>.svg"
    static QString bundledPath(const QString& name);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color;
    QIcon m_icon;
    bool m_fromTheme = false;
};
