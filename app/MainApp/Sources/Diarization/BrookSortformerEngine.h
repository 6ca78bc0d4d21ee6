#pragma once

#include "Diarization/SortformerEngine.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vocalbrook {
class SortformerDiarizer;
class DiarizerTimeline;
}  // namespace vocalbrook

// The fast engine over the speech package's streaming Sortformer diarizer: one whole file through
// its whole-recording path, finalized, read back into the service's timeline values.
class BrookSortformerEngine final : public SortformerEngine {
public:
    explicit BrookSortformerEngine(std::unique_ptr<vocalbrook::SortformerDiarizer> diarizer);
    ~BrookSortformerEngine() override;

    std::expected<DiarizerTimeline, std::string> processComplete(const std::filesystem::path& audioFile,
                                                                 std::stop_token stop) override;

    static DiarizerTimeline adapt(const vocalbrook::DiarizerTimeline& timeline);

private:
    std::unique_ptr<vocalbrook::SortformerDiarizer> m_diarizer;
};

// The fast mode's services: the package diarizer with the default configuration, its model from
// the model hub ("sortformer" under `modelsDirectory`, the package's model cache when absent).
// Embedding models come from `loadEmbeddingModels`, or the package's default location.
SortformerServices makeSortformerServices(
    std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
    std::function<std::expected<vocalbrook::DiarizerModels, std::string>()> loadEmbeddingModels = {});
