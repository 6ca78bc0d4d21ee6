#include "Meetings/Detail/SummaryMarkdownStyler.h"

#include "Meetings/Detail/SummaryStyling.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>

// The table and strikethrough node types are exported by the extensions library but not
// declared in its installed headers.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace SummaryMarkdownStyler {

namespace {

using Kind = SummaryIntent::Kind;

template <auto Free>
struct CFree {
    template <class T>
    void operator()(T* p) const noexcept
    {
        if (p) {
            Free(p);
        }
    }
};
using ParserHandle = std::unique_ptr<cmark_parser, CFree<cmark_parser_free>>;
using NodeHandle = std::unique_ptr<cmark_node, CFree<cmark_node_free>>;

std::uintptr_t identity(cmark_node* node)
{
    return reinterpret_cast<std::uintptr_t>(node);
}

std::string literal(cmark_node* node)
{
    const char* text = cmark_node_get_literal(node);
    return text ? std::string(text) : std::string();
}

// The characters of an image's description, without their styling.
std::string plainText(cmark_node* node)
{
    std::string out;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        switch (cmark_node_get_type(child)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            out += literal(child);
            break;
        case CMARK_NODE_SOFTBREAK:
            out += ' ';
            break;
        case CMARK_NODE_LINEBREAK:
            out += "\u2028";
            break;
        default:
            out += plainText(child);
        }
    }
    return out;
}

void addRun(std::vector<SummaryInlineRun>& runs, SummaryInlineRun run)
{
    if (!runs.empty() && !run.image && !runs.back().image) {
        SummaryInlineRun& last = runs.back();
        if (last.emphasized == run.emphasized && last.strong == run.strong && last.code == run.code
            && last.strikethrough == run.strikethrough && last.link == run.link) {
            last.text += run.text;
            return;
        }
    }
    runs.push_back(std::move(run));
}

void inlines(cmark_node* node, const SummaryInlineRun& state, std::vector<SummaryInlineRun>& runs)
{
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        SummaryInlineRun run = state;
        const cmark_node_type type = cmark_node_get_type(child);
        if (type == CMARK_NODE_STRIKETHROUGH) {
            run.strikethrough = true;
            inlines(child, run, runs);
            continue;
        }
        switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            run.text = literal(child);
            addRun(runs, std::move(run));
            break;
        case CMARK_NODE_CODE:
            run.text = literal(child);
            run.code = true;
            addRun(runs, std::move(run));
            break;
        case CMARK_NODE_SOFTBREAK:
            // A soft break reads as the space between two words, as rendered Markdown shows it.
            run.text = " ";
            addRun(runs, std::move(run));
            break;
        case CMARK_NODE_LINEBREAK:
            run.text = "\u2028";
            addRun(runs, std::move(run));
            break;
        case CMARK_NODE_EMPH:
            run.emphasized = true;
            inlines(child, run, runs);
            break;
        case CMARK_NODE_STRONG:
            run.strong = true;
            inlines(child, run, runs);
            break;
        case CMARK_NODE_LINK: {
            const char* url = cmark_node_get_url(child);
            run.link = url ? url : "";
            inlines(child, run, runs);
            break;
        }
        case CMARK_NODE_IMAGE: {
            const char* url = cmark_node_get_url(child);
            run.image = url ? url : "";
            run.text = plainText(child);
            runs.push_back(std::move(run));
            break;
        }
        default:
            inlines(child, run, runs);
        }
    }
}

SummaryInlineRun plainRun(std::string text)
{
    SummaryInlineRun run;
    run.text = std::move(text);
    return run;
}

SummaryAlignment alignment(std::uint8_t code)
{
    switch (code) {
    case 'l':
        return SummaryAlignment::left;
    case 'c':
        return SummaryAlignment::center;
    case 'r':
        return SummaryAlignment::right;
    default:
        return SummaryAlignment::natural;
    }
}

class BlockWalker {
public:
    std::vector<SummaryBlock> blocks;

