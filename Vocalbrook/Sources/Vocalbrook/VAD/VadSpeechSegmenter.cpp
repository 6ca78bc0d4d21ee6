#include "VadSpeechSegmenter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vocalbrook {

namespace {

std::int64_t samplesOf(double seconds)
{
    return static_cast<std::int64_t>(seconds * VadSpeechSegmenter::sampleRate);
}

struct PendingSilence {
    std::int64_t start = 0;
    std::optional<float> minProbability;
};

struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 1.0f;
};

// Where over-long speech is cut: the longest quiet enough silence; failing that, the longest of
// all or the most recent one. The earliest wins among equally long ones.
std::optional<CandidateSilence> chooseCut(const std::vector<CandidateSilence>& remembered,
                                          const VadSegmentationConfig& config)
{
    if (remembered.empty()) return std::nullopt;
    const auto longest = [&](auto&& qualifies) -> std::optional<CandidateSilence> {
        std::optional<CandidateSilence> best;
        for (const CandidateSilence& silence : remembered) {
            if (qualifies(silence) && (!best || silence.duration > best->duration)) best = silence;
        }
        return best;
    };
    if (auto quiet
        = longest([&](const CandidateSilence& s) { return s.minProbability <= config.silenceThresholdForSplit; })) {
        return quiet;
    }
    if (config.useMaxPossibleSilenceAtMaxSpeech) return longest([](const CandidateSilence&) { return true; });
    return remembered.back();
}

}  // namespace

float VadSpeechSegmenter::speechThreshold(const VadSegmentationConfig& config, float defaultThreshold)
{
    if (!config.negativeThreshold) return defaultThreshold;
    return std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0f);
}

std::vector<VadSpeechSegmenter::Range> VadSpeechSegmenter::ranges(std::span<const float> probabilities,
                                                                  std::int64_t totalSamples,
                                                                  const VadSegmentationConfig& config,
                                                                  float defaultThreshold)
{
    assert(config.isValid());  // a configuration out of range is the caller's error
    if (probabilities.empty() || totalSamples < 1) return {};
    const float speech = speechThreshold(config, defaultThreshold);
    const float silence = config.effectiveNegativeThreshold(speech);
    const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t margin = samplesOf(config.speechPadding);
    const std::int64_t minCandidate = samplesOf(config.minSilenceAtMaxSpeech);
    std::optional<std::int64_t> maxSpeech;
    if (!std::isinf(config.maxSpeechDuration)) {
        maxSpeech = std::max<std::int64_t>(samplesOf(config.maxSpeechDuration) - chunkSize - 2 * margin, 0);
    }
    const std::int64_t length = totalSamples;

    bool triggered = false;
    std::int64_t speechStart = 0;
    std::optional<PendingSilence> pending;
    std::vector<CandidateSilence> remembered;
    std::vector<Range> raw;

    // Speech ends at the pending silence's start.
    const auto endSpeechAtPending = [&] {
        const std::int64_t start = pending->start;
        if (start > speechStart && start - speechStart >= minSpeech)
            raw.push_back({speechStart, std::min(start, length)});
        triggered = false;
        pending.reset();
        remembered.clear();
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const auto pos = static_cast<std::int64_t>(i) * chunkSize;

        if (p >= speech) {
            if (pending && pos - pending->start > minCandidate) {
                remembered.push_back({pending->start, pos - pending->start, pending->minProbability.value_or(1.0f)});
            }
            if (!triggered) {
                triggered = true;
                speechStart = pos;
                pending.reset();
                continue;
            }
            pending.reset();
        } else if (!triggered) {
            continue;
        }

        if (maxSpeech && pos - speechStart > *maxSpeech) {
            const std::optional<CandidateSilence> chosen = chooseCut(remembered, config);
            const std::int64_t cut = chosen ? chosen->start : pos;
            if (cut > speechStart && cut - speechStart >= minSpeech)
                raw.push_back({speechStart, std::min(cut, length)});
            remembered.clear();
            if (!chosen || chosen->start + chosen->duration >= pos) {
                // The current chunk starts no new speech.
                triggered = false;
                pending.reset();
                continue;
            }
            speechStart = chosen->start + chosen->duration;
            if (p >= silence) {
                pending.reset();
                continue;
            }
            pending = PendingSilence{pos, p};
            if (pos - pending->start >= minSilence) endSpeechAtPending();  // only with a minimum silence of 0
            continue;
        }

        if (p >= silence) continue;  // the band between the thresholds neither starts nor ends a silence
        if (!pending) pending = PendingSilence{pos, std::nullopt};
        pending->minProbability = std::min(pending->minProbability.value_or(p), p);
        if (pos - pending->start >= minSilence) endSpeechAtPending();
    }
    // A silence still pending at the end is ignored: the region runs to the end of the buffer.
    if (triggered && speechStart < length && length - speechStart >= minSpeech) raw.push_back({speechStart, length});

    if (!raw.empty()) {
        raw.front().start = std::max<std::int64_t>(raw.front().start - margin, 0);
        for (std::size_t k = 0; k + 1 < raw.size(); ++k) {
            const std::int64_t gap = raw[k + 1].start - raw[k].end;
            const std::int64_t widen = gap >= 2 * margin ? margin : gap / 2;  // neighbours never overlap
            raw[k].end = std::min(raw[k].end + widen, length);
            raw[k + 1].start = std::max<std::int64_t>(raw[k + 1].start - widen, 0);
        }
        raw.back().end = std::min(raw.back().end + margin, length);
    }
    std::vector<Range> finished;
    for (Range range : raw) {
        range.start = std::clamp<std::int64_t>(range.start, 0, length);
        range.end = std::clamp<std::int64_t>(range.end, range.start, length);
        if (range.start < range.end) finished.push_back(range);
    }
    return finished;
}

