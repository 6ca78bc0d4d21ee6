#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One turn of a legacy transcript line: "[mm:ss] Speaker: text" or "[h:mm:ss] text".
struct ParsedTranscriptTurn {
    double startSeconds = 0;  // 0 when the line has no readable stamp
    std::string speaker;  // empty when the line names none
    std::string text;
    friend bool operator==(const ParsedTranscriptTurn&, const ParsedTranscriptTurn&) = default;
};

// The only reader of the legacy transcript line format; never fails.
namespace TranscriptTurnParser {

std::vector<ParsedTranscriptTurn> parse(std::string_view transcript);

// "a:b" as a × 60 + b, "a:b:c" as a × 3600 + b × 60 + c; empty pieces are skipped. Absent when
// a piece is not a signed decimal integer, the count of pieces is wrong, or the value overflows.
std::optional<double> readStamp(std::string_view stamp);

}  // namespace TranscriptTurnParser
