#include "SortformerTypes.h"

#include <algorithm>
#include <ostream>

namespace vocalbrook {

std::string SortformerError::userMessage() const
{
    switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load Sortformer model: " + message;
    case Kind::preprocessorFailed: return "Preprocessor failed: " + message;
    case Kind::inferenceFailed: return "Inference failed: " + message;
    case Kind::invalidState: return "Invalid state: " + message;
    case Kind::configurationError: return "Configuration error: " + message;
    case Kind::insufficientChunkLength: return "Insufficient chunk length: " + message;
    case Kind::insufficientPredsLength: return "Insufficient preds length: " + message;
    case Kind::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided.";
    case Kind::cancelled: return "Speaker diarization was cancelled.";
    }
    return "Invalid state: " + message;
}

std::string_view toString(SortformerError::Kind kind) noexcept
{
    switch (kind) {
    case SortformerError::Kind::modelLoadFailed: return "modelLoadFailed";
    case SortformerError::Kind::preprocessorFailed: return "preprocessorFailed";
    case SortformerError::Kind::inferenceFailed: return "inferenceFailed";
    case SortformerError::Kind::invalidState: return "invalidState";
    case SortformerError::Kind::configurationError: return "configurationError";
    case SortformerError::Kind::insufficientChunkLength: return "insufficientChunkLength";
    case SortformerError::Kind::insufficientPredsLength: return "insufficientPredsLength";
    case SortformerError::Kind::notInitialized: return "notInitialized";
    case SortformerError::Kind::invalidAudioData: return "invalidAudioData";
    case SortformerError::Kind::cancelled: return "cancelled";
    }
    return "invalidState";
}

std::ostream& operator<<(std::ostream& os, SortformerError::Kind kind)
{
    return os << toString(kind);
}

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(config.preEncoderDims), 0.0f)
{
    spkcache.reserve(static_cast<std::size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
    fifo.reserve(static_cast<std::size_t>((config.fifoLen + config.chunkLen) * config.preEncoderDims));
}

void SortformerStreamingState::cleanup()
{
    spkcache = {};
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo = {};
    fifoLength = 0;
    fifoPreds.reset();
    meanSilenceEmbedding = {};
    silenceFrameCount = 0;
}

AudioMelSpectrogram::Configuration sortformerMelConfiguration()
{
    AudioMelSpectrogram::Configuration configuration;
    configuration.sampleRate = 16000;
    configuration.nMels = 128;
    configuration.nFFT = 512;
    configuration.hopLength = 160;
    configuration.winLength = 400;
    configuration.preemph = 0.97f;
    configuration.padTo = 1;
    configuration.logFloor = 0x1p-24f;
    configuration.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    configuration.windowPeriodic = false;
    return configuration;
}

// Feature loader.

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
{
    setUp(config);
    AudioMelSpectrogram extractor(sortformerMelConfiguration());
    auto result = extractor.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    m_featLength = result.melLength;
    m_featSeqLength = result.numFrames;
    if (m_featLength == 0) {
        m_featSeqLength = 0;
    } else {
        result.mel.resize(static_cast<std::size_t>(m_featLength * m_melFeatures));
        m_featSeq = std::move(result.mel);
    }
    m_numChunks = std::max<std::int64_t>(0, (m_featLength - m_rc) / std::max<std::int64_t>(m_chunkLen, 1));
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::vector<float> featSeq,
                                                 std::int64_t featLength)
{
    setUp(config);
    m_featSeq = std::move(featSeq);
    m_featLength = featLength;
    m_featSeqLength = featLength;
    m_numChunks = std::max<std::int64_t>(0, (m_featLength - m_rc) / std::max<std::int64_t>(m_chunkLen, 1));
}

void SortformerFeatureLoader::setUp(const SortformerConfig& config)
{
    m_lc = config.chunkLeftContext * config.subsamplingFactor;
    m_rc = config.chunkRightContext * config.subsamplingFactor;
    m_chunkLen = config.chunkLen * config.subsamplingFactor;
    m_melFeatures = config.melFeatures;
}

std::optional<SortformerChunk> SortformerFeatureLoader::next()
{
    m_endFeat = std::min(m_featLength, m_startFeat + m_chunkLen);
    if (m_startFeat >= m_endFeat) return std::nullopt;
    SortformerChunk chunk;
    if (m_featLength < m_endFeat + m_rc) {
        // Frames past the last complete chunk's right context (or a recording too short for any
        // chunk) would get no prediction: one final chunk with the right context that exists.
        if (m_finalChunkDone) return std::nullopt;
        const bool beyondLastContext = m_returned == 0 || m_featLength > m_startFeat + m_rc;
        if (!beyondLastContext) return std::nullopt;
        m_finalChunkDone = true;
        chunk.rightOffset = m_featLength - m_endFeat;
    } else {
        chunk.rightOffset = m_rc;
    }
    chunk.leftOffset = std::min(m_startFeat, m_lc);
    const std::int64_t first = m_startFeat - chunk.leftOffset;
    const std::int64_t last = m_endFeat + chunk.rightOffset;
    chunk.chunkFeatures.assign(m_featSeq.begin() + first * m_melFeatures, m_featSeq.begin() + last * m_melFeatures);
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(last - first, m_featSeqLength - first));
    m_startFeat = m_endFeat;
    ++m_returned;
    return chunk;
}

