#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The Keyboard Shortcuts window's table.
class ShortcutCheatSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // [{title, items: [{title, shortcut}]}] in display order.
    Q_PROPERTY(QVariantList groups READ groups CONSTANT)
public:
    using QObject::QObject;
    QVariantList groups() const;
};

// The open-source notices: the bundled document's entries, or the loader's sentence when it
// could not be read.
class ThirdPartyNoticesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loaded READ loaded CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage CONSTANT)
    // Every field the licences page shows, per component in document order.
    Q_PROPERTY(QVariantList entries READ entries CONSTANT)
    Q_PROPERTY(QString countLine READ countLine CONSTANT)
public:
    explicit ThirdPartyNoticesModel(QObject* parent = nullptr);
    bool loaded() const noexcept { return m_loaded; }
    QString errorMessage() const { return m_errorMessage; }
    QVariantList entries() const { return m_entries; }
    QString countLine() const { return m_countLine; }

private:
    bool m_loaded = false;
    QString m_errorMessage;
    QVariantList m_entries;
    QString m_countLine;
};
