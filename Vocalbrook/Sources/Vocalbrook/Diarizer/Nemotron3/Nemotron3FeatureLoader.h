#pragma once

#include "Nemotron3Types.h"

#include "Vocalbrook/Shared/AudioMelSpectrogram.h"

#include <optional>
#include <span>
#include <vector>

namespace vocalbrook {

// One model chunk: frames from core start − leftOffset to core end + rightOffset, frame-major,
// then zeros up to the full chunk size.
struct Nemotron3Chunk {
    std::vector<float> features;
    std::int64_t length = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
    friend bool operator==(const Nemotron3Chunk&, const Nemotron3Chunk&) = default;
};

// The log-mel spectrogram every Nemotron-3 chunk is cut from: 16 kHz, FFT 512, hop 160,
// symmetric Hann of 400, 128 bands, additive floor 2^-24.
AudioMelSpectrogram::Configuration nemotron3MelConfiguration(float preemphasis);

// Cuts a whole computed spectrogram into chunks.
class Nemotron3FeatureLoader {
public:
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::span<const float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);
    std::optional<Nemotron3Chunk> next();

private:
    std::int64_t m_lcMel, m_rcMel, m_coreMel, m_melFeatures, m_capacityMel;
    std::span<const float> m_featSeq;
    std::int64_t m_featLength, m_featSeqLength;
    std::int64_t m_startFeat = 0;
};

// Streaming: samples in, log-mel frames as soon as their whole window has arrived (zeros after
// the end when final), chunks once their core and full right context exist. Keeps only what
// later frames and chunks need; streamed frames equal the whole-buffer spectrogram's.
class Nemotron3StreamingFrontend {
public:
    static constexpr float preemph = 0.97F;

    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);

    void append(std::span<const float> samples);
    std::optional<Nemotron3Chunk> nextChunk(bool final);
    void reset();

    std::int64_t samplesReceived() const noexcept { return m_samplesReceived; }
    std::int64_t melFramesComputed() const noexcept { return m_melFramesComputed; }
    std::int64_t nextCoreMel() const noexcept { return m_nextCoreMel; }
    std::size_t keptSamples() const noexcept { return m_audio.size(); }
    std::size_t keptFrames() const noexcept { return m_melCache.size() / static_cast<std::size_t>(m_config.melFeatures); }

    // The whole state, to put back after a failing step.
    struct Saved {
        std::vector<float> audio;
        std::int64_t audioStart = 0, samplesReceived = 0;
        std::vector<float> melCache;
        std::int64_t melCacheStart = 0, melFramesComputed = 0, nextCoreMel = 0;
    };
    Saved save() const;
    void restore(Saved saved);

private:
    void computeMel(bool final);

    Nemotron3Config m_config;
    AudioMelSpectrogram m_mel;
    std::vector<float> m_audio;
    std::int64_t m_audioStart = 0;
    std::int64_t m_samplesReceived = 0;
    std::vector<float> m_melCache;
    std::int64_t m_melCacheStart = 0;
    std::int64_t m_melFramesComputed = 0;
    std::int64_t m_nextCoreMel = 0;
};

}  // namespace vocalbrook
