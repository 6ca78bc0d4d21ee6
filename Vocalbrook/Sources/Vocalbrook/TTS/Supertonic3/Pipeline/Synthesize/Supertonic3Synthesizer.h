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

    const Supertonic3UnicodeProcessor& processor() const noexcept { return m_processor; }

private:
    AppLogger m_logger{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> m_store;
    Supertonic3UnicodeProcessor m_processor;
    Supertonic3LatentSampler::UniformSource m_rng;  // empty: the system random source
};

}  // namespace vocalbrook
