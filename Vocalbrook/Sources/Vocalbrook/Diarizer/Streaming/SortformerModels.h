#pragma once

#include "SortformerTypes.h"

#include "Vocalbrook/Shared/ANEMemoryOptimizer.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

// The Sortformer main model: one network over a chunk of mel frames, the speaker cache and the
// FIFO, giving speaker activities and the chunk's pre-encoder embeddings. Its six input arrays are
// made once and shared by every copy, so one step runs at a time (the diarizer's lock).
class SortformerModels {
public:
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        friend bool operator==(const EmbeddedConfig&, const EmbeddedConfig&) = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;  // cache, FIFO, then chunk frames; numSpeakers per frame
        std::vector<float> chunkEmbeddings;  // preEncoderDims per pre-encoder frame
        std::int64_t chunkLength = 0;
    };

    static std::expected<SortformerModels, SortformerError> make(const SortformerConfig& config,
                                                                 std::shared_ptr<MLModel> main,
                                                                 double compilationDuration);

    // A local model: a compiled ".mlmodelc" folder loads directly, a package compiles first.
    static std::expected<SortformerModels, SortformerError>
    load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
         std::optional<MLComputeUnits> computeUnits = std::nullopt);

    // The configuration's bundle from the model hub, downloaded into "sortformer" under
    // `cacheDirectory` (default: the package's model cache) when missing.
    static std::expected<SortformerModels, SortformerError>
    loadFromHuggingFace(const SortformerConfig& config, std::optional<std::filesystem::path> cacheDirectory = {},
                        std::optional<MLComputeUnits> computeUnits = {}, ProgressHandler progressHandler = {},
                        std::stop_token stopToken = {});

    // cpuOnly for the large fp16 high-context heads on machines under 8 GiB, else all.
    // `physicalMemoryBytes` defaults to this machine's (sysconf).
    static MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                  std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);
    static MLModelConfiguration defaultConfiguration();

    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One step. An input longer than its array is refused (invalidState), never cut.
    std::expected<MainModelOutput, SortformerError>
    runMainModel(std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
                 std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength,
                 const SortformerConfig& config) const;

    const std::shared_ptr<MLModel>& mainModel() const noexcept { return m_mainModel; }
    double compilationDuration() const noexcept { return m_compilationDuration; }
    MLComputeUnits computeUnits() const noexcept;

private:
    SortformerModels() = default;

    std::shared_ptr<MLModel> m_mainModel;
    double m_compilationDuration = 0.0;
    std::shared_ptr<ANEMemoryOptimizer> m_memoryOptimizer;
    MLMultiArray::Pointer m_chunkArray;
    MLMultiArray::Pointer m_chunkLengthArray;
    MLMultiArray::Pointer m_fifoArray;
    MLMultiArray::Pointer m_fifoLengthArray;
    MLMultiArray::Pointer m_spkcacheArray;
    MLMultiArray::Pointer m_spkcacheLengthArray;
};

// "+6" reads as 6; anything but an optional sign and digits within 64 bits is none.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) noexcept;

}  // namespace vocalbrook
