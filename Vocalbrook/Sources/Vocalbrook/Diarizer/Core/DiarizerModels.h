#pragma once

#include <Vocalbrook/Shared/DiarizerError.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/MLModelError.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace vocalbrook {

// Why the model pair could not be had: the diarizer's own case (a hub result without one of the
// two models), the hub's error, or the model layer's error of a local load, each unchanged.
using DiarizerModelsError = std::variant<DiarizerError, DownloadError, MLModelError>;
std::string userMessage(const DiarizerModelsError& error);

// The powerset segmentation model and the WeSpeaker embedding model of the chunked diarizer, and
// the time it took to have both. Copies share the models, which are read-only.
struct DiarizerModels {
    std::shared_ptr<MLModel> segmentationModel;
    std::shared_ptr<MLModel> embeddingModel;
    double compilationDuration = 0.0;  // seconds, download included when there was one

    static std::set<std::string> requiredModelNames();
    // <model cache>/speaker-diarization.
    static std::filesystem::path defaultModelsDirectory();
    // All compute units, or CPU and Neural Engine when the environment has "CI" (whatever its value).
    static MLModelConfiguration defaultConfiguration();

    // Makes the repository present through the hub (downloading what is missing) and loads both.
    // Only the parent of `repositoryFolder` matters: the hub appends "speaker-diarization".
    static std::expected<DiarizerModels, DiarizerModelsError>
    download(const std::optional<std::filesystem::path>& repositoryFolder = std::nullopt,
             const std::optional<MLModelConfiguration>& configuration = std::nullopt,
             const ProgressHandler& progressHandler = {});
    static std::expected<DiarizerModels, DiarizerModelsError>
    downloadIfNeeded(const std::optional<std::filesystem::path>& repositoryFolder = std::nullopt,
                     const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                     const ProgressHandler& progressHandler = {});
    static std::expected<DiarizerModels, DiarizerModelsError>
    load(const std::optional<std::filesystem::path>& repositoryFolder = std::nullopt,
         const std::optional<MLModelConfiguration>& configuration = std::nullopt,
         const ProgressHandler& progressHandler = {});

    // Two compiled model folders, without the hub; the embedding model is not tried when the
    // segmentation model fails.
    static std::expected<DiarizerModels, DiarizerModelsError>
    load(const std::filesystem::path& localSegmentationModel, const std::filesystem::path& localEmbeddingModel,
         const std::optional<MLModelConfiguration>& configuration = std::nullopt);
};

}  // namespace vocalbrook
