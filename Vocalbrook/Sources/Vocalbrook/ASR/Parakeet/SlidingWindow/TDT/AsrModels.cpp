#include "AsrModels.h"

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("AsrModels");
    return instance;
}

constexpr std::string_view kPreprocessor = "Preprocessor.mlmodelc";
constexpr std::string_view kCtcHead = "CtcHead.mlmodelc";

}  // namespace

std::string_view toString(AsrModelVersion version) noexcept
{
    switch (version) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::redux: return "redux";
    case AsrModelVersion::ultra: return "ultra";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AsrModelVersion version)
{
    return os << toString(version);
}

namespace asrModelVersion {

Repo repo(AsrModelVersion version) noexcept
{
    switch (version) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::redux: return Repo::parakeetRedux;
    case AsrModelVersion::ultra: return Repo::parakeetUltra;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

int blankId(AsrModelVersion version) noexcept
{
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
    case AsrModelVersion::v3:
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra: return 8192;
    }
    return 8192;
}

int decoderLayers(AsrModelVersion version) noexcept
{
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

int encoderHiddenSize(AsrModelVersion version) noexcept
{
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) noexcept
{
    return version == AsrModelVersion::tdtCtc110m;
}

bool isV3Family(AsrModelVersion version) noexcept
{
    return version == AsrModelVersion::v3 || version == AsrModelVersion::redux || version == AsrModelVersion::ultra;
}

std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision)
{
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(rawValue(precision));
}

}  // namespace asrModelVersion

AsrModelsError AsrModelsError::hubFailed(const DownloadError& error)
{
    return {Kind::hubFailed, {}, {}, error.userMessage()};
}

AsrModelsError AsrModelsError::modelFailed(const MLModelError& error)
{
    return {Kind::modelFailed, {}, {}, error.userMessage()};
}

std::string AsrModelsError::userMessage() const
{
    switch (kind) {
    case Kind::modelNotFound: return "ASR model '" + name + "' not found at: " + path.string();
    case Kind::downloadFailed: return "Failed to download ASR models: " + message;
    case Kind::loadingFailed: return "Failed to load ASR models: " + message;
    case Kind::modelCompilationFailed:
        return "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
    case Kind::hubFailed:
    case Kind::modelFailed:
    case Kind::fileSystemFailed: return message;
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, const AsrModelsError& error)
{
    return os << error.userMessage();
}

std::string computeUnitsName(MLComputeUnits units)
{
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine: return std::string(toString(units));
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

const ModelNames::NameSet& AsrModels::requiredModelNames()
{
    static const ModelNames::NameSet names = ModelNames::ASR::requiredModels();
    return names;
}

AsrModelFileNames AsrModels::getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision)
{
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::v3:
        return {std::string(encoderFileName(encoderPrecision)), "Decoder.mlmodelc", "JointDecisionv3.mlmodelc",
                "parakeet_vocab.json"};
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
        return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::tdtJa: return {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"};
    }
    return {};
}

ModelNames::NameSet AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision)
{
    switch (version) {
    case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
    case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(encoderPrecision);
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
        return {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
    }
    return {};
}

MLModelConfiguration AsrModels::defaultConfiguration()
{
    return {MLComputeUnits::cpuAndNeuralEngine, true};
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16)
{
    const bool onCI = std::getenv("CI") != nullptr;
    return {onCI ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine, enableFP16};
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version)
{
    return MLModelConfigurationUtils::defaultModelsDirectory(repo::folderName(asrModelVersion::repo(version)));
}

fs::path AsrModels::repositoryFolder(const fs::path& folder, AsrModelVersion version)
{
    fs::path trimmed = folder;
    if (!trimmed.empty() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
    return trimmed.parent_path() / repo::folderName(asrModelVersion::repo(version));
}

std::expected<Vocabulary, AsrModelsError> AsrModels::parseVocabulary(const fs::path& file)
{
    std::error_code ignored;
    if (!fs::exists(file, ignored)) {
        logger().warning("Vocabulary file not found at " + file.string()
                         + ". Please ensure the vocab file is downloaded with the models.");
        return std::unexpected(AsrModelsError::modelNotFound(file.filename().string(), file));
    }
    const auto failed = [&file](const std::string& description) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + description);
        return std::unexpected(AsrModelsError::loadingFailed("Vocabulary parsing failed"));
    };
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return failed("the file could not be read");
    std::ostringstream text;
    text << stream.rdbuf();
    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(text.str());
    } catch (const nlohmann::json::exception& failure) {
        return failed(failure.what());
    }
    Vocabulary vocabulary;
    const auto allStrings = [](const nlohmann::json& values) {
        return std::all_of(values.begin(), values.end(), [](const nlohmann::json& value) { return value.is_string(); });
    };
    if (document.is_array() && allStrings(document)) {
        for (std::size_t index = 0; index < document.size(); ++index) {
            vocabulary[static_cast<int>(index)] = document[index].get<std::string>();
        }
    } else if (document.is_object() && allStrings(document)) {
        for (const auto& [key, value] : document.items()) {
            std::string_view digits = key;
            if (digits.starts_with('+')) digits.remove_prefix(1);
            std::int64_t id = 0;
            const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            if (status != std::errc{} || end != digits.data() + digits.size() || digits.empty()
                || (key.starts_with('+') && digits.starts_with('-'))) {
                continue;
            }
            vocabulary[static_cast<int>(id)] = value.get<std::string>();
        }
    } else {
        return std::unexpected(AsrModelsError::loadingFailed("Vocabulary file has unexpected format"));
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
}

