#include "ParaformerCif.h"

#include "ParaformerModels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalbrook::ParaformerCif {

namespace {

constexpr float kTimestampThreshold = 0.9999f;
constexpr int kRepeat = 3;
constexpr double kGridStep = 0.02;
constexpr double kHop = 0.01;
constexpr double kLastTokenCap = 0.4;
constexpr double kTypicalSpan = 0.6;
constexpr double kShortestFallback = 0.1;
constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581
constexpr std::string_view kContinuation = "@@";

struct TimedToken {
    std::string text;
    double start = 0;
    double end = 0;
};

// The voiced run of the envelope for a token fired at `fire` with span `span`, or a span from
// the cursor.
TimedToken place(const std::string& text, double fire, double span, double cursor, double audioLength,
                 const std::vector<float>& envelope, float threshold)
{
    const double windowEnd = std::min(fire + 1.5 * span + 0.15, audioLength);
    if (!envelope.empty() && cursor < windowEnd) {
        const auto f0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(cursor / kHop)), 0);
        const auto frames = static_cast<std::int64_t>(envelope.size());
        if (f0 < frames) {
            const std::int64_t f1
                = std::min(std::max(f0, static_cast<std::int64_t>(std::floor(windowEnd / kHop))), frames - 1);
            std::vector<std::pair<std::int64_t, std::int64_t>> runs;
            for (std::int64_t f = f0; f <= f1;) {
                if (!(envelope[static_cast<std::size_t>(f)] > threshold)) {
                    ++f;
                    continue;
                }
                std::int64_t last = f;
                while (last + 1 <= f1 && envelope[static_cast<std::size_t>(last + 1)] > threshold) ++last;
                if (last - f + 1 >= 3) runs.emplace_back(f, last);
                f = last + 1;
            }
            if (!runs.empty()) {
                const auto target = 2 * static_cast<std::int64_t>(std::floor(fire / kHop));
                auto best = runs.front();
                for (const auto& run : runs) {
                    if (std::llabs(run.first + run.second - target) < std::llabs(best.first + best.second - target))
                        best = run;
                }
                return {text, static_cast<double>(best.first) * kHop, static_cast<double>(best.second) * kHop};
            }
        }
    }
    const double end = span > kShortestFallback ? std::min(cursor + span, audioLength)
                                                : std::min(cursor + kShortestFallback, audioLength);
    return {text, cursor, end};
}

}  // namespace

Fired integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& rows, std::span<const float> alphas)
{
    const std::size_t frames = rows.size();
    const std::size_t width = rows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : rows.front().size();
    Fired fired;
    float sum = 0.0f;
    std::vector<float> accumulator(width, 0.0f);
    const std::vector<float> zeros(width, 0.0f);
    for (std::size_t i = 0; i <= frames; ++i) {
        const float weight = i < frames ? alphas[i] : ParaformerConfig::cifTailThreshold;
        const std::vector<float>& row = i < frames ? rows[i] : zeros;
        sum += weight;
        if (sum < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < width; ++d) accumulator[d] += weight * row[d];
            continue;
        }
        const float completing = weight - (sum - ParaformerConfig::cifThreshold);
        for (std::size_t d = 0; d < width; ++d) accumulator[d] += completing * row[d];
        fired.embeds.push_back(accumulator);
        fired.fireFrames.push_back(static_cast<int>(i));
        for (std::size_t d = 0; d < width; ++d) accumulator[d] = (weight - completing) * row[d];
        sum -= ParaformerConfig::cifThreshold;
    }
    return fired;
}

