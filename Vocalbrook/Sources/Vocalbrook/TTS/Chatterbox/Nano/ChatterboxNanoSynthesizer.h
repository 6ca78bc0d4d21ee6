#pragma once

#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoConstants.h>
#include <Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoModels.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

struct ChatterboxNanoSettings {
    float temperature = ChatterboxNanoConstants::temperature;
    std::int64_t topK = ChatterboxNanoConstants::topK;
    float topP = ChatterboxNanoConstants::topP;
    float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty;
};

// One Nano synthesis: one prefill, the decode state seeded from it, speech tokens until the stop
// token or the step limit (refusing more than the capacity's budget), three silence tokens, then
// flow and vocoder at the capacity's sizes. Several may run at once on one set of models.
class ChatterboxNanoSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        std::int64_t tokenCount = 0;  // generated audio tokens plus the three silence tokens
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t steps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models) : m_models(std::move(models)) {}

    std::expected<Result, ChatterboxFailure> synthesize(std::string_view text, const ChatterboxNanoSettings& settings,
                                                        std::uint64_t seed, std::stop_token stopToken = {}) const;

private:
    std::shared_ptr<const ChatterboxNanoModels> m_models;
};

}  // namespace vocalbrook
