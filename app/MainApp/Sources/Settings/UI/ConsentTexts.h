#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The acknowledgement sheets' exact words for QML (title, acknowledgement, note, cancelTitle,
// confirmTitle, toggleID, cancelID, confirmID, and paragraphs: each rendered from its inline
// Markdown for a StyledText label; spokenParagraphs: the same words without markup, for screen
// readers).
class ConsentTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantMap recordingResponsibility READ recordingResponsibility CONSTANT)
    Q_PROPERTY(QVariantMap callDetection READ callDetection CONSTANT)
    Q_PROPERTY(QVariantMap speakerRecognition READ speakerRecognition CONSTANT)
public:
    using QObject::QObject;

    static QVariantMap recordingResponsibility();
    static QVariantMap callDetection();
    static QVariantMap speakerRecognition();
    // Inline Markdown as StyledText; anything else shown as written.
    Q_INVOKABLE static QString rendered(const QString& markdown);
};
