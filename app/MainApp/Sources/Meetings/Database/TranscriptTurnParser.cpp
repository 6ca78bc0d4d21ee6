#include "Meetings/Database/TranscriptTurnParser.h"

#include "Meetings/Database/TextTrimming.h"

#include <charconv>
#include <cstdint>

namespace TranscriptTurnParser {

namespace {

std::optional<std::int64_t> readInteger(std::string_view piece)
{
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Read with the sign so that INT64_MIN fits; from_chars refuses a leading "+".
    const std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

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
            const auto value = readInteger(piece);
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
