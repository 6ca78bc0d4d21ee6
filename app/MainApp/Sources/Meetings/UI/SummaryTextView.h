#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

// Fills a read-only QML TextEdit with a styled summary and paints find highlights on it. The
// text is filled again only when its characters, the match ranges or the current match change,
// so a restyle with the same characters leaves the selection and the scroll position alone.
class SummaryTextViewFiller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY targetChanged)
    // The styled summary; while none is set, `markdown` is styled by the text engine itself.
    Q_PROPERTY(QTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY documentChanged)
    // [{begin, end}] in UTF-16 units of the summary's characters, and the current one's index.
    Q_PROPERTY(QVariantList matches READ matches WRITE setMatches NOTIFY matchesChanged)
    Q_PROPERTY(int currentMatch READ currentMatch WRITE setCurrentMatch NOTIFY matchesChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY matchesChanged)
    Q_PROPERTY(int fills READ fills NOTIFY filled)

public:
    struct Signature {
        QString text;
        std::vector<std::pair<int, int>> matches;
        int current = -1;
        friend bool operator==(const Signature&, const Signature&) = default;
    };

    using QObject::QObject;

    QQuickTextDocument* target() const { return m_target; }
    void setTarget(QQuickTextDocument* target);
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
    int fills() const noexcept { return m_fills; }

    // The current match's range when it lies inside the text; none otherwise.
    std::optional<std::pair<int, int>> currentRange() const;
    Q_INVOKABLE int currentBegin() const { return currentRange() ? currentRange()->first : -1; }
    Q_INVOKABLE int currentEnd() const { return currentRange() ? currentRange()->second : -1; }

Q_SIGNALS:
    void targetChanged();
    void documentChanged();
    void matchesChanged();
    void filled();
    // A new current match to bring into view.
    void revealRequested(int begin, int end);

private:
    void update();
    std::vector<std::pair<int, int>> ranges() const;

    QPointer<QQuickTextDocument> m_target;
    QPointer<QTextDocument> m_document;
    QString m_markdown;
    QVariantList m_matches;
    int m_current = -1;
    QColor m_accent {QStringLiteral("#0a84ff")};
    std::optional<Signature> m_signature;
    std::optional<std::pair<int, int>> m_scrolledTo;
    int m_fills = 0;
};
