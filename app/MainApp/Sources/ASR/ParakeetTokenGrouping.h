#pragma once

#include "ASR/TranscriptSegments.h"

#include <Vocalbrook/ASR/Parakeet/ASRTypes.h>

#include <optional>
#include <vector>

// Token timings of one result cut into sentence segments with timed words. A sentence that
// reaches 20 tokens ends at the next word boundary; a word ends at most 2 s after it starts.
namespace ParakeetTokenGrouping {

inline constexpr std::size_t segmentTokenThreshold = 20;
inline constexpr double maxWordSeconds = 2.0;

std::vector<TimestampedSegment> groupIntoSegments(const std::vector<vocalbrook::TokenTiming>& tokens);
std::optional<TimestampedSegment> makeSegment(const std::vector<vocalbrook::TokenTiming>& run);
std::vector<WordStamp> buildWords(const std::vector<vocalbrook::TokenTiming>& run);

}  // namespace ParakeetTokenGrouping
