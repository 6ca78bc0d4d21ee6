#include "Meetings/UI/SummaryTextView.h"

#include "Meetings/Detail/SummaryMarkdownStyler.h"
#include "Meetings/Detail/SummaryTextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

SummaryTextViewItem::SummaryTextViewItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setCursor(Qt::IBeamCursor);
    setAntialiasing(true);
}

SummaryTextViewItem::~SummaryTextViewItem() = default;

QTextDocument* SummaryTextViewItem::shown() const
{
    if (m_document) {
        return m_document;
    }
    return m_ownDocument ? m_ownDocument->document() : nullptr;
}

void SummaryTextViewItem::setDocument(QTextDocument* document)
{
    if (document == m_document) {
        return;
    }
    m_document = document;
    Q_EMIT documentChanged();
    refresh();
}

void SummaryTextViewItem::setMarkdown(const QString& markdown)
{
    if (markdown == m_markdown) {
        return;
    }
    m_markdown = markdown;
    m_ownDocument.reset();
    Q_EMIT documentChanged();
    refresh();
}

void SummaryTextViewItem::setMatches(const QVariantList& matches)
{
    if (matches == m_matches) {
        return;
    }
    m_matches = matches;
    Q_EMIT matchesChanged();
    refresh();
}

void SummaryTextViewItem::setCurrentMatch(int index)
{
    if (index == m_current) {
        return;
    }
    m_current = index;
    Q_EMIT matchesChanged();
    refresh();
}

void SummaryTextViewItem::setAccentColor(const QColor& color)
{
    if (color != m_accent) {
        m_accent = color;
        Q_EMIT coloursChanged();
        update();
    }
}

void SummaryTextViewItem::setSelectionColor(const QColor& color)
{
    if (color != m_selectionColor) {
        m_selectionColor = color;
        Q_EMIT coloursChanged();
        update();
    }
}

void SummaryTextViewItem::setSelectedTextColor(const QColor& color)
{
    if (color != m_selectedTextColor) {
        m_selectedTextColor = color;
        Q_EMIT coloursChanged();
        update();
    }
}

QString SummaryTextViewItem::text() const
{
    const QTextDocument* document = shown();
    return document ? document->toPlainText() : QString();
}

std::vector<std::pair<int, int>> SummaryTextViewItem::ranges() const
{
    std::vector<std::pair<int, int>> ranges;
    for (const QVariant& match : m_matches) {
        const QVariantMap range = match.toMap();
        ranges.emplace_back(range.value(QStringLiteral("begin"), -1).toInt(), range.value(QStringLiteral("end"), -1).toInt());
    }
    return ranges;
}

bool SummaryTextViewItem::validRange(int begin, int end) const
{
    const QTextDocument* document = shown();
    return document && begin >= 0 && end > begin && end <= document->characterCount() - 1;
}

std::optional<std::pair<int, int>> SummaryTextViewItem::currentRange() const
{
    const auto all = ranges();
    if (m_current < 0 || std::size_t(m_current) >= all.size()) {
        return std::nullopt;
    }
    const auto range = all[std::size_t(m_current)];
    return validRange(range.first, range.second) ? std::optional(range) : std::nullopt;
}

void SummaryTextViewItem::refresh()
{
    if (!m_document && !m_ownDocument && !m_markdown.isEmpty()) {
        m_ownDocument = std::make_unique<SummaryTextDocument>(
            SummaryMarkdownStyler::attributedText(m_markdown.toStdString()));
    }
    relayout();
    update();
    Signature signature {text(), ranges(), m_current};
    if (m_signature == signature) {
        return;  // a restyle with the same characters keeps the selection and the scroll position
    }
    if (!m_signature || m_signature->text != signature.text) {
        m_anchor = m_position = -1;  // positions into other characters mean nothing
        Q_EMIT selectionChanged();
    }
    m_signature = std::move(signature);
    ++m_fills;
    Q_EMIT filled();
    if (const auto range = currentRange(); range && range != m_scrolledTo) {
        m_scrolledTo = range;
        Q_EMIT revealRequested(positionToRectangle(range->first).top(), positionToRectangle(range->second).bottom());
    }
}

void SummaryTextViewItem::relayout()
{
    QTextDocument* document = shown();
    if (!document) {
        setImplicitHeight(0);
        return;
    }
    if (width() > 0 && document->textWidth() != width()) {
        document->setTextWidth(width());
    }
    setImplicitHeight(std::ceil(document->documentLayout()->documentSize().height() + 2 * inset));
}

void SummaryTextViewItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        relayout();
        update();
    }
}

