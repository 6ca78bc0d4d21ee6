#pragma once

#include "Meetings/Database/AskIndexRows.h"
#include "Meetings/Database/TranscriptRows.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Cuts one meeting's transcript into the overlapping windows the Ask index embeds. Lengths
// count extended grapheme clusters.
namespace TranscriptChunker {

inline constexpr std::int64_t version = 1;
inline constexpr std::size_t windowLimit = 1500;
inline constexpr std::size_t budgetFloor = 375;

// The turns of one meeting in transcript order; pure and deterministic.
std::vector<AskChunk> chunks(const std::vector<TranscriptTurnRow>& turns);

// The pieces of one turn's trimmed text for a budget (exposed for tests).
std::vector<std::string> pieces(std::string_view text, std::size_t budget);

}  // namespace TranscriptChunker
