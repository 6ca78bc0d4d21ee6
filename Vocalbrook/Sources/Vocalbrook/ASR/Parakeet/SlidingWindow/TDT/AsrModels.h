#pragma once

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vocalbrook {

using Vocabulary = std::unordered_map<int, std::string>;

// The layouts of the Parakeet TDT model family; every constant that differs between them.
enum class AsrModelVersion {
    v2,
    v3,
    redux,
    ultra,
    tdtCtc110m,
    tdtJa,
};

std::string_view toString(AsrModelVersion version) noexcept;  // the case name
std::ostream& operator<<(std::ostream& os, AsrModelVersion version);

namespace asrModelVersion {

Repo repo(AsrModelVersion version) noexcept;
int blankId(AsrModelVersion version) noexcept;
int decoderLayers(AsrModelVersion version) noexcept;
int encoderHiddenSize(AsrModelVersion version) noexcept;
bool hasFusedEncoder(AsrModelVersion version) noexcept;
bool isV3Family(AsrModelVersion version) noexcept;
// The hub variant: the encoder precision's raw value for v3, else none.
std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision);

}  // namespace asrModelVersion

struct AsrModelFileNames {
    std::string encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;
    friend bool operator==(const AsrModelFileNames&, const AsrModelFileNames&) = default;
};

struct AsrModelsError {
    enum class Kind {
        modelNotFound,  // name, path
        downloadFailed,  // message
        loadingFailed,  // message
        modelCompilationFailed,  // message
        hubFailed,  // the model hub's error, its description in message
        modelFailed,  // the model layer's error, its description in message
        fileSystemFailed,  // the file system's error, its description in message
    };
    Kind kind = Kind::loadingFailed;
    std::string name;
    std::filesystem::path path;
    std::string message;

    static AsrModelsError modelNotFound(std::string name, std::filesystem::path location)
    {
        return {Kind::modelNotFound, std::move(name), std::move(location), {}};
    }
    static AsrModelsError downloadFailed(std::string message) { return {Kind::downloadFailed, {}, {}, std::move(message)}; }
    static AsrModelsError loadingFailed(std::string message) { return {Kind::loadingFailed, {}, {}, std::move(message)}; }
    static AsrModelsError modelCompilationFailed(std::string message)
    {
        return {Kind::modelCompilationFailed, {}, {}, std::move(message)};
    }
    static AsrModelsError hubFailed(const DownloadError& error);
    static AsrModelsError modelFailed(const MLModelError& error);
    static AsrModelsError fileSystemFailed(std::string description)
    {
        return {Kind::fileSystemFailed, {}, {}, std::move(description)};
    }

    std::string userMessage() const;
    friend bool operator==(const AsrModelsError&, const AsrModelsError&) = default;
};

std::ostream& operator<<(std::ostream& os, const AsrModelsError& error);

struct AsrModels;
using AsrModelsProgressHandler = ProgressHandler;

// The loaded model set of one recogniser. Copies share the models.
struct AsrModels {
    std::shared_ptr<MLModel> encoder;  // null for the fused layout
    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;
    std::shared_ptr<MLModel> ctcHead;  // null unless one was found
    MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }

    static const ModelNames::NameSet& requiredModelNames();
    static AsrModelFileNames getModelFileNames(AsrModelVersion version,
                                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    static ModelNames::NameSet getRequiredModels(AsrModelVersion version,
                                                 ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    static MLModelConfiguration defaultConfiguration();
    // cpuOnly when "CI" is in the environment, else cpuAndNeuralEngine.
    static MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static MLPredictionOptions optimizedPredictionOptions() { return {}; }
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    // The version's repository folder beside the given folder: its parent + the repository's folder name.
    static std::filesystem::path repositoryFolder(const std::filesystem::path& folder, AsrModelVersion version);

    // A complete set from the folder itself, with no hub.
    static std::expected<AsrModels, AsrModelsError>
    loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
              std::optional<MLModelConfiguration> configuration = std::nullopt,
              ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
              std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt);

    static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // The version inferred from the path.
    static bool modelsExist(const std::filesystem::path& folder);
    static AsrModelVersion inferVersion(const std::filesystem::path& folder);
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

    // Through the model hub: makes the set present, opening each model once.
    static std::expected<std::filesystem::path, AsrModelsError>
    download(std::optional<std::filesystem::path> folder, bool force, AsrModelVersion version,
             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
             AsrModelsProgressHandler progressHandler = {}, std::stop_token stopToken = {});
    // Through the model hub: opens each model, fetching what is missing.
    static std::expected<AsrModels, AsrModelsError>
    load(const std::filesystem::path& folder, std::optional<MLModelConfiguration> configuration,
         AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
         std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt, AsrModelsProgressHandler progressHandler = {},
         std::stop_token stopToken = {});
    static std::expected<AsrModels, AsrModelsError>
    downloadAndLoad(std::optional<std::filesystem::path> folder, std::optional<MLModelConfiguration> configuration,
                    AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                    std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                    AsrModelsProgressHandler progressHandler = {}, std::stop_token stopToken = {});
    static std::expected<AsrModels, AsrModelsError>
    loadFromCache(std::optional<MLModelConfiguration> configuration, AsrModelVersion version,
                  std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                  AsrModelsProgressHandler progressHandler = {}, std::stop_token stopToken = {});
    static std::expected<AsrModels, AsrModelsError>
    loadWithAutoRecovery(std::optional<std::filesystem::path> folder, std::optional<MLModelConfiguration> configuration,
                         std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                         AsrModelsProgressHandler progressHandler = {}, std::stop_token stopToken = {});

    // Vocabulary file: a JSON array of pieces (index = id) or an object from decimal id text to piece.
    static std::expected<Vocabulary, AsrModelsError> parseVocabulary(const std::filesystem::path& file);
    static std::expected<Vocabulary, AsrModelsError> loadVocabulary(const std::filesystem::path& folder,
                                                                    AsrModelVersion version);
};

// Compute-unit names of the load log lines; "unknown(n)" for any other raw value.
std::string computeUnitsName(MLComputeUnits units);

}  // namespace vocalbrook
