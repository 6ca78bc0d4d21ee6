#include "Protocol/Generation/SummaryTimestampNormalizer.h"

#include "Meetings/Database/SummaryTimestampLinks.h"

#include <vector>

namespace {

std::string_view trimBlanksAndTabs(std::string_view piece)
{
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
        piece.remove_prefix(1);
    }
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) {
        piece.remove_suffix(1);
    }
    return piece;
}

}  // namespace

std::string SummaryTimestampNormalizer::normalize(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find('[', position);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find(']', open);
        if (close == std::string_view::npos) {
            break;
        }
        out.append(text.substr(position, open - position));
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0; start <= inside.size();) {
            const std::size_t comma = inside.find(',', start);
            const std::size_t end = comma == std::string_view::npos ? inside.size() : comma;
            if (end > start) {
                pieces.push_back(trimBlanksAndTabs(inside.substr(start, end - start)));
            }
            start = end + 1;
        }
        bool allStamps = pieces.size() >= 2;
        for (const auto piece : pieces) {
            allStamps = allStamps && SummaryTimestampLinks::seconds(piece).has_value();
        }
        if (allStamps) {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                out += i == 0 ? "[" : ", [";
                out.append(pieces[i]);
                out += ']';
            }
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        position = close + 1;
    }
    out.append(text.substr(position));
    return out;
}
