#include "Meetings/UI/TranscriptTurnTextDecorator.h"

#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

TranscriptTurnTextDecorator::TranscriptTurnTextDecorator(QObject* parent) : QObject(parent) {}

void TranscriptTurnTextDecorator::setDocument(QQuickTextDocument* document)
{
    if (document == m_document) {
        return;
    }
    m_document = document;
    m_loaded.reset();
    Q_EMIT documentChanged();
    load();
}

void TranscriptTurnTextDecorator::setContent(const QVariant& content)
{
    TranscriptTurnText next = content.value<TranscriptTurnText>();
    if (next == m_content) {
        return;
    }
    m_content = std::move(next);
    Q_EMIT contentChanged();
    load();
}

void TranscriptTurnTextDecorator::setAccentColor(const QColor& color)
{
    if (color == m_accent) {
        return;
    }
    m_accent = color;
    m_loaded.reset();
    Q_EMIT accentColorChanged();
    load();
}

void TranscriptTurnTextDecorator::load()
{
    if (!m_document || m_loaded == m_content) {
        return;
    }
    QTextDocument* text = m_document->textDocument();
    if (!text) {
        return;
    }
    m_loaded = m_content;
    text->setPlainText(QString::fromStdString(m_content.signature.text));
    QColor current = m_accent;
    current.setAlphaF(0.3f);
    const QColor other(255, 204, 0, int(0.24 * 255));
    QColor underline = m_accent;
    underline.setAlphaF(0.65f);
    for (const auto& span : TranscriptTextDecoration::spans(m_content.signature)) {
        QTextCursor cursor(text);
        cursor.setPosition(int(span.begin));
        cursor.setPosition(int(span.end), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        switch (span.kind) {
        case TextDecorationSpan::Kind::currentFindMatch:
            format.setBackground(current);
            break;
        case TextDecorationSpan::Kind::findMatch:
            format.setBackground(other);
            break;
        case TextDecorationSpan::Kind::correctionUnderline:
            format.setFontUnderline(true);
            format.setUnderlineColor(underline);
            break;
        }
        cursor.mergeCharFormat(format);
    }
    ++m_loadCount;
    Q_EMIT loaded();
}

QString TranscriptTurnTextDecorator::notesDescription() const
{
    const auto length = TranscriptTextDecoration::utf16Length(m_content.signature.text);
    QStringList parts;
    for (const auto& note : m_content.notes) {
        if (note.begin >= 0 && note.end > note.begin && note.end <= length) {
            parts.push_back(QString::fromStdString(note.description));
        }
    }
    return parts.join(QStringLiteral("; "));
}

int TranscriptTurnTextDecorator::noteAt(int position) const
{
    const auto found = TranscriptTextDecoration::noteAt(
        m_content.notes, TranscriptTextDecoration::utf16Length(m_content.signature.text), position);
    return found ? int(*found) : -1;
}

QString TranscriptTurnTextDecorator::noteDescription(int note) const
{
    return note >= 0 && note < int(m_content.notes.size())
        ? QString::fromStdString(m_content.notes[std::size_t(note)].description)
        : QString();
}

int TranscriptTurnTextDecorator::noteBegin(int note) const
{
    return note >= 0 && note < int(m_content.notes.size()) ? int(m_content.notes[std::size_t(note)].begin) : -1;
}

int TranscriptTurnTextDecorator::noteEnd(int note) const
{
    return note >= 0 && note < int(m_content.notes.size()) ? int(m_content.notes[std::size_t(note)].end) : -1;
}

bool TranscriptTurnTextDecorator::hasFindBackground(int position) const
{
    for (const auto& span : TranscriptTextDecoration::spans(m_content.signature)) {
        if (span.kind != TextDecorationSpan::Kind::correctionUnderline && position >= span.begin
            && position < span.end) {
            return true;
        }
    }
    return false;
}
