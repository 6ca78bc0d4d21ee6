#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include <algorithm>
#include <cmath>

namespace vocalbrook {

namespace {

constexpr std::int64_t kChunkFrame = ChunkProcessor::kFrameSamples;
constexpr std::int64_t kMinimumOverlap = 6 * kChunkFrame;  // neighbouring chunks share at least 0.48 s
constexpr std::int64_t kSpeechEndBlockFrames = 128;
constexpr std::int64_t kThresholdBlockFrames = 256;

std::int64_t floorToFrame(std::int64_t samples)
{
    return samples / kChunkFrame * kChunkFrame;
}

double meanSquare(const float* samples, std::int64_t count)
{
    if (count <= 0) return 0.0;
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return sum / static_cast<double>(count);
}

struct SearchResult {
    std::optional<std::int64_t> best;
    float minimum = 0.0F;
    float median = 0.0F;
};

}  // namespace

ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, double overlapSeconds,
                               std::int64_t melContextSamples, int noMelWarmupPrefixFrames)
    : m_source(&sampleSource)
    , m_totalSamples(totalSamples)
    , m_overlapSeconds(overlapSeconds)
    , m_melContextSamples(melContextSamples)
    , m_noMelWarmupPrefixFrames(noMelWarmupPrefixFrames)
{
}

std::expected<std::vector<float>, AudioSourceError> ChunkProcessor::read(std::int64_t from, std::int64_t to) const
{
    std::vector<float> buffer;
    auto copied = readInto(from, to, buffer);
    if (!copied) return std::unexpected(copied.error());
    return buffer;
}

std::expected<void, AudioSourceError> ChunkProcessor::readInto(std::int64_t from, std::int64_t to,
                                                               std::vector<float>& buffer) const
{
    const std::int64_t count = std::max<std::int64_t>(to - from, 0);
    buffer.resize(static_cast<std::size_t>(count));
    if (buffer.empty()) return {};
    // Zero only what the copy leaves alone, the part past the recording's end: a buffer reused
    // from the previous chunk is overwritten in front.
    const std::int64_t written
        = std::clamp<std::int64_t>(m_source->sampleCount() - std::max<std::int64_t>(from, 0), 0, count);
    std::fill(buffer.begin() + written, buffer.end(), 0.0F);
    auto copied = m_source->copySamples(buffer.data(), from, count);
    if (!copied) return std::unexpected(copied.error());
    return {};
}

ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const
{
    const std::int64_t ctx = melChunkContext ? m_melContextSamples : 0;
    const std::int64_t chunk = floorToFrame(std::max<std::int64_t>(kModelWindowSamples - 160 - ctx, kChunkFrame));
    const bool v3Family = modelVersion && asrModelVersion::isV3Family(*modelVersion);
    const std::int64_t warmup = !melChunkContext && v3Family ? m_noMelWarmupPrefixFrames * kChunkFrame : 0;
    return {chunk, strideSamples(chunk), ctx, warmup};
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const
{
    // The constant rate, not the configured one: the overlap is a property of the model window.
    const auto requested = static_cast<std::int64_t>(m_overlapSeconds * 16000.0);
    const std::int64_t overlap = floorToFrame(std::min(chunkSamples / 2, requested));
    return floorToFrame(std::max(chunkSamples - overlap, kChunkFrame));
}

std::vector<ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const
{
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples <= 0) return starts;
    for (std::int64_t start = strideSamples; start < m_totalSamples; start += strideSamples) starts.push_back({start, false});
    return starts;
}

std::expected<std::vector<ChunkStartDecision>, AudioSourceError> ChunkProcessor::silenceAlignedChunkStarts(
    std::int64_t chunkSamples, std::int64_t strideSamples, bool canUseWarmupPrefix) const
{
    std::vector<ChunkStartDecision> starts{{0, false}};
    ChunkStartCursor cursor(strideSamples);
    while (true) {
        auto next = nextChunkStart(cursor, chunkSamples, true, canUseWarmupPrefix, m_totalSamples);
        if (!next) return std::unexpected(next.error());
        if (!*next) return starts;
        starts.push_back(**next);
    }
}

std::int64_t ChunkProcessor::planningReach(const ChunkStartCursor& cursor, std::int64_t chunkSamples)
{
    // The silence search looks 50 frames past the nominal start; the start it finds is checked up
    // to a chunk further and 0.2 s on. A frame more either way for rounding.
    return std::max(cursor.nominal / kChunkFrame * kChunkFrame, cursor.previous) + 52 * kChunkFrame + chunkSamples
           + 3200;
}

