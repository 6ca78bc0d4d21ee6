#include "Meetings/Database/TranscriptTurnParser.h"

#include "Meetings/Database/TextTrimming.h"
#include "Support/DecimalInteger.h"

#include <cstdint>

namespace TranscriptTurnParser {

namespace {

// a × factor + b, refusing what leaves the 64-bit range.
std::optional<std::int64_t> scaledSum(std::int64_t a, std::int64_t factor, std::int64_t b)
{
    std::int64_t product = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(a, factor, &product) || __builtin_add_overflow(product, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

}  // namespace

std::optional<double> readStamp(std::string_view stamp)
{
    std::vector<std::int64_t> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = stamp.find(':', start);
        const std::string_view piece = stamp.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (!piece.empty()) {
            const auto value = parseDecimalInteger(piece);
            if (!value) {
                return std::nullopt;
            }
            pieces.push_back(*value);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    std::optional<std::int64_t> seconds;
    if (pieces.size() == 2) {
        seconds = scaledSum(pieces[0], 60, pieces[1]);
    } else if (pieces.size() == 3) {
        const auto minutes = scaledSum(pieces[0], 60, pieces[1]);
        seconds = minutes ? scaledSum(*minutes, 60, pieces[2]) : std::nullopt;
    }
    if (!seconds) {
        return std::nullopt;
    }
    return static_cast<double>(*seconds);
}

std::vector<ParsedTranscriptTurn> parse(std::string_view transcript)
{
    const std::string normalized = texttrim::normalizeLineEnds(transcript);
    const std::string_view text = normalized;
    std::vector<ParsedTranscriptTurn> turns;
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        const std::size_t lineEnd = text.find('\n', lineStart);
        const std::string_view line = texttrim::trimBlanks(
            text.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart));
        lineStart = lineEnd == std::string_view::npos ? text.size() + 1 : lineEnd + 1;
        if (line.empty()) {
            continue;
        }
        ParsedTranscriptTurn turn;
        const std::size_t close = line.find(']');
        if (line.front() == '[' && close != std::string_view::npos) {
            turn.startSeconds = readStamp(line.substr(1, close - 1)).value_or(0);
            const std::string_view rest = texttrim::trimBlanks(line.substr(close + 1));
            if (const std::size_t separator = rest.find(": "); separator != std::string_view::npos) {
                turn.speaker = std::string(rest.substr(0, separator));
                turn.text = std::string(rest.substr(separator + 2));
            } else {
                turn.text = std::string(rest);
            }
        } else {
            turn.text = std::string(line);
        }
        turns.push_back(std::move(turn));
    }
    return turns;
}

}  // namespace TranscriptTurnParser
