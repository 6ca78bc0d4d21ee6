#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "Vocalbrook/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vocalbrook {

class Supertonic3ModelStore;

struct Supertonic3Audio {
    std::vector<float> samples;
    float duration = 0.0f;  // seconds
};

// One chunk to audio: encode, predict the duration, encode the text, run the flow steps over a
// masked Gaussian latent, vocode and trim. Holds no mutable state; takes each model from the
// store when it needs it and runs the predictions outside the store.
class Supertonic3Synthesizer {
public:
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource rng = {});

    std::expected<Supertonic3Audio, Supertonic3Error> infer(const std::string& text, const std::string& language,
                                                            const Supertonic3VoiceStyle& style, int totalSteps,
                                                            float speed) const;

    // The same in two halves, so that a caller joining many chunks can size its buffer first:
    // prepare encodes the chunk and predicts its duration; render runs the rest and appends the
    // trimmed audio to `output` (at most requestedSamples values, unless the vocoder gives fewer
    // than one such sample).
    struct StyleTensors {
        MLMultiArray::Pointer ttl;
        MLMultiArray::Pointer dp;
    };
    struct PreparedChunk {
        MLMultiArray::Pointer textIds;
        MLMultiArray::Pointer textMask;
        StyleTensors style;
        std::vector<float> durations;  // scaled, one per text
        float duration = 0.0f;  // seconds
        std::int64_t requestedSamples = 0;  // duration × sample rate, truncated
    };
    static std::expected<StyleTensors, Supertonic3Error> styleTensors(const Supertonic3VoiceStyle& style);
    std::expected<PreparedChunk, Supertonic3Error> prepare(const std::string& text, const std::string& language,
                                                           const StyleTensors& style, int totalSteps, float speed) const;
    std::expected<void, Supertonic3Error> render(const PreparedChunk& chunk, int totalSteps, std::vector<float>& output) const;

    const Supertonic3UnicodeProcessor& processor() const noexcept { return m_processor; }

private:
    AppLogger m_logger{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> m_store;
    Supertonic3UnicodeProcessor m_processor;
    Supertonic3LatentSampler::UniformSource m_rng;  // empty: the system random source
};

}  // namespace vocalbrook
