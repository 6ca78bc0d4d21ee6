#pragma once

#include "Meetings/Detail/SummaryDocument.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

// Turns a summary's Markdown (GitHub tables and strikethrough; task boxes are read from the
// text) into the styled document the summary view shows and find searches. Never fails:
// Markdown the parser cannot take comes back as the plain text in the body style.
namespace SummaryMarkdownStyler {

SummaryDocument attributedText(std::string_view markdown);

// The blocks of the parsed Markdown in document order; none when the parser gave up.
std::optional<std::vector<SummaryBlock>> blocks(std::string_view markdown);

// Where a table cell sits; none for every other block.
struct TableCoordinates {
    std::uintptr_t tableIdentity = 0;
    std::vector<SummaryAlignment> columns;
    int row = 0;  // 0: the header row
    int column = 0;
    bool isHeader = false;
    bool isLastRow = false;
    friend bool operator==(const TableCoordinates&, const TableCoordinates&) = default;
};

std::optional<TableCoordinates> tableCoordinates(const SummaryBlock& block);
// Per table, the largest row of any of its cells.
std::map<std::uintptr_t, int> lastRowByTable(const std::vector<SummaryBlock>& blocks);
// Per table and column, a width in percent of the table: the square root of the longest cell's
// length in characters shares 96 %, each column kept within 10 % to 56 %.
std::map<std::uintptr_t, std::map<int, double>> columnWidths(const std::vector<SummaryBlock>& blocks);

}  // namespace SummaryMarkdownStyler
