#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace vocalbrook {

// The two models of the CAM++ speaker embedder: a filter-bank preprocessor (CPU only) and the
// embedding network (CPU and GPU). Copies share the loaded models.
struct CampPlusModels {
    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> model;

    // Brings the models into <models root>/campplus and returns that folder. A complete set is
    // reused without the network; `force` removes the folder first.
    static std::expected<std::filesystem::path, ASRError>
    download(bool force = false, ProgressHandler progressHandler = {},
             const std::optional<std::filesystem::path>& modelsRoot = std::nullopt, std::stop_token stopToken = {});
    // Both compiled folders are there and complete, and a downloaded set still matches its digests.
    static bool modelsExist(const std::filesystem::path& folder);
    static std::expected<CampPlusModels, ASRError> load(const std::filesystem::path& folder);
    static std::expected<CampPlusModels, ASRError>
    downloadAndLoad(ProgressHandler progressHandler = {},
                    const std::optional<std::filesystem::path>& modelsRoot = std::nullopt, std::stop_token stopToken = {});

    // The package's models folder.
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace vocalbrook