std::expected<Vocabulary, AsrModelsError> AsrModels::loadVocabulary(const fs::path& folder, AsrModelVersion version)
{
    return parseVocabulary(repositoryFolder(folder, version) / getModelFileNames(version).vocabulary);
}

std::expected<AsrModels, AsrModelsError> AsrModels::loadLocal(const fs::path& folder, AsrModelVersion version,
                                                              std::optional<MLModelConfiguration> configuration,
                                                              ParakeetEncoderPrecision encoderPrecision,
                                                              std::optional<MLComputeUnits> encoderComputeUnits)
{
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const AsrModelFileNames files = getModelFileNames(version, encoderPrecision);
    auto vocabulary = parseVocabulary(folder / files.vocabulary);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    for (int id = 0; id < asrModelVersion::blankId(version); ++id) {
        if (!vocabulary->contains(id)) {
            return std::unexpected(
                AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID"));
        }
    }
    const auto open = [&](std::string_view name, MLComputeUnits units) -> std::expected<std::shared_ptr<MLModel>, AsrModelsError> {
        const fs::path path = folder / name;
        std::error_code ignored;
        if (!fs::exists(path, ignored)) return std::unexpected(AsrModelsError::modelNotFound(std::string(name), path));
        auto model = MLModel::load(path, {units, config.allowLowPrecisionAccumulationOnGPU});
        if (!model) return std::unexpected(AsrModelsError::modelFailed(model.error()));
        return *model;
    };
    AsrModels models;
    if (version != AsrModelVersion::tdtCtc110m) {
        auto encoder = open(files.encoder, encoderComputeUnits.value_or(config.computeUnits));
        if (!encoder) return std::unexpected(encoder.error());
        models.encoder = *encoder;
    }
    std::error_code ignored;
    if (fs::exists(folder / kCtcHead, ignored)) {
        auto ctc = open(kCtcHead, config.computeUnits);
        if (!ctc) return std::unexpected(ctc.error());
        models.ctcHead = *ctc;
    }
    auto preprocessor
        = open(kPreprocessor, version == AsrModelVersion::tdtCtc110m ? config.computeUnits : MLComputeUnits::cpuOnly);
    if (!preprocessor) return std::unexpected(preprocessor.error());
    auto decoder = open(files.decoder, config.computeUnits);
    if (!decoder) return std::unexpected(decoder.error());
    auto joint = open(files.joint, config.computeUnits);
    if (!joint) return std::unexpected(joint.error());
    models.preprocessor = *preprocessor;
    models.decoder = *decoder;
    models.joint = *joint;
    models.configuration = config;
    models.vocabulary = std::move(*vocabulary);
    models.version = version;
    return models;
}

bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision)
{
    const fs::path repository = repositoryFolder(folder, version);
    std::error_code ignored;
    for (const std::string& name : getRequiredModels(version, encoderPrecision)) {
        if (!fs::exists(repository / name, ignored)) return false;
    }
    return fs::exists(repository / getModelFileNames(version, encoderPrecision).vocabulary, ignored);
}

AsrModelVersion AsrModels::inferVersion(const fs::path& folder)
{
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const std::string path = lower(folder.string());
    const auto candidate = [&](AsrModelVersion version) -> std::string {
        if (version == AsrModelVersion::tdtCtc110m) return "parakeet-tdt-ctc-110m";
        if (version == AsrModelVersion::tdtJa) return "parakeet-ja";
        std::string name(repo::name(asrModelVersion::repo(version)));
        for (std::size_t at = name.find("-coreml"); at != std::string::npos; at = name.find("-coreml")) {
            name.erase(at, 7);
        }
        return lower(name);
    };
    for (AsrModelVersion version : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                                    AsrModelVersion::redux, AsrModelVersion::ultra, AsrModelVersion::tdtJa}) {
        if (path.find(candidate(version)) != std::string::npos) return version;
    }
    return AsrModelVersion::v3;
}

bool AsrModels::modelsExist(const fs::path& folder)
{
    return modelsExist(folder, inferVersion(folder), ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision)
{
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const AsrModelFileNames files = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", std::string(kPreprocessor)}};
    if (version != AsrModelVersion::tdtCtc110m) checks.emplace_back("Encoder", files.encoder);
    checks.emplace_back("Decoder", files.decoder);
    checks.emplace_back("Joint", files.joint);
    const fs::path repository = repositoryFolder(folder, version);
    for (const auto& [label, file] : checks) {
        auto model = MLModel::load(repository / file, {MLComputeUnits::cpuOnly, false});
        if (!model) {
            logger().error("Model validation failed: " + label + " - " + model.error().userMessage());
            return false;
        }
    }
    return true;
}

}  // namespace vocalbrook
