#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

// Word-piece reasoning at the seam between two overlapping windows. A marker piece begins with
// "▁" or a space; punctuation means Unicode general categories P and S; a connector is exactly
// "'", "’" or "-".
namespace WindowSeam {

struct SeamDrop {
    int droppedPrevious = 0;
    int droppedCurrent = 0;
    friend bool operator==(const SeamDrop&, const SeamDrop&) = default;
};

struct WordAt {
    std::string core;
    std::int64_t frame = 0;
    friend bool operator==(const WordAt&, const WordAt&) = default;
};

bool isMarkerPiece(std::string_view piece);
bool isPunctuationPiece(std::string_view piece);
bool isConnectorPiece(std::string_view piece);
std::optional<std::size_t> trailingWordStartIndex(std::span<const std::string> pieces);
bool startsWordPiece(std::span<const std::string> pieces, std::size_t index);
std::size_t wordExtent(std::span<const std::string> pieces, std::size_t start);
std::vector<WordAt> words(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                          std::size_t upTo);
std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
// Joined, "▁" as space, "’" as "'", lower case (root locale), without white space or
// punctuation at either end.
std::string wordCore(std::span<const std::string> pieces);

// How many trailing previous tokens the new window supersedes and how many of its leading tokens
// repeat what was already emitted. Frames are global.
SeamDrop reconcileFinalWindowSeam(std::span<const int> previousTokens, std::span<const std::int64_t> previousTimestamps,
                                  std::size_t trailingWordStart, std::span<const int> currentTokens,
                                  std::span<const std::int64_t> currentTimestamps,
                                  std::span<const std::string> currentPieces,
                                  std::span<const std::string> previousPieces,
                                  std::span<const std::string> suppressedPieces,
                                  std::span<const std::int64_t> suppressedTimestamps, std::int64_t jitterFrames,
                                  std::int64_t frameTolerance);

}  // namespace WindowSeam

}  // namespace vocalbrook
