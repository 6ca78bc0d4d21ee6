#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The plain-text clipboard writer that copy buttons use unless handed another.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Clears the clipboard and puts `text` on it as plain text; whether that worked.
    Q_INVOKABLE static bool writeText(const QString& text);
};