void SummaryTextViewItem::paint(QPainter* painter)
{
    QTextDocument* document = shown();
    if (!document) {
        return;
    }
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = QGuiApplication::palette();
    context.clip = QRectF(0, 0, width(), height());
    const auto select = [&](int begin, int end, const QTextCharFormat& format) {
        QTextCursor cursor(document);
        cursor.setPosition(begin);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        context.selections.append({cursor, format});
    };
    const auto all = ranges();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto [begin, end] = all[i];
        if (!validRange(begin, end)) {
            continue;  // outside the text: neither painted nor scrolled to
        }
        const bool current = int(i) == m_current;
        QColor colour = current ? m_accent : QColor(255, 204, 0);
        colour.setAlphaF(current ? 0.32f : 0.24f);
        QTextCharFormat format;
        format.setBackground(colour);
        select(begin, end, format);
    }
    if (m_anchor >= 0 && m_position >= 0 && m_anchor != m_position) {
        QTextCharFormat format;
        format.setBackground(m_selectionColor);
        format.setForeground(m_selectedTextColor);
        select(m_anchor, m_position, format);
    }
    painter->translate(0, inset);
    document->documentLayout()->draw(painter, context);
}

QRectF SummaryTextViewItem::positionToRectangle(int position) const
{
    QTextDocument* document = shown();
    if (!document) {
        return {};
    }
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid()) {
        return {};
    }
    const QRectF box = document->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    if (!line.isValid()) {
        return box.translated(0, inset);
    }
    return {box.x() + line.cursorToX(position - block.position()), box.y() + line.y() + inset, 1, line.height()};
}

int SummaryTextViewItem::positionAt(qreal x, qreal y) const
{
    const QTextDocument* document = shown();
    return document ? document->documentLayout()->hitTest(QPointF(x, y - inset), Qt::FuzzyHit) : -1;
}

QString SummaryTextViewItem::linkAt(qreal x, qreal y) const
{
    const QTextDocument* document = shown();
    return document ? document->documentLayout()->anchorAt(QPointF(x, y - inset)) : QString();
}

QString SummaryTextViewItem::selectedText() const
{
    QTextDocument* document = shown();
    if (!document || m_anchor < 0 || m_position < 0 || m_anchor == m_position) {
        return {};
    }
    QTextCursor cursor(document);
    cursor.setPosition(m_anchor);
    cursor.setPosition(m_position, QTextCursor::KeepAnchor);
    // The rule is an object character; it has no text to copy.
    return QTextDocumentFragment(cursor).toPlainText().remove(QChar::ObjectReplacementCharacter);
}

void SummaryTextViewItem::select(int begin, int end)
{
    const QTextDocument* document = shown();
    if (!document) {
        return;
    }
    const int last = document->characterCount() - 1;
    m_anchor = std::clamp(begin, 0, last);
    m_position = std::clamp(end, 0, last);
    Q_EMIT selectionChanged();
    update();
}

void SummaryTextViewItem::selectAll()
{
    if (const QTextDocument* document = shown()) {
        select(0, document->characterCount() - 1);
    }
}

void SummaryTextViewItem::copy() const
{
    const QString plain = selectedText();
    if (plain.isEmpty()) {
        return;
    }
    QTextCursor cursor(shown());
    cursor.setPosition(m_anchor);
    cursor.setPosition(m_position, QTextCursor::KeepAnchor);
    auto mime = std::make_unique<QMimeData>();
    mime->setText(plain);
    mime->setHtml(QTextDocumentFragment(cursor).toHtml());
    QGuiApplication::clipboard()->setMimeData(mime.release());  // the clipboard takes it
}

void SummaryTextViewItem::mousePressEvent(QMouseEvent* event)
{
    forceActiveFocus(Qt::MouseFocusReason);
    const QPointF at = event->position();
    m_pressedLink = linkAt(at.x(), at.y());
    m_dragged = false;
    m_anchor = m_position = positionAt(at.x(), at.y());
    Q_EMIT selectionChanged();
    update();
    event->accept();
}

void SummaryTextViewItem::mouseMoveEvent(QMouseEvent* event)
{
    const int position = positionAt(event->position().x(), event->position().y());
    if (position != m_position) {
        m_position = position;
        m_dragged = m_dragged || m_position != m_anchor;
        Q_EMIT selectionChanged();
        update();
    }
    event->accept();
}

void SummaryTextViewItem::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    // A click on a link follows it; a drag that starts on one selects.
    if (!m_dragged && !m_pressedLink.isEmpty() && linkAt(at.x(), at.y()) == m_pressedLink) {
        Q_EMIT linkActivated(m_pressedLink);
    }
    m_pressedLink.clear();
    event->accept();
}

void SummaryTextViewItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTextDocument* document = shown();
    if (!document) {
        return;
    }
    QTextCursor cursor(document);
    cursor.setPosition(std::max(0, positionAt(event->position().x(), event->position().y())));
    cursor.select(QTextCursor::WordUnderCursor);
    m_anchor = cursor.anchor();
    m_position = cursor.position();
    m_dragged = true;
    Q_EMIT selectionChanged();
    update();
    event->accept();
}

void SummaryTextViewItem::setHoveredLink(const QString& link)
{
    if (link == m_hoveredLink) {
        return;
    }
    m_hoveredLink = link;
    setCursor(link.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    Q_EMIT hoveredLinkChanged();
}

void SummaryTextViewItem::hoverMoveEvent(QHoverEvent* event)
{
    setHoveredLink(linkAt(event->position().x(), event->position().y()));
}

void SummaryTextViewItem::hoverLeaveEvent(QHoverEvent*)
{
    setHoveredLink({});
}

void SummaryTextViewItem::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else {
        event->ignore();
    }
}
