#pragma once

#include "Meetings/Detail/SummaryMarkdownStyler.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The styler's steps, shared by its block and table halves.
namespace summarystyling {

// Styled characters before they are placed in the document (the run's range is unused).
struct Piece {
    std::string text;
    SummaryRun attributes;
};
using Pieces = std::vector<Piece>;

// The grids of one styling pass, by the identity of the component they stand for, so that every
// paragraph of one quote or code block shares one box and every cell of a table one grid.
class Registry {
public:
    explicit Registry(std::vector<SummaryTable>& tables, std::map<std::uintptr_t, int> lastRows)
        : m_tables(tables)
        , m_lastRows(std::move(lastRows))
    {
    }
    int panel(std::uintptr_t identity);
    int table(const SummaryMarkdownStyler::TableCoordinates& coordinates);

private:
    std::vector<SummaryTable>& m_tables;
    std::map<std::uintptr_t, int> m_lastRows;
    std::map<std::uintptr_t, int> m_index;
};

struct StyledBlock {
    Pieces pieces;
    SummaryParagraph paragraph;  // its range is set when placed
};

SummaryRun baseAttributes(const SummaryBlock& block);
SummaryRun inlineAttributes(const SummaryInlineRun& piece, const SummaryBlock& block);
// The block's characters with their attributes, leaving out the first `dropping` characters.
Pieces inlineText(const SummaryBlock& block, std::size_t dropping);
std::vector<SummaryTextBlock> decorationBlocks(const SummaryBlock& block, Registry& registry);
StyledBlock cell(const SummaryBlock& block, const SummaryMarkdownStyler::TableCoordinates& at, Registry& registry,
                 const std::map<int, double>& widths);

SummaryDocument document(const std::vector<SummaryBlock>& blocks);
SummaryDocument unstyled(std::string_view text);

}  // namespace summarystyling
