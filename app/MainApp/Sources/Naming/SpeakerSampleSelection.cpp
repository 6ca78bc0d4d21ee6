#include "Naming/SpeakerSampleSelection.h"

#include <algorithm>

namespace {

int trackOf(const std::string& label)
{
    return label.starts_with("R_") ? 0 : label.starts_with("M_") ? 1 : 2;
}

struct Range {
    double low;
    double high;
};

}  // namespace

namespace SpeakerSampleSelection {

std::vector<SpeakerNamingData::Segment> representativeSamples(const std::string& label,
                                                              const std::vector<SpeakerNamingData::Segment>& segments,
                                                              double minDuration, double window)
{
    constexpr double maximumLength = 8.0;
    const int track = trackOf(label);
    std::vector<SpeakerNamingData::Segment> candidates;
    for (const auto& own : segments) {
        if (own.speaker != label || !(own.start < own.end)) {
            continue;
        }
        std::vector<Range> clean {{own.start, own.end}};
        for (const auto& other : segments) {
            if (other.speaker == label || trackOf(other.speaker) != track) {
                continue;
            }
            const double guardLow = other.start - window;
            const double guardHigh = other.end + window;
            std::vector<Range> next;
            for (const Range& range : clean) {
                // Touching ends do not count as overlap.
                if (!(guardLow < range.high && range.low < guardHigh)) {
                    next.push_back(range);
                    continue;
                }
                if (guardLow > range.low) {
                    next.push_back({range.low, guardLow});
                }
                if (guardHigh < range.high) {
                    next.push_back({std::max(guardHigh, range.low), range.high});
                }
            }
            clean = std::move(next);
        }
        for (const Range& range : clean) {
            const double margin = std::min(std::max((range.high - range.low - minDuration) * 0.5, 0.0), 0.1);
            const double low = range.low + margin;
            const double high = range.high - margin;
            const double length = high - low;
            if (length < minDuration) {
                continue;
            }
            const double sample = std::min(length, maximumLength);
            candidates.push_back({low, low + sample, label});
            if (length >= minDuration + 2 * sample) {
                candidates.push_back({high - sample, high, label});
            }
        }
    }
    std::ranges::stable_sort(candidates, {}, &SpeakerNamingData::Segment::start);
    std::vector<SpeakerNamingData::Segment> kept;
    for (auto& candidate : candidates) {
        if (kept.empty() || candidate.start >= kept.back().end) {
            kept.push_back(std::move(candidate));
        }
    }
    if (kept.size() > 3) {
        return {kept.front(), kept[kept.size() / 2], kept.back()};
    }
    return kept;
}

}  // namespace SpeakerSampleSelection
