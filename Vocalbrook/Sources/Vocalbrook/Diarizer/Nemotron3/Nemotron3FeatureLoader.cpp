#include "Nemotron3FeatureLoader.h"

#include <algorithm>

namespace vocalbrook {

namespace {

constexpr std::int64_t kHop = 160;
constexpr std::int64_t kHalf = 256;
constexpr std::int64_t kWindow = 400;

}  // namespace

AudioMelSpectrogram::Configuration nemotron3MelConfiguration(float preemphasis)
{
    AudioMelSpectrogram::Configuration c;
    c.sampleRate = 16000;
    c.nMels = 128;
    c.nFFT = 512;
    c.hopLength = 160;
    c.winLength = 400;
    c.preemph = preemphasis;
    c.padTo = 1;
    c.logFloor = 0x1p-24F;
    c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    c.windowPeriodic = false;
    return c;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::span<const float> featSeq,
                                               std::int64_t featLength, std::int64_t featSeqLength)
    : m_lcMel(config.subsamplingFactor * config.chunkLeftContext),
      m_rcMel(config.subsamplingFactor * config.chunkRightContext),
      m_coreMel(config.subsamplingFactor * config.chunkLen),
      m_melFeatures(config.melFeatures),
      m_capacityMel(config.subsamplingFactor * config.chunkEncFrames()),
      m_featSeq(featSeq),
      m_featLength(featLength),
      m_featSeqLength(featSeqLength)
{
}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next()
{
    if (m_startFeat >= m_featLength) return std::nullopt;
    const std::int64_t coreEnd = std::min(m_featLength, m_startFeat + m_coreMel);
    const std::int64_t leftOffset = std::min(m_lcMel, m_startFeat);
    const std::int64_t chunkStart = m_startFeat - leftOffset;
    const std::int64_t rightOffset = std::min(m_featLength - coreEnd, m_rcMel);
    const std::int64_t chunkEnd = coreEnd + rightOffset;
    Nemotron3Chunk chunk;
    chunk.features.assign(static_cast<std::size_t>(m_capacityMel * m_melFeatures), 0.0F);
    // Never past the spectrogram that is there.
    const std::int64_t from = std::min<std::int64_t>(chunkStart * m_melFeatures, static_cast<std::int64_t>(m_featSeq.size()));
    const std::int64_t to = std::min<std::int64_t>(
        {chunkEnd * m_melFeatures, static_cast<std::int64_t>(m_featSeq.size()), from + m_capacityMel * m_melFeatures});
    std::copy(m_featSeq.begin() + from, m_featSeq.begin() + std::max(from, to), chunk.features.begin());
    chunk.length = std::max<std::int64_t>(std::min(chunkEnd - chunkStart, m_featSeqLength - m_startFeat + leftOffset), 0);
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rightOffset;
    m_startFeat = coreEnd;
    return chunk;
}

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : m_config(config), m_mel(nemotron3MelConfiguration(0.0F))
{
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples)
{
    m_audio.insert(m_audio.end(), samples.begin(), samples.end());
    m_samplesReceived += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset()
{
    m_audio.clear();
    m_melCache.clear();
    m_audioStart = m_samplesReceived = m_melCacheStart = m_melFramesComputed = m_nextCoreMel = 0;
}

Nemotron3StreamingFrontend::Saved Nemotron3StreamingFrontend::save() const
{
    return {m_audio, m_audioStart, m_samplesReceived, m_melCache, m_melCacheStart, m_melFramesComputed, m_nextCoreMel};
}

void Nemotron3StreamingFrontend::restore(Saved saved)
{
    m_audio = std::move(saved.audio);
    m_audioStart = saved.audioStart;
    m_samplesReceived = saved.samplesReceived;
    m_melCache = std::move(saved.melCache);
    m_melCacheStart = saved.melCacheStart;
    m_melFramesComputed = saved.melFramesComputed;
    m_nextCoreMel = saved.nextCoreMel;
}

void Nemotron3StreamingFrontend::computeMel(bool final)
{
    const std::int64_t n = m_samplesReceived;
    std::int64_t e = 0;
    if (final) {
        e = n >= 1 ? (n + 2 * kHalf - kWindow) / kHop + 1 : 0;
    } else {
        e = n >= kHalf ? (n - kHalf) / kHop + 1 : 0;
    }
    const std::int64_t f = m_melFramesComputed;
    if (f >= e) return;
    const std::int64_t q = kHop * f - kHalf;
    const std::int64_t end = kHop * (e - 1) + kHalf;
    std::vector<float> buffer(static_cast<std::size_t>(end - q), 0.0F);
    for (std::int64_t s = std::max<std::int64_t>(q, 0); s < std::min(end, n); ++s) {
        const float x = m_audio[static_cast<std::size_t>(s - m_audioStart)];
        const float previous = s == 0 ? 0.0F : m_audio[static_cast<std::size_t>(s - 1 - m_audioStart)];
        buffer[static_cast<std::size_t>(s - q)] = x - preemph * previous;
    }
    auto result = m_mel.computeFlatTransposed(buffer, 0.0F, AudioMelSpectrogram::PaddingMode::prePadded,
                                              static_cast<int>(e - f));
    const auto values = static_cast<std::size_t>((e - f) * m_config.melFeatures);
    m_melCache.insert(m_melCache.end(), result.mel.begin(),
                      result.mel.begin() + static_cast<std::ptrdiff_t>(std::min(values, result.mel.size())));
    m_melCache.resize(m_melCache.size() + (values - std::min(values, result.mel.size())), 0.0F);
    m_melFramesComputed = e;
    const std::int64_t keep = std::min(n, std::max<std::int64_t>(kHop * e - kHalf - 1, 0));
    if (keep > m_audioStart) {
        m_audio.erase(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(keep - m_audioStart));
        m_audioStart = keep;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final)
{
    computeMel(final);
    const std::int64_t lcMel = m_config.subsamplingFactor * m_config.chunkLeftContext;
    const std::int64_t rcMel = m_config.subsamplingFactor * m_config.chunkRightContext;
    const std::int64_t coreMel = m_config.subsamplingFactor * m_config.chunkLen;
    const std::int64_t h = m_melFramesComputed;
    const std::int64_t start = m_nextCoreMel;
    std::int64_t coreEnd = start + coreMel;
    if (final ? start >= h : h < coreEnd + rcMel) return std::nullopt;
    coreEnd = std::min(coreEnd, h);
    const std::int64_t rightOffset = std::min(h - coreEnd, rcMel);
    const std::int64_t leftOffset = std::min(start, lcMel);
    const std::int64_t chunkStart = start - leftOffset;
    Nemotron3Chunk chunk;
    chunk.length = coreEnd + rightOffset - chunkStart;
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rightOffset;
    const std::int64_t width = m_config.melFeatures;
    chunk.features.assign(static_cast<std::size_t>(m_config.chunkMelFrames() * width), 0.0F);
    const auto first = m_melCache.begin() + (chunkStart - m_melCacheStart) * width;
    std::copy(first, first + chunk.length * width, chunk.features.begin());
    m_nextCoreMel = coreEnd;
    const std::int64_t keepFrom = coreEnd - lcMel;
    if (keepFrom > m_melCacheStart) {
        m_melCache.erase(m_melCache.begin(), m_melCache.begin() + (keepFrom - m_melCacheStart) * width);
        m_melCacheStart = keepFrom;
    }
    return chunk;
}

}  // namespace vocalbrook
