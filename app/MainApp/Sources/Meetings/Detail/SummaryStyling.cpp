#include "Meetings/Detail/SummaryStyling.h"

#include "Support/Text/GraphemeText.h"

#include <algorithm>

namespace summarystyling {

namespace {

using Kind = SummaryIntent::Kind;

constexpr std::string_view objectReplacement = "\xEF\xBF\xBC";  // U+FFFC

std::int32_t utf16Length(std::string_view utf8)
{
    std::int32_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
        }
    }
    return units;
}

SummaryRun attributes(SummaryFont font, SummaryColor foreground)
{
    SummaryRun run;
    run.font = font;
    run.foreground = foreground;
    return run;
}

SummaryRun bodyAttributes()
{
    const auto body = SummaryStyle::body();
    return attributes(body.font, body.foreground);
}

constexpr SummaryFont monospaced {SummaryTextStyle::body, false, false, true};

// Places styled blocks one after another, merging neighbouring runs of equal attributes.
class DocumentWriter {
public:
    void append(const Piece& piece)
    {
        if (piece.text.empty()) {
            return;
        }
        const std::int32_t length = utf16Length(piece.text);
        SummaryRun run = piece.attributes;
        run.begin = m_length;
        run.end = m_length + length;
        if (!m_document.runs.empty() && m_document.runs.back().sameAttributes(run)) {
            m_document.runs.back().end = run.end;
        } else {
            m_document.runs.push_back(std::move(run));
        }
        m_document.text += piece.text;
        m_length += length;
    }

    void append(StyledBlock block)
    {
        SummaryParagraph paragraph = std::move(block.paragraph);
        paragraph.begin = m_length;
        for (const auto& piece : block.pieces) {
            append(piece);
        }
        paragraph.end = m_length;
        m_document.paragraphs.push_back(std::move(paragraph));
    }

    SummaryDocument& document() { return m_document; }

private:
    SummaryDocument m_document;
    std::int32_t m_length = 0;
};

std::string lowercasePrefix(std::string text, std::size_t count)
{
    text.resize(std::min(text.size(), count));
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

bool isTaskItem(const SummaryBlock& block)
{
    const std::string start = lowercasePrefix(block.text(), 4);
    return start == "[ ] " || start == "[x] ";
}

std::string listMarker(const SummaryBlock& block)
{
    const auto item = std::ranges::find(block.intent, Kind::listItem, &SummaryIntent::kind);
    if (item == block.intent.end()) {
        return {};
    }
    if (isTaskItem(block)) {
        return lowercasePrefix(block.text(), 3) == "[x]" ? "\u2611\t" : "\u2610\t";
    }
    // Any enclosing numbered list numbers the item, also a bulleted list nested in it.
    if (block.has(Kind::orderedList)) {
        return std::to_string(item->value) + ".\t";
    }
    return "\u2022\t";
}

SummaryParagraph paragraphStyle(const SummaryBlock& block, bool hasMarker, Registry& registry)
{
    SummaryParagraph style;
    style.spacingAfter = 6;
    if (block.has(Kind::heading)) {
        style.spacingBefore = 14;
        style.spacingAfter = 4;
    }
    style.blocks = decorationBlocks(block, registry);
    if (hasMarker) {
        const auto items = std::ranges::count(block.intent, Kind::listItem, &SummaryIntent::kind);
        const double depth = double(std::max<std::ptrdiff_t>(items, 1));
        style.spacingAfter = 2;
        style.firstLineHeadIndent = (depth - 1) * 18;
        style.headIndent = depth * 18;
        style.tabStop = depth * 18;
    }
    return style;
}

// A one-character attachment that the view draws as a full-width line.
StyledBlock rule()
{
    SummaryRun run;
    run.object = SummaryObject::rule;
    StyledBlock out {{{std::string(objectReplacement), run}}, {}};
    out.paragraph.spacingBefore = 8;
    out.paragraph.spacingAfter = 8;
    return out;
}

// The image is never loaded: a picture symbol and the alternative text stand for it.
Pieces image(const std::string& alt, const std::string& url)
{
    SummaryRun symbol;
    symbol.object = SummaryObject::imageSymbol;
    SummaryRun text = attributes({SummaryTextStyle::body, false, true, false}, SummaryColor::secondaryLabel);
    text.toolTip = url;
    return {{std::string(objectReplacement), symbol}, {" ", bodyAttributes()}, {alt.empty() ? "Image" : alt, text}};
}

StyledBlock styled(const SummaryBlock& block, Registry& registry, const std::map<std::uintptr_t, int>& lastRows,
                   const std::map<std::uintptr_t, std::map<int, double>>& widths)
{
    if (block.has(Kind::thematicBreak)) {
        return rule();
    }
    if (auto at = SummaryMarkdownStyler::tableCoordinates(block)) {
        const auto last = lastRows.find(at->tableIdentity);
        at->isLastRow = last != lastRows.end() && last->second == at->row;
        const auto tableWidths = widths.find(at->tableIdentity);
        return cell(block, *at, registry, tableWidths == widths.end() ? std::map<int, double> {} : tableWidths->second);
    }
    StyledBlock out;
    const std::string marker = listMarker(block);
    std::size_t dropping = 0;
    if (!marker.empty()) {
        out.pieces.push_back({marker, baseAttributes(block)});
        dropping = isTaskItem(block) ? 4 : 0;
    }
    for (auto& piece : inlineText(block, dropping)) {
        out.pieces.push_back(std::move(piece));
    }
    // Trailing line feeds (a code block's last line) would show as an empty line.
    while (!out.pieces.empty()) {
        std::string& text = out.pieces.back().text;
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (!text.empty()) {
            break;
        }
        out.pieces.pop_back();
    }
    out.paragraph = paragraphStyle(block, !marker.empty(), registry);
    return out;
}

}  // namespace

