#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Links in the views, handed to the desktop: a failure is announced instead of lost, with the
// address, for the application to show.
class DesktopLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Where nothing opens it, `failed` says so.
    Q_INVOKABLE void open(const QString& url);

Q_SIGNALS:
    void failed(const QString& message);
};
