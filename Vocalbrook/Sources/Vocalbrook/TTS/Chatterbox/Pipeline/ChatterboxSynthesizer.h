#pragma once

#include <Vocalbrook/TTS/Chatterbox/ChatterboxConstants.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxModels.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

struct ChatterboxSynthesisSettings {
    float cfgWeight = ChatterboxConstants::cfgWeight;
    float temperature = ChatterboxConstants::temperature;
    float repetitionPenalty = ChatterboxConstants::repetitionPenalty;
    float minP = ChatterboxConstants::minP;
    float topP = ChatterboxConstants::topP;
};

// One multilingual synthesis: text to ids, one prefill for the guided and unguided sequences,
// the decode state seeded from it, speech tokens one by one under the alignment check, then flow
// and vocoder. Holds nothing between calls; several may run at once on one set of models.
class ChatterboxSynthesizer {
public:
    struct Result {
        std::vector<float> samples;  // 24 kHz mono
        std::int64_t tokenCount = 0;  // speech tokens given to the flow model
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t steps = 0;  // tokens sampled, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models) : m_models(std::move(models)) {}

    // A stop requested through `stopToken` is seen before each decode step and ends the call with
    // `cancelled`.
    std::expected<Result, ChatterboxFailure> synthesize(std::string_view text, std::string_view language,
                                                        const ChatterboxSynthesisSettings& settings, std::uint64_t seed,
                                                        std::stop_token stopToken = {}) const;

    // Tokens the decode loop may sample for a prefix of L positions.
    static std::int64_t budget(std::int64_t contextLength);

private:
    std::shared_ptr<const ChatterboxModels> m_models;
};

}  // namespace vocalbrook
