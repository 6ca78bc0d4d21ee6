#pragma once

#include <Vocalbrook/TTS/LuxTts/LuxTtsConstants.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vocalbrook {

// Log-mel features of a 24 kHz prompt: 100 HTK mel channels over the magnitude spectrum of
// 1024-sample periodic Hann frames, 256 samples apart, reflect-padded by 512 at each end. The
// window and filterbank are built once per process; each extractor owns its transform plan and
// buffers, so one extractor serves one thread.
class LuxTtsMelExtractor {
public:
    static constexpr int nFFT = LuxTtsConstants::nFFT;
    static constexpr int hop = LuxTtsConstants::hopLength;
    static constexpr int nMels = LuxTtsConstants::nMels;
    static constexpr int sampleRate = LuxTtsConstants::melSampleRate;
    static constexpr int bins = nFFT / 2 + 1;

    LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
    LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;
    ~LuxTtsMelExtractor();

    static std::int64_t frameCount(std::int64_t sampleCount) noexcept { return (sampleCount + nFFT / 8) / hop; }

    // One list of 100 natural-log mel values per frame; empty below 128 samples.
    std::vector<std::vector<float>> extract(std::span<const float> audio);

    // The table builders, exposed for tests.
    static std::vector<float> periodicHannWindow(int length);
    static std::vector<float> htkMelFilterbank(int fftSize, int melCount, int rate);  // melCount × (fftSize/2+1)

private:
    struct Plan;
    std::unique_ptr<Plan> m_plan;
};

}  // namespace vocalbrook
