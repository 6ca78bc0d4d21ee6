#pragma once

#include "Meetings/UI/TranscriptTurnListModel.h"

#include <QColor>
#include <QObject>
#include <QQuickTextDocument>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>


// Fills one turn's read-only text view: plain text, find backgrounds and correction underlines.
// The text is replaced only when the content differs from what was loaded last, so an update that
// changes nothing shown keeps the user's selection and the layout.
class TranscriptTurnTextDecorator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QVariant content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY accentColorChanged)
    // Every correction note, for screen readers.
    Q_PROPERTY(QString notesDescription READ notesDescription NOTIFY contentChanged)
    Q_PROPERTY(int loadCount READ loadCount NOTIFY loaded)

public:
    explicit TranscriptTurnTextDecorator(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QVariant content() const { return QVariant::fromValue(m_content); }
    void setContent(const QVariant& content);
    QColor accentColor() const { return m_accent; }
    void setAccentColor(const QColor& color);
    QString notesDescription() const;
    int loadCount() const noexcept { return m_loadCount; }

    // The note under a character position: its index, or -1.
    Q_INVOKABLE int noteAt(int position) const;
    Q_INVOKABLE QString noteDescription(int note) const;
    Q_INVOKABLE int noteBegin(int note) const;
    Q_INVOKABLE int noteEnd(int note) const;
    // A find background lies under the position: hovering draws no tint there.
    Q_INVOKABLE bool hasFindBackground(int position) const;

Q_SIGNALS:
    void documentChanged();
    void contentChanged();
    void accentColorChanged();
    void loaded();

private:
    void load();

    QPointer<QQuickTextDocument> m_document;
    TranscriptTurnText m_content;
    std::optional<TranscriptTurnText> m_loaded;
    QColor m_accent {0x0a, 0x84, 0xff};
    int m_loadCount = 0;
};