int Registry::panel(std::uintptr_t identity)
{
    if (const auto found = m_index.find(identity); found != m_index.end()) {
        return found->second;
    }
    m_tables.push_back({1, 1, false});
    const int index = int(m_tables.size()) - 1;
    m_index.emplace(identity, index);
    return index;
}

SummaryRun baseAttributes(const SummaryBlock& block)
{
    const auto body = SummaryStyle::body();
    for (const auto& component : block.intent) {
        switch (component.kind) {
        case Kind::heading:
            return attributes(SummaryStyle::headingFont(component.value), SummaryColor::label);
        case Kind::codeBlock:
            return attributes(monospaced, SummaryColor::label);
        case Kind::blockQuote:
            return attributes(body.font, SummaryColor::secondaryLabel);
        case Kind::tableHeaderRow:
            return attributes({SummaryTextStyle::body, true, false, false}, SummaryColor::label);
        default:
            break;
        }
    }
    return bodyAttributes();
}

SummaryRun inlineAttributes(const SummaryInlineRun& piece, const SummaryBlock& block)
{
    SummaryRun out = baseAttributes(block);
    SummaryFont font = out.font.value_or(SummaryStyle::body().font);
    if (piece.strong) {
        font.bold = true;
    }
    if (piece.emphasized) {
        font.italic = true;  // on top of bold: strong and emphasized give bold italic
    }
    if (piece.code) {
        font = monospaced;  // also in a heading: replaces bold and italic
        out.background = SummaryColor::quaternaryFill;
    }
    out.font = font;
    out.strikethrough = piece.strikethrough;
    if (piece.link) {
        out.link = piece.link;
        out.foreground = SummaryColor::link;
    }
    return out;
}

Pieces inlineText(const SummaryBlock& block, std::size_t dropping)
{
    Pieces out;
    std::size_t remaining = dropping;
    for (const auto& piece : block.runs) {
        std::string text = piece.text;
        if (remaining > 0) {
            const std::size_t characters = graphemetext::count(text);
            const std::size_t k = std::min(characters, remaining);
            text.erase(0, graphemetext::prefix(text, k).size());
            remaining -= k;
        }
        if (piece.image) {
            for (auto& part : image(text, *piece.image)) {
                out.push_back(std::move(part));
            }
        } else if (!text.empty()) {
            out.push_back({std::move(text), inlineAttributes(piece, block)});
        }
    }
    return out;
}

std::vector<SummaryTextBlock> decorationBlocks(const SummaryBlock& block, Registry& registry)
{
    std::vector<SummaryTextBlock> out;
    // Outermost first, as boxes nest: a code block in a quote sits inside the quote's bar.
    for (auto component = block.intent.rbegin(); component != block.intent.rend(); ++component) {
        if (component->kind == Kind::codeBlock) {
            SummaryTextBlock box;
            box.table = registry.panel(component->identity);
            box.background = SummaryColor::quaternaryFill;
            box.padding = {8, 8, 8, 8};
            out.push_back(box);
        } else if (component->kind == Kind::blockQuote) {
            SummaryTextBlock box;
            box.table = registry.panel(component->identity);
            box.borderColor.minX = SummaryColor::separator;
            box.borderWidth.minX = 3;
            box.padding.minX = 14;
            out.push_back(box);
        }
    }
    return out;
}

SummaryDocument document(const std::vector<SummaryBlock>& blocks)
{
    DocumentWriter writer;
    Registry registry(writer.document().tables, SummaryMarkdownStyler::lastRowByTable(blocks));
    const auto lastRows = SummaryMarkdownStyler::lastRowByTable(blocks);
    const auto widths = SummaryMarkdownStyler::columnWidths(blocks);
    const Piece lineFeed {"\n", bodyAttributes()};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) {
            writer.append(lineFeed);
        }
        writer.append(styled(blocks[i], registry, lastRows, widths));
    }
    // A last table cell keeps its line feed: it ends the cell's paragraph.
    if (!blocks.empty() && SummaryMarkdownStyler::tableCoordinates(blocks.back())) {
        writer.append(lineFeed);
    }
    return std::move(writer.document());
}

SummaryDocument unstyled(std::string_view text)
{
    DocumentWriter writer;
    writer.append(StyledBlock {{{std::string(text), bodyAttributes()}}, {}});
    return std::move(writer.document());
}

}  // namespace summarystyling
