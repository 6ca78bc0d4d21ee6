#include "Meetings/Detail/SummaryStyling.h"

#include "Support/Text/GraphemeText.h"

#include <algorithm>
#include <cmath>

namespace SummaryMarkdownStyler {

using Kind = SummaryIntent::Kind;

std::optional<TableCoordinates> tableCoordinates(const SummaryBlock& block)
{
    TableCoordinates at;
    bool table = false;
    bool row = false;
    bool cell = false;
    for (const auto& component : block.intent) {
        switch (component.kind) {
        case Kind::table:
            table = true;
            at.tableIdentity = component.identity;
            at.columns = component.columns;
            break;
        case Kind::tableRow:
            row = true;
            at.row = component.value;
            break;
        case Kind::tableHeaderRow:
            row = true;
            at.row = 0;
            at.isHeader = true;
            break;
        case Kind::tableCell:
            cell = true;
            at.column = component.value;
            break;
        default:
            break;
        }
    }
    if (!table || !row || !cell) {
        return std::nullopt;
    }
    return at;
}

std::map<std::uintptr_t, int> lastRowByTable(const std::vector<SummaryBlock>& blocks)
{
    std::map<std::uintptr_t, int> out;
    for (const auto& block : blocks) {
        if (const auto at = tableCoordinates(block)) {
            int& last = out[at->tableIdentity];
            last = std::max(last, at->row);
        }
    }
    return out;
}

std::map<std::uintptr_t, std::map<int, double>> columnWidths(const std::vector<SummaryBlock>& blocks)
{
    std::map<std::uintptr_t, std::map<int, std::size_t>> longest;
    for (const auto& block : blocks) {
        if (const auto at = tableCoordinates(block)) {
            std::size_t& count = longest[at->tableIdentity][at->column];
            count = std::max(count, graphemetext::count(block.text()));
        }
    }
    std::map<std::uintptr_t, std::map<int, double>> out;
    for (const auto& [table, columns] : longest) {
        // Damped by the square root so one long column does not starve the others.
        std::map<int, double> weights;
        double sum = 0;
        for (const auto& [column, count] : columns) {
            const double weight = std::sqrt(double(std::max<std::size_t>(count, 1)));
            weights[column] = weight;
            sum += weight;
        }
        auto& widths = out[table];
        for (const auto& [column, weight] : weights) {
            widths[column] = std::min(std::max(weight / sum * 96.0, 10.0), 56.0);
        }
    }
    return out;
}

}  // namespace SummaryMarkdownStyler

namespace summarystyling {

int Registry::table(const SummaryMarkdownStyler::TableCoordinates& coordinates)
{
    if (const auto found = m_index.find(coordinates.tableIdentity); found != m_index.end()) {
        return found->second;
    }
    const auto last = m_lastRows.find(coordinates.tableIdentity);
    const int rows = (last == m_lastRows.end() ? coordinates.row : last->second) + 1;
    m_tables.push_back({rows, std::max(int(coordinates.columns.size()), 1), true});
    const int index = int(m_tables.size()) - 1;
    m_index.emplace(coordinates.tableIdentity, index);
    return index;
}

StyledBlock cell(const SummaryBlock& block, const SummaryMarkdownStyler::TableCoordinates& at, Registry& registry,
                 const std::map<int, double>& widths)
{
    SummaryTextBlock box;
    box.table = registry.table(at);
    box.row = at.row;
    box.column = at.column;
    // The rule under the header is stronger than those between body rows; the last row also
    // gets one above it.
    if (at.isHeader) {
        box.borderColor.maxY = SummaryColor::tertiaryLabel;
        box.borderWidth.maxY = 1.5;
    } else {
        box.borderColor.maxY = SummaryColor::quaternaryLabel;
        box.borderWidth.maxY = 1;
    }
    if (at.isLastRow) {
        box.borderColor.minY = SummaryColor::quaternaryLabel;
        box.borderWidth.minY = 1;
    }
    box.padding = {11, 11, 7, 7};
    if (const auto width = widths.find(at.column); width != widths.end()) {
        box.widthPercent = width->second;
    }
    StyledBlock out;
    out.paragraph.blocks = {box};
    out.paragraph.alignment = std::size_t(at.column) < at.columns.size() ? at.columns[std::size_t(at.column)]
                                                                        : SummaryAlignment::natural;
    out.pieces = inlineText(block, 0);
    return out;
}

}  // namespace summarystyling
