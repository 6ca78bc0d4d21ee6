#pragma once

#include "Nemotron3Types.h"

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace vocalbrook {

// The loaded Nemotron-3 model, its two weight files, and the arrays every call reuses: one call
// at a time per record.
class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;  // packed rows × speakers
        std::vector<float> highResPredictions;  // packed rows × upsample × speakers
        std::vector<float> chunkEmbeddings;  // chunk rows × dims
        std::int64_t chunkLength = 0;  // encoder frames
        double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
    };

    static std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
    make(const Nemotron3Config& config, std::shared_ptr<MLModel> model, std::vector<float> silenceEmbedding,
         std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);

    // <cache>/nemotron-3-diarization/<hub subfolder>/<model file>, the weight files at its top;
    // a cache of another weights release is thrown away first.
    static std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
    loadFromHuggingFace(const Nemotron3Config& config, const std::optional<std::filesystem::path>& cacheDirectory,
                        MLComputeUnits computeUnits, ProgressHandler progressHandler = {}, std::stop_token stop = {});
    // A folder holding the model file and the weight files directly.
    static std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
    load(const Nemotron3Config& config, const std::filesystem::path& directory, MLComputeUnits computeUnits);
    static std::expected<void, Nemotron3Error> discardStaleCache(const std::filesystem::path& folder);

    std::expected<Output, Nemotron3Error> run(std::span<const float> chunk, std::int64_t chunkLength,
                                              const Nemotron3StreamingState& state, const Nemotron3Config& config);
    std::expected<Output, Nemotron3Error> runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                   const Nemotron3StreamingState& state, const Nemotron3Config& config);

    // Any multi-array back to dense 32-bit floats.
    static std::vector<float> floats(const MLMultiArray& array);

    const std::vector<float>& silenceEmbedding() const noexcept { return m_silenceEmbedding; }
    const std::optional<std::vector<float>>& preEncodeProjection() const noexcept { return m_projection; }
    double compilationDuration() const noexcept { return m_compilationDuration; }
    bool usesOutputBackings() const noexcept { return !m_options.outputBackings.empty(); }

private:
    Nemotron3Models() = default;
    static std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
    loadFrom(const Nemotron3Config& config, const std::filesystem::path& modelPath,
             const std::filesystem::path& weightsFolder, MLComputeUnits computeUnits);
    std::expected<std::shared_ptr<MLFeatureProvider>, Nemotron3Error> predict(const MLFeatureProvider& inputs);
    std::expected<Output, Nemotron3Error> readOutputs(const MLFeatureProvider& outputs, bool needEmbeddings);

    std::shared_ptr<MLModel> m_model;
    std::vector<float> m_silenceEmbedding;
    std::optional<std::vector<float>> m_projection;
    double m_compilationDuration = 0;
    MLMultiArray::Pointer m_chunk, m_chunkLength, m_spkcache, m_spkcacheLength, m_fifo, m_fifoLength;
    MLMultiArray::Pointer m_packed, m_attnBias, m_outputMask;
    MLMultiArray::Pointer m_predsBacking, m_hiresBacking, m_embsBacking;
    MLPredictionOptions m_options;
};

}  // namespace vocalbrook
