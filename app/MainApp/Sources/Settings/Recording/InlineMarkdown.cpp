#include "Settings/Recording/InlineMarkdown.h"

#include <cmark-gfm.h>

#include <memory>
#include <optional>

namespace {

struct NodeFree {
    void operator()(cmark_node* node) const noexcept { cmark_node_free(node); }
};
using NodeHandle = std::unique_ptr<cmark_node, NodeFree>;

void escapeInto(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
}

enum class Markup { styled, none };

// Inline children only; none when a node of another kind turns up.
bool renderInlines(cmark_node* parent, std::string& out, Markup markup)
{
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (markup == Markup::none && (type == CMARK_NODE_EMPH || type == CMARK_NODE_STRONG || type == CMARK_NODE_LINK)) {
            if (!renderInlines(node, out, markup)) return false;
            continue;
        }
        switch (type) {
        case CMARK_NODE_TEXT: {
            const char* literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
            if (markup == Markup::none) {
                out += literal;
            } else {
                escapeInto(out, literal);
            }
            break;
        }
        case CMARK_NODE_SOFTBREAK:
            out += ' ';
            break;
        case CMARK_NODE_EMPH:
            out += "<i>";
            if (!renderInlines(node, out, markup)) return false;
            out += "</i>";
            break;
        case CMARK_NODE_STRONG:
            out += "<b>";
            if (!renderInlines(node, out, markup)) return false;
            out += "</b>";
            break;
        case CMARK_NODE_LINK: {
            out += "<a href=\"";
            escapeInto(out, cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
            out += "\">";
            if (!renderInlines(node, out, markup)) return false;
            out += "</a>";
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::optional<std::string> render(std::string_view markdown, Markup markup)
{
    NodeHandle document {cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT)};
    if (!document) {
        return std::nullopt;
    }
    std::string out;
    bool first = true;
    for (cmark_node* block = cmark_node_first_child(document.get()); block; block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) != CMARK_NODE_PARAGRAPH || !first) {
            return std::nullopt;  // one paragraph of inline text only
        }
        first = false;
        if (!renderInlines(block, out, markup)) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

namespace InlineMarkdown {

std::string plain(std::string_view text)
{
    std::string out;
    escapeInto(out, text);
    return out;
}

std::string rendered(std::string_view markdown)
{
    return render(markdown, Markup::styled).value_or(plain(markdown));
}

std::string spoken(std::string_view markdown)
{
    return render(markdown, Markup::none).value_or(std::string(markdown));
}

}  // namespace InlineMarkdown
