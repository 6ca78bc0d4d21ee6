#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class SummaryTextDocument;

// Draws a styled summary document as it is: boxes, per-edge cell borders and the rule come from
// the document's own layout, which a QML TextEdit would lose on copying the text in. Read-only,
// with selection and copy of its own; find matches are painted as selections, the document is
// never changed. The item is as tall as its text at its width, so the document's scroll column
// scrolls it.
class SummaryTextViewItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The styled summary, owned elsewhere; while none is set, `markdown` is styled here.
    Q_PROPERTY(QTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY documentChanged)
    // [{begin, end}] in the shown document's positions, and the current one's index.
    Q_PROPERTY(QVariantList matches READ matches WRITE setMatches NOTIFY matchesChanged)
    Q_PROPERTY(int currentMatch READ currentMatch WRITE setCurrentMatch NOTIFY matchesChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY coloursChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY coloursChanged)
    Q_PROPERTY(QColor selectedTextColor READ selectedTextColor WRITE setSelectedTextColor NOTIFY coloursChanged)
    Q_PROPERTY(QString text READ text NOTIFY documentChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(QString hoveredLink READ hoveredLink NOTIFY hoveredLinkChanged)
    // How often what is shown changed (characters, match ranges or the current match).
    Q_PROPERTY(int fills READ fills NOTIFY filled)

public:
    struct Signature {
        QString text;
        std::vector<std::pair<int, int>> matches;
        int current = -1;
        friend bool operator==(const Signature&, const Signature&) = default;
    };
    // Top and bottom padding of the text, as the other summary views have it.
    static constexpr qreal inset = 1;

    explicit SummaryTextViewItem(QQuickItem* parent = nullptr);
    ~SummaryTextViewItem() override;

    QTextDocument* document() const { return m_document; }
    void setDocument(QTextDocument* document);
    QString markdown() const { return m_markdown; }
    void setMarkdown(const QString& markdown);
    QVariantList matches() const { return m_matches; }
    void setMatches(const QVariantList& matches);
    int currentMatch() const noexcept { return m_current; }
    void setCurrentMatch(int index);
    QColor accentColor() const { return m_accent; }
    void setAccentColor(const QColor& color);
    QColor selectionColor() const { return m_selectionColor; }
    void setSelectionColor(const QColor& color);
    QColor selectedTextColor() const { return m_selectedTextColor; }
    void setSelectedTextColor(const QColor& color);
    QString text() const;
    QString selectedText() const;
    QString hoveredLink() const { return m_hoveredLink; }
    int fills() const noexcept { return m_fills; }

    // The current match's range when it lies inside the text; none otherwise.
    std::optional<std::pair<int, int>> currentRange() const;
    // The line box of a document position, in the item's coordinates.
    Q_INVOKABLE QRectF positionToRectangle(int position) const;
    Q_INVOKABLE int positionAt(qreal x, qreal y) const;
    Q_INVOKABLE QString linkAt(qreal x, qreal y) const;
    Q_INVOKABLE void select(int begin, int end);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void copy() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void documentChanged();
    void matchesChanged();
    void coloursChanged();
    void selectionChanged();
    void hoveredLinkChanged();
    void filled();
    void linkActivated(const QString& link);
    // A new current match to bring into view: its lines' top and bottom in item coordinates.
    void revealRequested(qreal top, qreal bottom);

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTextDocument* shown() const;
    void refresh();
    void relayout();
    void setHoveredLink(const QString& link);
    bool validRange(int begin, int end) const;
    std::vector<std::pair<int, int>> ranges() const;

    QPointer<QTextDocument> m_document;
    QString m_markdown;
    std::unique_ptr<SummaryTextDocument> m_ownDocument;  // the Markdown styled here
    QVariantList m_matches;
    int m_current = -1;
    QColor m_accent {QStringLiteral("#0a84ff")};
    QColor m_selectionColor {QStringLiteral("#3daee9")};
    QColor m_selectedTextColor {Qt::white};
    std::optional<Signature> m_signature;
    std::optional<std::pair<int, int>> m_scrolledTo;
    int m_fills = 0;
    int m_anchor = -1;
    int m_position = -1;
    bool m_dragged = false;
    QString m_pressedLink;
    QString m_hoveredLink;
};
