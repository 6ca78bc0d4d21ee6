#pragma once

#include "LSEENDTypes.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <span>
#include <vector>

namespace vocalbrook {

// The model inputs of one stream (a mel chunk, the decoder mask and the six caches) and the
// arrays the model writes into: the speaker probabilities and, in place, the caches.
class LSEENDInput final : public MLFeatureProvider {
public:
    static std::expected<std::unique_ptr<LSEENDInput>, LSEENDError> make(const LSEENDMetadata& metadata,
                                                                         std::optional<LSEENDState> state = std::nullopt);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

    const LSEENDState& state() const noexcept { return m_state; }
    // A new state: the next prediction writes its caches into the new arrays.
    void setState(LSEENDState state);
    const MLMultiArray::Pointer& melFeatures() const noexcept { return m_melFeatures; }
    const MLMultiArray::Pointer& decoderMask() const noexcept { return m_decoderMask; }
    const MLMultiArray::Pointer& outputProbs() const noexcept { return m_outputProbs; }
    const MLPredictionOptions& predictionOptions() const noexcept { return m_options; }
    std::int64_t warmupFrames() const noexcept { return m_warmupFrames; }
    void setWarmupFrames(std::int64_t frames) noexcept { m_warmupFrames = frames; }

    void resetState() { m_state.reset(); }
    // Without a warm-up count, the mask's zeros are the warm-up.
    std::expected<void, LSEENDError> loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                                                std::optional<std::int64_t> warmupFrames = std::nullopt);

private:
    LSEENDInput() = default;
    void refreshOutputBackings();

    LSEENDState m_state;
    MLMultiArray::Pointer m_melFeatures;
    MLMultiArray::Pointer m_decoderMask;
    MLMultiArray::Pointer m_outputProbs;
    MLPredictionOptions m_options;
    std::int64_t m_warmupFrames = 0;
};

// One compiled LS-EEND model with the description read from its metadata ("config").
class LSEENDModel {
public:
    static std::expected<std::shared_ptr<LSEENDModel>, LSEENDError> open(const std::filesystem::path& modelFolder,
                                                                        MLComputeUnits computeUnits);
    // From <cache>/<variant folder>/<step>/ls_eend_<code>_<step>.mlmodelc, downloading it alone
    // when it is missing or incomplete.
    static std::expected<std::shared_ptr<LSEENDModel>, LSEENDError>
    loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                        const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits,
                        ProgressHandler progressHandler = {}, std::stop_token stopToken = {});

    const LSEENDMetadata& metadata() const noexcept { return m_metadata; }

    // The kept probabilities, frame-major: (chunkSize − warm-up) × maxSpeakers.
    std::expected<std::vector<float>, LSEENDError> predict(LSEENDInput& input) const;

private:
    LSEENDModel(std::shared_ptr<MLModel> model, LSEENDMetadata metadata)
        : m_model(std::move(model)), m_metadata(metadata)
    {
    }

    std::shared_ptr<MLModel> m_model;
    LSEENDMetadata m_metadata;
    mutable std::mutex m_mutex;
};

}  // namespace vocalbrook
