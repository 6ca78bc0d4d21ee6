#include "Diarization/VoiceActivity.h"

#include <algorithm>
#include <cmath>

std::string userMessage(const VoiceActivityFailure& failure)
{
    return std::visit([](const auto& error) { return error.userMessage(); }, failure);
}

std::vector<float> VadSegmentMap::extractSpeechSamples(std::span<const float> samples) const
{
    const auto rate = static_cast<double>(sampleRate);
    const auto sampleAt = [rate](double seconds) { return static_cast<std::int64_t>(seconds * rate); };  // truncates
    std::int64_t capacity = 0;
    for (const auto& region : segments) capacity += std::max<std::int64_t>(0, sampleAt(region.end) - sampleAt(region.start));
    std::vector<float> speech;
    speech.reserve(static_cast<std::size_t>(capacity));
    const auto count = static_cast<std::int64_t>(samples.size());
    for (const auto& region : segments) {
        const std::int64_t a = sampleAt(region.start);
        const std::int64_t b = std::min(count, sampleAt(region.end));
        if (a < b) speech.insert(speech.end(), samples.begin() + a, samples.begin() + b);
    }
    return speech;
}

double VadSegmentMap::remap(double speechTime) const
{
    double t = speechTime;
    for (const auto& region : segments) {
        const double length = region.end - region.start;
        if (t <= length) return region.start + t;  // a time on a region's end stays in that region
        t -= length;
    }
    return segments.empty() ? speechTime : segments.back().end;
}

std::vector<TimestampedSegment> VadSegmentMap::remapTimestamps(const std::vector<TimestampedSegment>& input) const
{
    if (segments.empty()) return input;
    std::vector<TimestampedSegment> remapped = input;
    for (auto& segment : remapped) {
        segment.start = remap(segment.start);
        segment.end = remap(segment.end);
        for (auto& word : segment.words) {
            word.start = remap(word.start);
            word.end = remap(word.end);
        }
    }
    return remapped;
}

namespace VADSegmentGate {

Split split(const std::vector<TimestampedSegment>& segments, const std::vector<SpeechRegion>& speech)
{
    Split result;
    for (auto segment : segments) {
        double overlap = 0.0;
        for (const auto& region : speech)
            overlap += std::max(0.0, std::min(region.end, segment.end) - std::max(region.start, segment.start));
        segment.speechOverlap = overlap;
        const double length = std::max(0.0, segment.end - segment.start);
        if (overlap >= 0.3 || overlap >= 0.2 * length) result.kept.push_back(std::move(segment));
        else result.dropped.push_back(std::move(segment));
    }
    return result;
}

}  // namespace VADSegmentGate
