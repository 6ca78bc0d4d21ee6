#include "Meetings/UI/SummaryTextView.h"

#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

void SummaryTextViewFiller::setTarget(QQuickTextDocument* target)
{
    if (target == m_target) {
        return;
    }
    m_target = target;
    m_signature.reset();
    Q_EMIT targetChanged();
    update();
}

void SummaryTextViewFiller::setDocument(QTextDocument* document)
{
    if (document == m_document) {
        return;
    }
    m_document = document;
    Q_EMIT documentChanged();
    update();
}

void SummaryTextViewFiller::setMarkdown(const QString& markdown)
{
    if (markdown == m_markdown) {
        return;
    }
    m_markdown = markdown;
    Q_EMIT documentChanged();
    update();
}

void SummaryTextViewFiller::setMatches(const QVariantList& matches)
{
    if (matches == m_matches) {
        return;
    }
    m_matches = matches;
    Q_EMIT matchesChanged();
    update();
}

void SummaryTextViewFiller::setCurrentMatch(int index)
{
    if (index == m_current) {
        return;
    }
    m_current = index;
    Q_EMIT matchesChanged();
    update();
}

void SummaryTextViewFiller::setAccentColor(const QColor& color)
{
    if (color == m_accent) {
        return;
    }
    m_accent = color;
    m_signature.reset();  // the colours are painted into the text
    Q_EMIT matchesChanged();
    update();
}

std::vector<std::pair<int, int>> SummaryTextViewFiller::ranges() const
{
    std::vector<std::pair<int, int>> ranges;
    for (const QVariant& match : m_matches) {
        const QVariantMap range = match.toMap();
        ranges.emplace_back(range.value(QStringLiteral("begin"), -1).toInt(), range.value(QStringLiteral("end"), -1).toInt());
    }
    return ranges;
}

std::optional<std::pair<int, int>> SummaryTextViewFiller::currentRange() const
{
    if (!m_target || m_current < 0 || m_current >= m_matches.size()) {
        return std::nullopt;
    }
    const QVariantMap range = m_matches.at(m_current).toMap();
    const int begin = range.value(QStringLiteral("begin"), -1).toInt();
    const int end = range.value(QStringLiteral("end"), -1).toInt();
    const int length = m_target->textDocument()->characterCount() - 1;
    if (begin < 0 || end <= begin || end > length) {
        return std::nullopt;
    }
    return std::pair {begin, end};
}

void SummaryTextViewFiller::update()
{
    if (!m_target) {
        return;
    }
    const QString text = m_document ? m_document->toPlainText() : [this] {
        QTextDocument styled;
        styled.setMarkdown(m_markdown);
        return styled.toPlainText();
    }();
    Signature signature {text, ranges(), m_current};
    if (m_signature == signature) {
        return;
    }
    m_signature = signature;

    QTextDocument* shown = m_target->textDocument();
    if (m_document) {
        QTextCursor all(shown);
        all.select(QTextCursor::Document);
        all.insertFragment(QTextDocumentFragment(m_document));
    } else {
        shown->setMarkdown(m_markdown);
    }
    const int length = shown->characterCount() - 1;
    for (std::size_t i = 0; i < signature.matches.size(); ++i) {
        const auto [begin, end] = signature.matches[i];
        if (begin < 0 || end <= begin || end > length) {
            continue;  // outside the text: neither painted nor scrolled to
        }
        QColor colour = int(i) == m_current ? m_accent : QColor(255, 204, 0);
        colour.setAlphaF(int(i) == m_current ? 0.32f : 0.24f);
        QTextCursor cursor(shown);
        cursor.setPosition(begin);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setBackground(colour);
        cursor.mergeCharFormat(format);
    }
    ++m_fills;
    Q_EMIT filled();
    if (const auto range = currentRange(); range && range != m_scrolledTo) {
        m_scrolledTo = range;
        Q_EMIT revealRequested(range->first, range->second);
    }
}
