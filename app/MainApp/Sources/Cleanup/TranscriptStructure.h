#pragma once

#include "ASR/TranscriptSegments.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Repairs Cyrillic recognition output where a number follows a word with no space.
namespace CyrillicDigitSpacing {

// A space before every ASCII digit that directly follows a Cyrillic letter; nothing else changes.
std::string apply(std::string_view text);
// Every segment's text and each of its words; times, speakers and confidences stay.
std::vector<TimestampedSegment> apply(std::span<const TimestampedSegment> segments);

}  // namespace CyrillicDigitSpacing

namespace TranscriptStructure {

// Consecutive segments of one speaker merge into a turn; another speaker's segment that ends
// inside the open turn is an interjection and follows the turn, unmerged.
std::vector<TimestampedSegment> composeTurns(std::span<const TimestampedSegment> segments);

}  // namespace TranscriptStructure
