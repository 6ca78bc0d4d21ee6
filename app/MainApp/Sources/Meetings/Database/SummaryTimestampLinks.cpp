#include "Meetings/Database/SummaryTimestampLinks.h"

#include <vector>

std::optional<int> SummaryTimestampLinks::seconds(std::string_view stamp)
{
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t colon = stamp.find(':', start);
        pieces.push_back(stamp.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (pieces.size() != 2 && pieces.size() != 3) {
        return std::nullopt;
    }
    int total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const bool lengthFits = i == 0 ? (piece.size() == 1 || piece.size() == 2) : piece.size() == 2;
        if (!lengthFits) {
            return std::nullopt;
        }
        int value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        if (i > 0 && value > 59) {
            return std::nullopt;
        }
        total = total * 60 + value;
    }
    return total;
}