std::expected<std::optional<ChunkStartDecision>, AudioSourceError>
ChunkProcessor::nextChunkStart(ChunkStartCursor& cursor, std::int64_t chunkSamples, bool silenceAligned,
                               bool canUseWarmupPrefix, std::int64_t total) const
{
    const std::int64_t T = total;
    const std::int64_t strideSamples = cursor.stride;
    if (cursor.done || strideSamples <= 0 || cursor.nominal >= T) {
        cursor.done = true;
        return std::nullopt;
    }
    const std::int64_t nominal = cursor.nominal;
    const std::int64_t prev = cursor.previous;
    cursor.nominal += strideSamples;
    if (!silenceAligned) {
        cursor.previous = nominal;
        return ChunkStartDecision{nominal, false};
    }
    const std::int64_t lastFrame = (T - 1) / kChunkFrame;

    // Energies of the candidate frames in [firstFrame, lastSearchFrame], read as one block.
    const auto search = [&](std::int64_t nominalFrame, std::int64_t maxStart,
                            std::int64_t radius) -> std::expected<SearchResult, AudioSourceError> {
        const std::int64_t low = std::max<std::int64_t>(1, nominalFrame - radius);
        const std::int64_t high = std::min(nominalFrame + radius, lastFrame);
        SearchResult result;
        if (low > high) return result;
        const std::int64_t blockStart = std::max<std::int64_t>(low * kChunkFrame - kChunkFrame, 0);
        const std::int64_t blockEnd = std::min(high * kChunkFrame + kChunkFrame, T);
        auto block = read(blockStart, blockEnd);
        if (!block) return std::unexpected(block.error());
        std::vector<float> energies;
        for (std::int64_t frame = low; frame <= high; ++frame) {
            const std::int64_t p = frame * kChunkFrame;
            if (p <= prev || p > maxStart) continue;
            const std::int64_t a = std::max<std::int64_t>(p - kChunkFrame, 0);
            const std::int64_t b = std::min(p + kChunkFrame, T);
            const auto energy = static_cast<float>(meanSquare(block->data() + (a - blockStart), b - a));
            if (!result.best || energy < result.minimum) {
                result.best = p;
                result.minimum = energy;
            }
            energies.push_back(energy);
        }
        if (energies.empty()) return result;
        std::sort(energies.begin(), energies.end());
        result.median = energies[energies.size() / 2];  // the upper median for an even count
        return result;
    };
    const auto quietEnough = [](const SearchResult& r, float factor) {
        return r.median > 0.0F ? r.minimum <= factor * r.median : r.minimum <= 0.0F;
    };

    const std::int64_t maxStart = prev + chunkSamples - kMinimumOverlap;
    const std::int64_t minStart = prev + kChunkFrame;
    const std::int64_t nominalFrame = nominal / kChunkFrame;
    const std::int64_t fallback = std::min(std::max(minStart, nominalFrame * kChunkFrame), maxStart);

    std::int64_t start = fallback;
    bool useWarmup = false;
    auto wide = search(nominalFrame, maxStart, 50);
    if (!wide) return std::unexpected(wide.error());
    if (wide->best && quietEnough(*wide, 0.05F)) {
        start = *wide->best;
        if (canUseWarmupPrefix) {
            auto warm = shouldUseWarmupPrefix(start, T);
            if (!warm) return std::unexpected(warm.error());
            useWarmup = *warm;
        }
        // A warm-up start moved early into a pause is not worth it when both the nominal
        // position and the chunk's far end sit in loud audio anyway.
        if (wide->median > 0.0F && useWarmup && start < fallback && start + chunkSamples - kMinimumOverlap < T) {
            auto s1 = boundaryEnergyScore(fallback, kChunkFrame, T);
            if (!s1) return std::unexpected(s1.error());
            auto s2 = boundaryEnergyScore(start + chunkSamples - kMinimumOverlap, kChunkFrame, T);
            if (!s2) return std::unexpected(s2.error());
            if (*s1 > 0.8F * wide->median && *s2 > 0.8F * wide->median) {
                start = fallback;
                useWarmup = false;
            }
        }
    } else {
        auto narrow = search(nominalFrame, maxStart, 6);
        if (!narrow) return std::unexpected(narrow.error());
        if (narrow->best && quietEnough(*narrow, 0.35F)) start = *narrow->best;
    }
    if (start <= prev) start = std::min(prev + strideSamples, T);
    cursor.previous = start;
    return ChunkStartDecision{start, useWarmup};
}

std::expected<bool, AudioSourceError> ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const
{
    return shouldUseWarmupPrefix(at, m_totalSamples);
}

