#include "DiarizationDER.h"

#include "HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vocalbrook::DiarizationDER {

namespace {

struct Labels {
    std::vector<std::string> names;
    std::vector<std::size_t> ofSegment;  // label index of each segment
};

Labels numberLabels(const std::vector<DERSpeakerSegment>& segments)
{
    Labels labels;
    for (const auto& segment : segments) {
        const auto found = std::find(labels.names.begin(), labels.names.end(), segment.speaker);
        labels.ofSegment.push_back(static_cast<std::size_t>(found - labels.names.begin()));
        if (found == labels.names.end()) labels.names.push_back(segment.speaker);
    }
    return labels;
}

// The frame nearest to t / frameStep, an exact half going down.
std::int64_t frameOf(double t, double frameStep)
{
    return static_cast<std::int64_t>(std::ceil(t / frameStep - 0.5));
}

// numFrames × labels, row-major.
std::vector<char> activity(const std::vector<DERSpeakerSegment>& segments, const Labels& labels,
                           std::int64_t numFrames, double frameStep)
{
    const std::size_t width = labels.names.size();
    std::vector<char> active(static_cast<std::size_t>(numFrames) * width, 0);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto& segment = segments[s];
        if (!(segment.start < segment.end)) continue;
        const std::int64_t first = std::max<std::int64_t>(frameOf(segment.start, frameStep), 0);
        const std::int64_t last = std::min(frameOf(segment.end, frameStep), numFrames);
        for (std::int64_t f = first; f < last; ++f)
            active[static_cast<std::size_t>(f) * width + labels.ofSegment[s]] = 1;
    }
    return active;
}

std::vector<char> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames, double frameStep,
                             double collar)
{
    std::vector<char> mask(static_cast<std::size_t>(numFrames), 1);
    if (collar <= 0) return mask;
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (const double boundary : {segment.start, segment.end}) {
            const auto lo = std::max<std::int64_t>(
                static_cast<std::int64_t>(std::floor((boundary - collar / 2) / frameStep)), 0);
            const auto hi = std::min(static_cast<std::int64_t>(std::ceil((boundary + collar / 2) / frameStep)),
                                     numFrames);
            for (std::int64_t f = lo; f < hi; ++f) mask[static_cast<std::size_t>(f)] = 0;
        }
    }
    return mask;
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar)
{
    const Labels refLabels = numberLabels(ref);
    const Labels hypLabels = numberLabels(hyp);
    double maxEnd = 0.0;
    for (const auto* list : {&ref, &hyp})
        for (const auto& segment : *list) maxEnd = std::max(maxEnd, segment.end);
    const auto numFrames = static_cast<std::int64_t>(std::ceil(maxEnd / frameStep)) + 1;
    if (numFrames < 1 || (refLabels.names.empty() && hypLabels.names.empty())) return {};

    const std::size_t refCount = refLabels.names.size();
    const std::size_t hypCount = hypLabels.names.size();
    const auto refActive = activity(ref, refLabels, numFrames, frameStep);
    const auto hypActive = activity(hyp, hypLabels, numFrames, frameStep);

    std::vector<std::int64_t> overlap(hypCount * refCount, 0);
    for (std::int64_t f = 0; f < numFrames; ++f) {
        const char* refRow = refActive.data() + static_cast<std::size_t>(f) * refCount;
        const char* hypRow = hypActive.data() + static_cast<std::size_t>(f) * hypCount;
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypRow[h]) continue;
            for (std::size_t r = 0; r < refCount; ++r)
                if (refRow[r]) ++overlap[h * refCount + r];
        }
    }

    // Least cost M − overlap is the mapping of greatest total overlap.
    const std::size_t n = std::max(hypCount, refCount);
    const std::int64_t largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(n * n, largest);
    for (std::size_t h = 0; h < hypCount; ++h)
        for (std::size_t r = 0; r < refCount; ++r) cost[h * n + r] = largest - overlap[h * refCount + r];
    const auto assigned = HungarianAssignment::solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> mapped(hypCount, -1);
    for (std::size_t h = 0; h < hypCount; ++h) {
        const std::int64_t r = assigned[h];
        if (r >= 0 && static_cast<std::size_t>(r) < refCount && overlap[h * refCount + static_cast<std::size_t>(r)] > 0)
            mapped[h] = r;
    }

    const auto mask = collarMask(ref, numFrames, frameStep, collar);
    std::int64_t missed = 0, falseAlarms = 0, confused = 0, reference = 0;
    for (std::int64_t f = 0; f < numFrames; ++f) {
        if (!mask[static_cast<std::size_t>(f)]) continue;
        const char* refRow = refActive.data() + static_cast<std::size_t>(f) * refCount;
        const char* hypRow = hypActive.data() + static_cast<std::size_t>(f) * hypCount;
        std::int64_t l = 0, k = 0, c = 0;
        for (std::size_t r = 0; r < refCount; ++r) l += refRow[r];
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypRow[h]) continue;
            ++k;
            if (mapped[h] >= 0 && refRow[static_cast<std::size_t>(mapped[h])]) ++c;
        }
        missed += std::max<std::int64_t>(l - k, 0);
        falseAlarms += std::max<std::int64_t>(k - l, 0);
        confused += std::min(k, l) - c;
        reference += l;
    }

    DERResult result;
    result.miss = static_cast<double>(missed) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarms) * frameStep;
    result.confusion = static_cast<double>(confused) * frameStep;
    result.totalRefSpeech = static_cast<double>(reference) * frameStep;
    result.der = result.totalRefSpeech > 0
        ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech
        : 0.0;
    for (std::size_t h = 0; h < hypCount; ++h)
        if (mapped[h] >= 0) result.mapping[hypLabels.names[h]] = refLabels.names[static_cast<std::size_t>(mapped[h])];
    return result;
}

}  // namespace vocalbrook::DiarizationDER
