#pragma once

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vocalbrook {

// The bundle's own refusals, or the hub's error after its recovery.
using OfflineDiarizerModelsError = std::variant<OfflineDiarizationError, DownloadError>;
std::string userMessage(const OfflineDiarizerModelsError& error);

// The four offline models and the PLDA psi vector, loaded once and shared read-only.
struct OfflineDiarizerModels {
    // VBx reads one between-speaker variance per rho dimension.
    static constexpr std::size_t psiLength = 128;

    std::shared_ptr<MLModel> segmentationModel;
    std::shared_ptr<MLModel> fbankModel;  // always on the CPU
    std::shared_ptr<MLModel> embeddingModel;
    std::shared_ptr<MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0.0;  // seconds, the whole load

    // The model cache root, without the repository folder.
    static std::filesystem::path defaultModelsDirectory();

    // Loads the repository "speaker-diarization" under `modelsDirectory` (downloading what the
    // "offline" variant lacks) and the psi vector beside it.
    static std::expected<OfflineDiarizerModels, OfflineDiarizerModelsError>
    load(const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt,
         const std::optional<MLModelConfiguration>& configuration = std::nullopt,
         const ProgressHandler& progressHandler = {});

    // psi from the first "plda-parameters.json" among the folder itself and its "speaker-diarization",
    // "speaker-diarization-coreml" and "speaker-diarization-offline" subfolders; refused unless it
    // holds exactly 128 values.
    static std::expected<std::vector<double>, OfflineDiarizationError> loadPLDAPsi(const std::filesystem::path& folder);
};

}  // namespace vocalbrook
