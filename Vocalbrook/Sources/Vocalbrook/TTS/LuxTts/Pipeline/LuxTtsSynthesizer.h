#pragma once

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsError.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

class LuxTtsModelStore;

struct LuxTtsSynthesisResult {
    std::vector<float> samples;  // 48 kHz mono, each in [-1, 1]
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;
    std::int64_t generatedFrames = 0;
    std::int64_t featuresLength = 0;  // prompt + generated
};

// One request to audio: prompt features, a duration from the prompt's speaking rate, the text
// encoder, four anchored Euler steps of the flow-matching decoder from seeded noise, and the
// smallest vocoder that holds the new frames. Holds no state of its own; several calls may run at
// once. Each model is read from the store when it is needed, so an unload in between fails the
// next read with notInitialized.
class LuxTtsSynthesizer {
public:
    LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store);

    std::expected<LuxTtsSynthesisResult, LuxTtsError> synthesize(std::span<const std::int64_t> promptTokenIds,
                                                                std::span<const std::int64_t> textTokenIds,
                                                                std::span<const float> promptAudio24k, float speed,
                                                                std::uint64_t seed) const;

    // F × 100 standard normal values from the seed (seed 0 reads as 0xdeadbeefcafebabe).
    static std::vector<float> initialNoise(std::uint64_t seed, std::size_t count);

    // The first rowCount rows of rowLength floats of a model output, read through its strides.
    static std::expected<void, LuxTtsError> copyRows(const MLMultiArray& output, std::span<float> destination,
                                                    std::int64_t rowCount, std::int64_t rowLength,
                                                    const std::string& stage);

private:
    // The same rows, over the output's own memory when they lie back to back, else copied into
    // `scratch`; the span lasts while both do.
    static std::expected<std::span<const float>, LuxTtsError> readRows(const MLMultiArray& output,
                                                                      std::vector<float>& scratch,
                                                                      std::int64_t rowCount, std::int64_t rowLength,
                                                                      const std::string& stage);
    static std::expected<MLMultiArray::Pointer, LuxTtsError> makeArray(std::vector<std::int64_t> shape,
                                                                      MLMultiArrayDataType dataType);
    static std::expected<std::shared_ptr<MLFeatureProvider>, LuxTtsError>
    predict(const std::string& stage, const MLModel& model, std::map<std::string, MLFeatureValue, std::less<>> inputs);

    AppLogger m_logger;
    std::shared_ptr<LuxTtsModelStore> m_store;
};

}  // namespace vocalbrook
