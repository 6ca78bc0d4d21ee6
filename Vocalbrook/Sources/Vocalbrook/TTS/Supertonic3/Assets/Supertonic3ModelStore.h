#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Config.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalbrook {

// The engine's configuration, repository folder and loaded models. One call at a time: the lock
// is held through downloads and loads, never through a prediction (callers run those on the
// models they were handed).
class Supertonic3ModelStore {
public:
    struct VectorEstimatorChoice {
        std::shared_ptr<MLModel> model;
        std::int64_t paddedLength = 0;
    };

    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);

    // Fetches missing files, reads tts.json and loads the models; returns at once while the text
    // encoder is loaded.
    std::expected<void, Supertonic3Error> loadIfNeeded();

    std::expected<std::shared_ptr<MLModel>, Supertonic3Error> textEncoder() const;
    std::expected<std::shared_ptr<MLModel>, Supertonic3Error> durationPredictor() const;
    std::expected<std::shared_ptr<MLModel>, Supertonic3Error> vocoder() const;
    // The model for a latent length and the length it must be fed: L itself for the dynamic
    // options, the smallest bucket holding L for the bucketed one (loaded on first use).
    std::expected<VectorEstimatorChoice, Supertonic3Error> vectorEstimator(std::int64_t forLatentLength);

    Supertonic3Config config() const;
    std::expected<std::filesystem::path, Supertonic3Error> repoDir() const;
    std::expected<std::filesystem::path, Supertonic3Error> unicodeIndexerURL() const;

    // Drops every model; the folder and the configuration stay.
    void unload();

    // Bucket models loaded so far, for tests and diagnostics.
    std::size_t loadedBucketCount() const;

private:
    std::expected<std::shared_ptr<MLModel>, Supertonic3Error> loadModel(const std::filesystem::path& folder,
                                                                       const std::string& fileName,
                                                                       const MLModelConfiguration& configuration) const;

    AppLogger m_logger{"Supertonic3ModelStore"};
    std::optional<std::filesystem::path> m_directory;
    MLComputeUnits m_computeUnits;
    Supertonic3VectorEstimator m_veOption;

    mutable std::mutex m_lock;
    std::optional<std::filesystem::path> m_repoDirectory;
    std::shared_ptr<MLModel> m_textEncoderModel;
    std::shared_ptr<MLModel> m_durationPredictorModel;
    std::shared_ptr<MLModel> m_vocoderModel;
    std::shared_ptr<MLModel> m_vectorEstimatorModel;
    std::map<std::int64_t, std::shared_ptr<MLModel>> m_bucketModels;
    Supertonic3Config m_config = Supertonic3Config::defaults();
};

}  // namespace vocalbrook