std::vector<int> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold)
{
    std::vector<int> fires;
    float sum = 0.0f;
    for (std::size_t j = 0; j < alphas.size(); ++j) {
        sum += alphas[j];
        if (sum >= threshold) {
            fires.push_back(static_cast<int>(j));
            sum -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSeconds)
{
    const auto hop = std::max<std::size_t>(static_cast<std::size_t>(sampleRate * hopSeconds), 1);
    std::vector<float> envelope;
    if (hop >= audio.size()) return envelope;
    for (std::size_t start = 0; start + hop <= audio.size(); start += hop) {
        double squares = 0.0;
        for (std::size_t i = start; i < start + hop; ++i) squares += static_cast<double>(audio[i]) * audio[i];
        envelope.push_back(static_cast<float>(std::sqrt(squares / static_cast<double>(hop))));
    }
    return envelope;
}

std::vector<float> smooth(const std::vector<float>& values, int window)
{
    if (window < 2 || static_cast<std::size_t>(window) >= values.size()) return values;
    const auto half = static_cast<std::size_t>(window / 2);
    std::vector<float> smoothed(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t first = i >= half ? i - half : 0;
        const std::size_t last = std::min(values.size() - 1, i + half);
        double sum = 0.0;
        for (std::size_t j = first; j <= last; ++j) sum += values[j];
        smoothed[i] = static_cast<float>(sum / static_cast<double>(last - first + 1));
    }
    return smoothed;
}

float percentile(std::vector<float> values, float q)
{
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<std::int64_t>(values.size()) - 1;
    const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(q * static_cast<float>(last)), 0, last);
    return values[static_cast<std::size_t>(index)];
}

std::vector<ParaformerTimedSegment> timeTokens(const std::vector<std::string>& tokens, std::span<const float> alphas,
                                               std::span<const float> audio)
{
    if (tokens.empty()) return {};
    std::vector<float> grid;
    grid.reserve(alphas.size() * kRepeat + 1);
    for (const float alpha : alphas) grid.insert(grid.end(), kRepeat, alpha);
    grid.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<int> fires = cifWoHiddenFireIndices(grid, kTimestampThreshold);
    if (fires.size() != tokens.size() + 1) {
        float total = 0.0f;
        for (const float weight : grid) total += weight;
        const float factor = static_cast<float>(tokens.size() + 1) / std::max(total, 1e-6f);
        for (float& weight : grid) weight *= factor;
        fires = cifWoHiddenFireIndices(grid, kTimestampThreshold);
    }
    if (fires.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const int fire : fires) fireTimes.push_back(fire * kGridStep);

    const std::vector<float> envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, kHop), 3);
    const float threshold = envelope.empty() ? 1e-4f : std::max(2.5f * percentile(envelope, 0.1f), 1e-4f);
    const std::size_t timed = std::min(fires.size() - 1, tokens.size());
    double typical = kTypicalSpan;
    if (timed >= 2) {
        std::vector<float> gaps;
        for (std::size_t k = 1; k < timed; ++k) gaps.push_back(static_cast<float>(fireTimes[k] - fireTimes[k - 1]));
        typical = 2.0 * percentile(gaps, 0.5f);
    }
    const double audioLength = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;

    std::vector<TimedToken> placed;
    double cursor = 0.0;
    for (std::size_t i = 0; i < timed; ++i) {
        const double fire = fireTimes[i];
        const double span = i + 1 < timed ? fireTimes[i + 1] - fire
                            : typical > kLastTokenCap ? std::min(typical, audioLength - fire)
                                                      : std::min(audioLength - fire, kLastTokenCap);
        placed.push_back(place(tokens[i], fire, span, cursor, audioLength, envelope, threshold));
        cursor = placed.back().end;
    }

    std::vector<ParaformerTimedSegment> segments;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        std::string text = placed[k].text;
        const double start = placed[k].start;
        double end = placed[k].end;
        while (text.ends_with(kContinuation)) {
            text.erase(text.size() - kContinuation.size());
            if (k + 1 < placed.size()) {
                ++k;
                std::string next = placed[k].text;
                if (next.starts_with(kWordBoundary)) next.erase(0, kWordBoundary.size());
                text += next;
                end = placed[k].end;
            }
        }
        if (text.starts_with(kWordBoundary)) text.erase(0, kWordBoundary.size());
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

}  // namespace vocalbrook::ParaformerCif