std::vector<VadSegment> VadSpeechSegmenter::segments(std::span<const float> probabilities, std::int64_t totalSamples,
                                                     const VadSegmentationConfig& config, float defaultThreshold)
{
    std::vector<VadSegment> result;
    const double duration = static_cast<double>(totalSamples) / sampleRate;
    for (const Range& range : ranges(probabilities, totalSamples, config, defaultThreshold)) {
        const double start = std::clamp(static_cast<double>(range.start) / sampleRate, 0.0, duration);
        const double end = std::clamp(static_cast<double>(range.end) / sampleRate, start, duration);
        result.push_back({start, end});
    }
    return result;
}

VadStreamPolicy::Step VadStreamPolicy::advance(const VadStreamState& state, float probability, std::int64_t chunkLength,
                                               const VadSegmentationConfig& config, float defaultThreshold,
                                               bool returnSeconds, int timeResolution)
{
    assert(config.isValid());
    const std::int64_t end = state.processedSamples + chunkLength;
    float speech = defaultThreshold;
    float silence = 0.0f;
    if (!config.negativeThreshold) {
        silence = std::max(speech - config.negativeThresholdOffset, 0.01f);
    } else {
        silence = *config.negativeThreshold;
        speech = std::min(silence + config.negativeThresholdOffset, 1.0f);
    }
    const std::int64_t margin = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);

    const auto eventAt = [&](VadStreamEvent::Kind kind, std::int64_t sampleIndex) {
        VadStreamEvent event{kind, sampleIndex, std::nullopt};
        if (returnSeconds) {
            const double scale = std::pow(10.0, timeResolution);
            event.time = std::round(static_cast<double>(sampleIndex) / VadSpeechSegmenter::sampleRate * scale) / scale;
        }
        return event;
    };

    Step step{state.triggered, state.tempEndSample, end, std::nullopt};
    if (!state.triggered && probability >= speech) {
        step.triggered = true;
        step.tempEndSample.reset();
        step.event = eventAt(VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(end - margin - chunkLength, 0));
    } else if (state.triggered && probability >= speech) {
        step.tempEndSample.reset();  // a pending silence is cancelled
    } else if (std::isnan(probability) || probability >= silence) {
        // The band between the thresholds changes nothing.
    } else if (!state.triggered) {
        // Silence outside speech.
    } else {
        const std::int64_t silenceStart = state.tempEndSample.value_or(end);
        if (end - silenceStart < minSilence) {
            step.tempEndSample = silenceStart;
        } else {
            step.triggered = false;
            step.tempEndSample.reset();
            step.event = eventAt(VadStreamEvent::Kind::speechEnd,
                                 std::max<std::int64_t>(silenceStart + margin - chunkLength, 0));
        }
    }
    return step;
}

}  // namespace vocalbrook
