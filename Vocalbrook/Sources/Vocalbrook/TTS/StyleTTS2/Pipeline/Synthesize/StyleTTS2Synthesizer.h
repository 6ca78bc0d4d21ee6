#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

class StyleTTS2ModelStore;

// One chunk of token ids and a reference mel to 24 kHz samples through the eight models, in a
// fixed order, with the glue between them on the CPU. Keeps nothing between calls, so calls may
// run side by side; each stage takes its model from the store when it needs it.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // `referenceMel` holds 80 × referenceFrames values, band after band.
    std::expected<std::vector<float>, StyleTTS2Error> synthesize(std::span<const std::int32_t> tokenIds,
                                                                 std::span<const float> referenceMel,
                                                                 std::int64_t referenceFrames, float alpha, float beta,
                                                                 std::uint64_t noiseSeed) const;

    // A model's output names in ascending order: multi-output stages are read by this position.
    static std::vector<std::string> orderedOutputs(const MLModel& model);

private:
    AppLogger m_logger{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> m_store;
};

}  // namespace vocalbrook
