#include "Cleanup/TranscriptJunkFilter.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace TranscriptJunkFilter {

namespace {

constexpr double maxScalarsPerSecond = 30.0;
constexpr std::size_t longWordScalars = 3;
constexpr double shortestLongWordSeconds = 0.05;

std::size_t alphanumericScalars(std::string_view text)
{
    constexpr std::uint32_t alphanumeric = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    std::size_t count = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & alphanumeric) != 0) {
            ++count;
        }
    }
    return count;
}

float quantile(const std::vector<float>& sorted, float p)
{
    const std::size_t n = sorted.size();
    if (n == 0) {
        return 0;
    }
    if (n == 1) {
        return sorted.front();
    }
    const double position = static_cast<double>(p) * static_cast<double>(n - 1);
    const auto lower = static_cast<std::size_t>(std::floor(position));
    const auto upper = static_cast<std::size_t>(std::ceil(position));
    if (upper >= n) {
        return sorted.back();
    }
    const auto fraction = static_cast<float>(position - static_cast<double>(lower));
    return sorted[lower] + (sorted[upper] - sorted[lower]) * fraction;
}

bool hasImplausibleTiming(const TimestampedSegment& segment)
{
    const std::size_t letters = alphanumericScalars(segment.text);
    const double duration = segment.end - segment.start;
    if (letters >= 1 && (duration <= 0 || static_cast<double>(letters) / duration > maxScalarsPerSecond)) {
        return true;
    }
    const auto tooShort = std::find_if(segment.words.begin(), segment.words.end(), [](const WordStamp& word) {
        return alphanumericScalars(word.word) > longWordScalars;
    });
    return tooShort != segment.words.end() && tooShort->end - tooShort->start < shortestLongWordSeconds;
}

}  // namespace

std::string_view toString(Signal signal)
{
    switch (signal) {
    case Signal::noLetters:
        return "noLetters";
    case Signal::noSpeechOverlap:
        return "noSpeechOverlap";
    case Signal::confidenceOutlier:
        return "confidenceOutlier";
    case Signal::implausibleTiming:
        return "implausibleTiming";
    }
    return "noLetters";
}

std::ostream& operator<<(std::ostream& os, Signal signal)
{
    return os << toString(signal);
}

std::optional<float> meanWordConfidence(const TimestampedSegment& segment)
{
    float sum = 0;
    std::size_t count = 0;
    for (const WordStamp& word : segment.words) {
        if (word.confidence) {
            sum += *word.confidence;
            ++count;
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return sum / static_cast<float>(count);
}

std::optional<float> confidenceFence(std::span<const TimestampedSegment> segments)
{
    std::vector<float> means;
    for (const TimestampedSegment& segment : segments) {
        if (const auto mean = meanWordConfidence(segment)) {
            means.push_back(*mean);
        }
    }
    if (means.size() < 4) {
        return std::nullopt;
    }
    std::sort(means.begin(), means.end());
    const float q1 = quantile(means, 0.25F);
    const float q3 = quantile(means, 0.75F);
    // Three separate float operations, as the reference computes them (no fused multiply-add).
    const volatile float spread = q3 - q1;
    const volatile float scaled = spread * -1.5F;
    return q1 + scaled;
}

std::vector<Verdict> assess(std::span<const TimestampedSegment> segments)
{
    const std::optional<float> fence = confidenceFence(segments);
    std::vector<Verdict> verdicts;
    verdicts.reserve(segments.size());
    for (const TimestampedSegment& segment : segments) {
        Verdict verdict;
        if (alphanumericScalars(segment.text) == 0) {
            verdict.signals.insert(Signal::noLetters);
        }
        if (segment.speechOverlap && *segment.speechOverlap == 0) {
            verdict.signals.insert(Signal::noSpeechOverlap);
        }
        if (fence) {
            if (const auto mean = meanWordConfidence(segment); mean && *mean < *fence) {
                verdict.signals.insert(Signal::confidenceOutlier);
            }
        }
        if (hasImplausibleTiming(segment)) {
            verdict.signals.insert(Signal::implausibleTiming);
        }
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

Result filter(std::span<const TimestampedSegment> segments)
{
    const std::vector<Verdict> verdicts = assess(segments);
    Result result;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (verdicts[i].signals.size() >= 2) {
            result.dropped.push_back(DroppedSegment {segments[i], verdicts[i].signals});
        } else {
            result.kept.push_back(segments[i]);
        }
    }
    return result;
}

}  // namespace TranscriptJunkFilter
