#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Config.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vocalbrook {

class Supertonic3ModelStore;

// The Supertonic-3 engine: text in one of 32 language codes to mono speech at the configuration's
// rate (44,100 Hz), spoken with a stock voice style. Blocking calls for worker threads. The lock is
// held through initialisation (downloads, loads) and never through a synthesis, so a cleanup
// during one makes its next model request fail with notInitialized.
class Supertonic3Manager {
public:
    Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                       MLComputeUnits computeUnits = MLComputeUnits::all,
                       Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption(),
                       Supertonic3LatentSampler::UniformSource rng = {});

    static std::expected<std::unique_ptr<Supertonic3Manager>, Supertonic3Error>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                      MLComputeUnits computeUnits = MLComputeUnits::all,
                      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption());

    bool isAvailable() const;

    // Fetches what is missing, loads the models and the character index. Nothing is kept from a
    // failed attempt; a second call after success does nothing.
    std::expected<void, Supertonic3Error> initialize();

    // Chunks the text (57 characters for ko and ja, else 70), synthesizes the chunks in order and
    // joins them with silenceDuration seconds of zeros. The duration counts the requested pause
    // once per join.
    std::expected<Supertonic3Audio, Supertonic3Error>
    synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
               int totalSteps = Supertonic3Constants::defaultTotalSteps, float speed = Supertonic3Constants::defaultSpeed,
               float silenceDuration = Supertonic3Constants::defaultSilenceDuration) const;

    void cleanup();

    // The store once initialised (its configuration, its folder); null before.
    std::shared_ptr<Supertonic3ModelStore> store() const;

private:
    AppLogger m_logger{"Supertonic3Manager"};
    std::optional<std::filesystem::path> m_directory;
    MLComputeUnits m_computeUnits;
    Supertonic3VectorEstimator m_vectorEstimatorOption;
    Supertonic3LatentSampler::UniformSource m_rng;

    mutable std::mutex m_lock;
    std::shared_ptr<Supertonic3ModelStore> m_store;
    std::shared_ptr<const Supertonic3Synthesizer> m_synthesizer;
};

}  // namespace vocalbrook
