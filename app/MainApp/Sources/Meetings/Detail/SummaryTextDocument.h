#pragma once

#include "Meetings/Detail/SummaryDocument.h"

#include <QColor>
#include <QFont>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTextDocument;

// The fonts and colours a summary is drawn with; by default the application's.
struct SummaryAppearance {
    QFont body;
    QFont monospaced;
    std::function<QColor(SummaryColor)> color;

    static SummaryAppearance system();
    QFont font(const SummaryFont& font) const;
};

// A summary as a QTextDocument for the summary view: code blocks and quotes as one-cell tables,
// Markdown tables as tables with percentage column widths and per-edge cell borders, the rule as
// a drawn object. Qt adds characters of its own at frame edges, so a document position is not
// the summary's text offset: find searches the summary's text and highlights go through
// position().
class SummaryTextDocument {
public:
    // The object type of the rule's character.
    static constexpr int ruleObjectType = 0x1000 + 1;  // QTextFormat::UserObject + 1

    explicit SummaryTextDocument(const SummaryDocument& summary,
                                 const SummaryAppearance& appearance = SummaryAppearance::system());
    ~SummaryTextDocument();
    SummaryTextDocument(const SummaryTextDocument&) = delete;
    SummaryTextDocument& operator=(const SummaryTextDocument&) = delete;

    QTextDocument* document() const noexcept { return m_document.get(); }
    // Hands the document to a view that keeps it; the map stays valid for it.
    std::unique_ptr<QTextDocument> takeDocument() noexcept;

    // The document position of a UTF-16 offset into the summary's text.
    int position(std::int32_t offset) const;
    std::pair<int, int> range(std::int32_t begin, std::int32_t end) const { return {position(begin), position(end)}; }

private:
    std::unique_ptr<QTextDocument> m_document;
    // (offset in the summary's text, document position) where each paragraph starts.
    std::vector<std::pair<std::int32_t, int>> m_starts;
};
