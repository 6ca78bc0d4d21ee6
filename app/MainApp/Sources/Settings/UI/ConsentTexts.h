#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The acknowledgement sheets' exact words for QML (title, acknowledgement, note, cancelTitle,
// confirmTitle, toggleID, cancelID, confirmID).
class ConsentTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantMap recordingResponsibility READ recordingResponsibility CONSTANT)
    Q_PROPERTY(QVariantMap callDetection READ callDetection CONSTANT)
public:
    using QObject::QObject;

    static QVariantMap recordingResponsibility();
    static QVariantMap callDetection();
};
