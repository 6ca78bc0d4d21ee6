#pragma once

#include "ASR/TranscriptSegments.h"

#include <iosfwd>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

// Drops recognised segments that show at least two independent signs of not being speech;
// one sign alone never removes text.
namespace TranscriptJunkFilter {

enum class Signal { noLetters, noSpeechOverlap, confidenceOutlier, implausibleTiming };
std::string_view toString(Signal signal);  // the raw value, as logged
std::ostream& operator<<(std::ostream& os, Signal signal);

struct Verdict {
    std::set<Signal> signals;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

struct DroppedSegment {
    TimestampedSegment segment;
    std::set<Signal> signals;
    friend bool operator==(const DroppedSegment&, const DroppedSegment&) = default;
};

struct Result {
    std::vector<TimestampedSegment> kept;
    std::vector<DroppedSegment> dropped;
    friend bool operator==(const Result&, const Result&) = default;
};

Result filter(std::span<const TimestampedSegment> segments);
std::vector<Verdict> assess(std::span<const TimestampedSegment> segments);
std::optional<float> meanWordConfidence(const TimestampedSegment& segment);
// The lower Tukey fence Q1 − 1.5 × IQR of the segments' mean confidences; absent below four.
std::optional<float> confidenceFence(std::span<const TimestampedSegment> segments);

}  // namespace TranscriptJunkFilter
