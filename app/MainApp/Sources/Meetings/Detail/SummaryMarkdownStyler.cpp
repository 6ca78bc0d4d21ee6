#include "Meetings/Detail/SummaryMarkdownStyler.h"

#include "Meetings/Detail/SummaryStyling.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <utility>
#include <vector>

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

// Nesting is walked with cmark's iterator, never by recursion: a summary can nest quotes, lists
// or emphasis as deep as it likes without running the stack out.
using IteratorHandle = std::unique_ptr<cmark_iter, CFree<cmark_iter_free>>;

// The characters of an image's description, without their styling.
std::string plainText(cmark_node* node)
{
    std::string out;
    const IteratorHandle iterator {cmark_iter_new(node)};
    for (cmark_event_type event; (event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE;) {
        cmark_node* child = cmark_iter_get_node(iterator.get());
        if (event != CMARK_EVENT_ENTER || child == node) {
            continue;
        }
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
            break;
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

void inlines(cmark_node* node, std::vector<SummaryInlineRun>& runs)
{
    // The styling each open emphasis, link or strikethrough gives what it holds.
    std::vector<std::pair<cmark_node*, SummaryInlineRun>> open;
    const IteratorHandle iterator {cmark_iter_new(node)};
    for (cmark_event_type event; (event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE;) {
        cmark_node* child = cmark_iter_get_node(iterator.get());
        if (child == node) {
            continue;
        }
        if (event == CMARK_EVENT_EXIT) {
            if (!open.empty() && open.back().first == child) {
                open.pop_back();
            }
            continue;
        }
        SummaryInlineRun run = open.empty() ? SummaryInlineRun {} : open.back().second;
        const cmark_node_type type = cmark_node_get_type(child);
        if (type == CMARK_NODE_STRIKETHROUGH) {
            run.strikethrough = true;
            open.emplace_back(child, std::move(run));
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
            open.emplace_back(child, std::move(run));
            break;
        case CMARK_NODE_STRONG:
            run.strong = true;
            open.emplace_back(child, std::move(run));
            break;
        case CMARK_NODE_LINK: {
            const char* url = cmark_node_get_url(child);
            run.link = url ? url : "";
            open.emplace_back(child, std::move(run));
            break;
        }
        case CMARK_NODE_IMAGE: {
            const char* url = cmark_node_get_url(child);
            run.image = url ? url : "";
            run.text = plainText(child);
            runs.push_back(std::move(run));
            cmark_iter_reset(iterator.get(), child, CMARK_EVENT_EXIT);  // its description is read above
            break;
        }
        default:
            break;  // anything else passes its content through with the styling around it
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

    void walk(cmark_node* root)
    {
        const IteratorHandle iterator {cmark_iter_new(root)};
        for (cmark_event_type event; (event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE;) {
            cmark_node* node = cmark_iter_get_node(iterator.get());
            if (node == root) {
                continue;
            }
            const cmark_node_type type = cmark_node_get_type(node);
            if (event == CMARK_EVENT_EXIT) {
                close(node, type);
                continue;
            }
            if (type == CMARK_NODE_TABLE) {
                table(node);
                cmark_iter_reset(iterator.get(), node, CMARK_EVENT_EXIT);
                continue;
            }
            switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
                open(node, {Kind::blockQuote, identity(node), 0, {}});
                break;
            case CMARK_NODE_LIST: {
                const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                m_ordinals.push_back(ordered ? cmark_node_get_list_start(node) : 1);
                open(node, {ordered ? Kind::orderedList : Kind::unorderedList, identity(node), 0, {}});
                break;
            }
            case CMARK_NODE_ITEM:
                open(node, {Kind::listItem, identity(node), m_ordinals.empty() ? 1 : m_ordinals.back()++, {}});
                break;
            case CMARK_NODE_PARAGRAPH:
                leaf({Kind::paragraph, identity(node), 0, {}}, node);
                cmark_iter_reset(iterator.get(), node, CMARK_EVENT_EXIT);
                break;
            case CMARK_NODE_HEADING:
                leaf({Kind::heading, identity(node), cmark_node_get_heading_level(node), {}}, node);
                cmark_iter_reset(iterator.get(), node, CMARK_EVENT_EXIT);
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
                break;  // other containers pass their blocks through
            }
        }
    }

private:
    // Quotes and lists deeper than this show at this depth: each level adds a bar or an indent,
    // and past it they would only push the text off the view.
    static constexpr std::size_t maximumNesting = 16;

    void open(cmark_node* node, SummaryIntent component)
    {
        const bool shown = m_open.size() < maximumNesting;
        if (shown) {
            m_stack.push_back(std::move(component));
        }
        m_open.emplace_back(node, shown);
    }

    void close(cmark_node* node, cmark_node_type type)
    {
        if (m_open.empty() || m_open.back().first != node) {
            return;  // not a quote, list or item
        }
        if (m_open.back().second) {
            m_stack.pop_back();
        }
        m_open.pop_back();
        if (type == CMARK_NODE_LIST && !m_ordinals.empty()) {
            m_ordinals.pop_back();
        }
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
        inlines(node, runs);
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
    std::vector<std::pair<cmark_node*, bool>> m_open;  // each open quote, list and item; shown or not
    std::vector<int> m_ordinals;  // the next item's number in each open list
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