std::expected<bool, AudioSourceError> ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at, std::int64_t total) const
{
    constexpr std::int64_t kStep = 320;  // 20 ms
    constexpr std::int64_t kSpan = 3200;  // 0.2 s
    if (at >= total) return true;
    auto block = read(at, std::min(at + kSpan, total));
    if (!block) return std::unexpected(block.error());
    for (std::int64_t offset = 0; offset < kSpan; offset += kStep) {
        const std::int64_t count = std::min(kStep, static_cast<std::int64_t>(block->size()) - offset);
        if (count <= 0) return true;
        if (std::sqrt(meanSquare(block->data() + offset, count)) >= 0.003) return true;
    }
    return false;
}

std::expected<float, AudioSourceError> ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt,
                                                                           std::int64_t halfWindowSamples) const
{
    return boundaryEnergyScore(centeredAt, halfWindowSamples, m_totalSamples);
}

std::expected<float, AudioSourceError> ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt,
                                                                           std::int64_t halfWindowSamples,
                                                                           std::int64_t total) const
{
    const std::int64_t a = std::max<std::int64_t>(centeredAt - halfWindowSamples, 0);
    const std::int64_t b = std::min(centeredAt + halfWindowSamples, total);
    if (b <= a) return 0.0F;
    auto block = read(a, b);
    if (!block) return std::unexpected(block.error());
    return static_cast<float>(meanSquare(block->data(), b - a));
}

std::expected<std::int64_t, AudioSourceError> ChunkProcessor::speechEndSamples() const
{
    const std::int64_t T = m_totalSamples;
    if (T < 1) return T;
    // Frames are aligned to the end of the recording; read backwards a block of frames at a time.
    std::int64_t e = T;
    while (e > 0) {
        const std::int64_t blockStart = std::max<std::int64_t>(e - kSpeechEndBlockFrames * kChunkFrame, 0);
        auto block = read(blockStart, e);
        if (!block) return std::unexpected(block.error());
        for (std::int64_t end = e; end > blockStart; end -= kChunkFrame) {
            const std::int64_t start = std::max<std::int64_t>(end - kChunkFrame, 0);
            if (std::sqrt(meanSquare(block->data() + (start - blockStart), end - start)) >= 0.0005) return end;
            e = start;
        }
    }
    return T;
}

std::expected<float, AudioSourceError> ChunkProcessor::adaptiveSpeechRmsThreshold() const
{
    std::vector<float> levels;
    auto added = addSpeechLevels(levels, 0, m_totalSamples / kChunkFrame);
    if (!added) return std::unexpected(added.error());
    return speechRmsThresholdOf(std::move(levels));
}

std::expected<void, AudioSourceError> ChunkProcessor::addSpeechLevels(std::vector<float>& levels,
                                                                     std::int64_t fromFrame,
                                                                     std::int64_t toFrame) const
{
    for (std::int64_t first = fromFrame; first < toFrame; first += kThresholdBlockFrames) {
        const std::int64_t last = std::min(first + kThresholdBlockFrames, toFrame);
        auto block = read(first * kChunkFrame, last * kChunkFrame);
        if (!block) return std::unexpected(block.error());
        addSpeechLevels(levels, *block);
    }
    return {};
}

void ChunkProcessor::addSpeechLevels(std::vector<float>& levels, std::span<const float> frames)
{
    const auto count = static_cast<std::int64_t>(frames.size()) / kChunkFrame;
    for (std::int64_t f = 0; f < count; ++f) {
        const double ms = meanSquare(frames.data() + f * kChunkFrame, kChunkFrame);
        if (ms > 0.0) levels.push_back(static_cast<float>(std::sqrt(ms)));
    }
}

float ChunkProcessor::speechRmsThresholdOf(std::vector<float> levels)
{
    if (levels.empty()) return 0.008F;
    std::sort(levels.begin(), levels.end());
    const std::size_t index =
        std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
    return std::min(std::max(levels[index] * 0.3F, 0.0005F), 0.008F);
}

std::expected<double, AudioSourceError> ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to,
                                                                          float threshold) const
{
    std::int64_t frames = 0;
    for (std::int64_t first = from; first + kChunkFrame <= to; first += kThresholdBlockFrames * kChunkFrame) {
        const std::int64_t count = std::min(kThresholdBlockFrames, (to - first) / kChunkFrame);
        auto block = read(first, first + count * kChunkFrame);
        if (!block) return std::unexpected(block.error());
        for (std::int64_t f = 0; f < count; ++f) {
            if (std::sqrt(meanSquare(block->data() + f * kChunkFrame, kChunkFrame)) > threshold) ++frames;
        }
    }
    return static_cast<double>(frames) * 0.08;
}

std::vector<DecodedToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<DecodedToken> tokens)
{
    for (std::size_t i = 1; i < tokens.size(); ++i) tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

}  // namespace vocalbrook