// Mel stream.

SortformerMelStream::SortformerMelStream()
    : m_extractor([] {
          auto configuration = sortformerMelConfiguration();
          configuration.preemph = 0.0f;
          return configuration;
      }())
{
    const auto configuration = sortformerMelConfiguration();
    m_nFFT = configuration.nFFT;
    m_winLength = configuration.winLength;
    m_hop = configuration.hopLength;
    m_nMels = configuration.nMels;
    m_preemph = configuration.preemph;
    reset();
}

void SortformerMelStream::reset()
{
    m_buffer.clear();
    m_buffer.assign(static_cast<std::size_t>(m_nFFT / 2), 0.0f);
    m_lastSample = 0.0f;
    m_realSamples = 0;
    m_framesEmitted = 0;
    m_exhausted = false;
}

void SortformerMelStream::append(std::span<const float> samples, std::vector<float>& frames)
{
    if (m_exhausted) return;
    m_buffer.reserve(m_buffer.size() + samples.size());
    float previous = m_lastSample;
    for (const float sample : samples) {
        // The one-pass extractor's own expression, so both give the same bits.
        m_buffer.push_back(sample + (-m_preemph) * previous);
        previous = sample;
    }
    m_lastSample = previous;
    m_realSamples += static_cast<std::int64_t>(samples.size());
    const std::int64_t halfWindow = m_winLength / 2;
    if (m_realSamples < halfWindow) return;
    const std::int64_t ready = (m_realSamples - halfWindow) / m_hop + 1;
    if (ready > m_framesEmitted) emit(ready - m_framesEmitted, frames);
}

void SortformerMelStream::finish(std::vector<float>& frames)
{
    if (m_exhausted) return;
    m_exhausted = true;
    if (m_realSamples == 0) return;
    const std::int64_t total = (m_realSamples + m_nFFT - m_winLength) / m_hop + 1;
    if (total <= m_framesEmitted) return;
    m_buffer.insert(m_buffer.end(), static_cast<std::size_t>(m_nFFT / 2), 0.0f);
    emit(total - m_framesEmitted, frames);
}

void SortformerMelStream::emit(std::int64_t count, std::vector<float>& frames)
{
    auto result = m_extractor.computeFlatTransposed(m_buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                    static_cast<int>(count));
    frames.insert(frames.end(), result.mel.begin(), result.mel.begin() + count * m_nMels);
    const auto drop = std::min<std::size_t>(m_buffer.size(), static_cast<std::size_t>(count * m_hop));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(drop));
    m_framesEmitted += count;
}

}  // namespace vocalbrook
