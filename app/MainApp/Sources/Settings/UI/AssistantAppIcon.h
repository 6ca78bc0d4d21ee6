#pragma once

#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <cstdint>

// The icon of an assistant's desktop app, from its desktop entry: the entry is read on a
// worker, the Icon key's name looked up in the icon theme (then the pixmaps folders), and the
// icon drawn to fill the item. `found` stays false while looking and when there is none, so
// the row shows its own symbol instead.
class AssistantAppIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(bool found READ found NOTIFY lookedUp)
    // The last lookup has finished.
    Q_PROPERTY(bool settled READ settled NOTIFY lookedUp)

public:
    explicit AssistantAppIcon(QQuickItem* parent = nullptr);

    QString entry() const { return m_entry; }
    void setEntry(const QString& entry);
    bool found() const { return !m_icon.isNull(); }
    bool settled() const noexcept { return m_settled; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void entryChanged();
    void lookedUp();

private:
    QCoro::Task<> lookUp(QString entry, std::uint64_t generation);

    QString m_entry;
    QIcon m_icon;
    bool m_settled = true;
    std::uint64_t m_generation = 0;
};
