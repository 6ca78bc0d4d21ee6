#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// A styled summary as a plain value: the characters the summary view shows and find searches,
// with attributes in semantic roles (colours, text styles) that the view resolves against the
// current palette and body font. Offsets count UTF-16 code units of `text`.

enum class SummaryColor { label, secondaryLabel, tertiaryLabel, quaternaryLabel, link, separator, quaternaryFill };

enum class SummaryTextStyle { body, title1, title2, title3, headline, subheadline };

// Point size of a text style as a multiple of the body size: the one table every font uses.
double summaryTextStyleScale(SummaryTextStyle style);

struct SummaryFont {
    SummaryTextStyle style = SummaryTextStyle::body;
    bool bold = false;
    bool italic = false;
    bool monospaced = false;  // regular weight at the body size

    friend bool operator==(const SummaryFont&, const SummaryFont&) = default;
};

// What stands in the text for a character that is drawn rather than typed (U+FFFC).
enum class SummaryObject { none, imageSymbol, rule };

// Attributes over [begin, end). Runs cover the text without gaps; neighbours differ.
struct SummaryRun {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::optional<SummaryFont> font;  // none on drawn objects
    std::optional<SummaryColor> foreground;
    std::optional<SummaryColor> background;
    bool strikethrough = false;
    std::optional<std::string> link;
    std::optional<std::string> toolTip;
    SummaryObject object = SummaryObject::none;

    bool sameAttributes(const SummaryRun& other) const;
    friend bool operator==(const SummaryRun&, const SummaryRun&) = default;
};

enum class SummaryAlignment { natural, left, center, right };

// Per-edge values in points; min-y is the top edge in the view.
struct SummaryEdges {
    double minX = 0;
    double maxX = 0;
    double minY = 0;
    double maxY = 0;
    friend bool operator==(const SummaryEdges&, const SummaryEdges&) = default;
};

struct SummaryEdgeColors {
    std::optional<SummaryColor> minX;
    std::optional<SummaryColor> maxX;
    std::optional<SummaryColor> minY;
    std::optional<SummaryColor> maxY;
    friend bool operator==(const SummaryEdgeColors&, const SummaryEdgeColors&) = default;
};

// A grid the paragraphs sit in: a real table, or the one-cell box of a code block or quote.
struct SummaryTable {
    int rows = 1;
    int columns = 1;
    bool collapsesBorders = false;
    friend bool operator==(const SummaryTable&, const SummaryTable&) = default;
};

// One cell of a SummaryTable that a paragraph sits in, with the cell's decoration.
struct SummaryTextBlock {
    int table = 0;  // index into SummaryDocument::tables
    int row = 0;
    int column = 0;
    std::optional<SummaryColor> background;
    SummaryEdges borderWidth;
    SummaryEdgeColors borderColor;
    SummaryEdges padding;
    std::optional<double> widthPercent;  // of the table's width
    friend bool operator==(const SummaryTextBlock&, const SummaryTextBlock&) = default;
};

// The paragraph style of [begin, end); a line feed inside the range (code blocks) starts another
// paragraph with the same style. The line feeds between styled ranges carry no paragraph style.
struct SummaryParagraph {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    double spacingBefore = 0;
    double spacingAfter = 0;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    std::optional<double> tabStop;  // one left tab
    SummaryAlignment alignment = SummaryAlignment::natural;
    std::vector<SummaryTextBlock> blocks;  // outermost first
    friend bool operator==(const SummaryParagraph&, const SummaryParagraph&) = default;
};

struct SummaryDocument {
    std::string text;  // UTF-8
    std::vector<SummaryRun> runs;
    std::vector<SummaryParagraph> paragraphs;
    std::vector<SummaryTable> tables;

    std::int32_t utf16Length() const { return runs.empty() ? 0 : runs.back().end; }
    friend bool operator==(const SummaryDocument&, const SummaryDocument&) = default;
};

std::ostream& operator<<(std::ostream& os, const SummaryDocument& document);

// The attributes every other style starts from.
namespace SummaryStyle {
struct Attributes {
    SummaryFont font;
    SummaryColor foreground = SummaryColor::label;
    friend bool operator==(const Attributes&, const Attributes&) = default;
};
Attributes body();
// Bold, in the text style of the level: title 1 to 3, headline, subheadline beyond.
SummaryFont headingFont(int level);
}  // namespace SummaryStyle

// One component of a block's place in the parsed Markdown; `identity` tells components apart
// within one parse (it is the parser node's address).
struct SummaryIntent {
    enum class Kind {
        paragraph,
        heading,
        orderedList,
        unorderedList,
        listItem,
        codeBlock,
        blockQuote,
        thematicBreak,
        table,
        tableHeaderRow,
        tableRow,
        tableCell,
    };
    Kind kind = Kind::paragraph;
    std::uintptr_t identity = 0;
    int value = 0;  // heading level, list item ordinal, row index or column index
    std::vector<SummaryAlignment> columns;  // table: one per column
    friend bool operator==(const SummaryIntent&, const SummaryIntent&) = default;
};

// A piece of a block's parsed text with one set of inline attributes.
struct SummaryInlineRun {
    std::string text;
    bool emphasized = false;
    bool strong = false;
    bool code = false;
    bool strikethrough = false;
    std::optional<std::string> link;
    std::optional<std::string> image;  // the image URL; `text` is its alternative text
    friend bool operator==(const SummaryInlineRun&, const SummaryInlineRun&) = default;
};

// One block of the parsed Markdown: a paragraph, heading, code block, table cell or rule.
struct SummaryBlock {
    std::vector<SummaryIntent> intent;  // innermost first; empty outside any block
    std::vector<SummaryInlineRun> runs;

    std::vector<SummaryIntent::Kind> kinds() const;
    bool has(SummaryIntent::Kind kind) const;
    std::string text() const;
};