    void walk(cmark_node* parent)
    {
        for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
            const cmark_node_type type = cmark_node_get_type(node);
            if (type == CMARK_NODE_TABLE) {
                table(node);
                continue;
            }
            switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
                m_stack.push_back({Kind::blockQuote, identity(node), 0, {}});
                walk(node);
                m_stack.pop_back();
                break;
            case CMARK_NODE_LIST:
                list(node);
                break;
            case CMARK_NODE_PARAGRAPH:
                leaf({Kind::paragraph, identity(node), 0, {}}, node);
                break;
            case CMARK_NODE_HEADING:
                leaf({Kind::heading, identity(node), cmark_node_get_heading_level(node), {}}, node);
                break;
            case CMARK_NODE_CODE_BLOCK:
                leafRuns({Kind::codeBlock, identity(node), 0, {}}, {plainRun(literal(node))});
                break;
            case CMARK_NODE_HTML_BLOCK:
                leafRuns({Kind::paragraph, identity(node), 0, {}}, {plainRun(literal(node))});
                break;
            case CMARK_NODE_THEMATIC_BREAK:
                leafRuns({Kind::thematicBreak, identity(node), 0, {}}, {SummaryInlineRun {}});
                break;
            default:
                walk(node);
            }
        }
    }

private:
    void list(cmark_node* node)
    {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        m_stack.push_back({ordered ? Kind::orderedList : Kind::unorderedList, identity(node), 0, {}});
        int ordinal = ordered ? cmark_node_get_list_start(node) : 1;
        for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
            m_stack.push_back({Kind::listItem, identity(item), ordinal++, {}});
            walk(item);
            m_stack.pop_back();
        }
        m_stack.pop_back();
    }

    void table(cmark_node* node)
    {
        SummaryIntent component {Kind::table, identity(node), 0, {}};
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        const std::uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
        for (int c = 0; c < columns; ++c) {
            component.columns.push_back(alignment(alignments ? alignments[c] : 0));
        }
        m_stack.push_back(std::move(component));
        int rowIndex = 0;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW) {
                continue;
            }
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
            // Body rows count from 1 so that they never share a grid row with the header.
            m_stack.push_back({header ? Kind::tableHeaderRow : Kind::tableRow, identity(row), header ? 0 : ++rowIndex, {}});
            int column = 0;
            for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                if (cmark_node_get_type(cell) == CMARK_NODE_TABLE_CELL) {
                    leaf({Kind::tableCell, identity(cell), column++, {}}, cell);
                }
            }
            m_stack.pop_back();
        }
        m_stack.pop_back();
    }

    void leaf(SummaryIntent component, cmark_node* node)
    {
        std::vector<SummaryInlineRun> runs;
        inlines(node, {}, runs);
        if (runs.empty()) {
            runs.emplace_back();  // an empty cell still takes its place in the grid
        }
        leafRuns(std::move(component), std::move(runs));
    }

    void leafRuns(SummaryIntent component, std::vector<SummaryInlineRun> runs)
    {
        SummaryBlock block;
        block.intent.reserve(m_stack.size() + 1);
        block.intent.push_back(std::move(component));
        block.intent.insert(block.intent.end(), m_stack.rbegin(), m_stack.rend());
        block.runs = std::move(runs);
        blocks.push_back(std::move(block));
    }

    std::vector<SummaryIntent> m_stack;  // outermost first
};

}  // namespace

std::optional<std::vector<SummaryBlock>> blocks(std::string_view markdown)
{
    cmark_gfm_core_extensions_ensure_registered();
    ParserHandle parser {cmark_parser_new(CMARK_OPT_VALIDATE_UTF8)};
    if (!parser) {
        return std::nullopt;
    }
    for (const char* name : {"table", "strikethrough"}) {
        cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
        if (!extension || !cmark_parser_attach_syntax_extension(parser.get(), extension)) {
            return std::nullopt;
        }
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    NodeHandle root {cmark_parser_finish(parser.get())};
    if (!root) {
        return std::nullopt;
    }
    BlockWalker walker;
    walker.walk(root.get());
    return std::move(walker.blocks);
}

SummaryDocument attributedText(std::string_view markdown)
{
    auto parsed = blocks(markdown);
    if (!parsed) {
        return summarystyling::unstyled(markdown);
    }
    return summarystyling::document(*parsed);
}

}  // namespace SummaryMarkdownStyler
