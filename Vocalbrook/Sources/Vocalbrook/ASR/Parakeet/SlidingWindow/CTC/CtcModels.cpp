#include "CtcModels.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

const AppLogger& ctcModelsLogger()
{
    static const AppLogger instance("CtcModels");
    return instance;
}

std::optional<int> parseVocabularyId(std::string_view key)
{
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty() || key.front() == '+') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc{} || end != key.data() + key.size()) return std::nullopt;
    return value;
}

// Loads one compiled model from the folder alone; a model that does not load is compiled afresh.
std::expected<std::shared_ptr<MLModel>, AsrModelsError> loadOneDirect(const fs::path& path, const std::string& name,
                                                                      const MLModelConfiguration& configuration)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::unexpected(AsrModelsError::modelNotFound(name, path));
    if (auto model = MLModel::load(path, configuration)) {
        ctcModelsLogger().info("Loaded " + name + " directly from: " + path.string());
        return *model;
    }
    ctcModelsLogger().info("Direct load failed, attempting compilation...");
    auto compiled = MLModel::compileModel(path);
    if (!compiled) return std::unexpected(AsrModelsError::modelFailed(compiled.error()));
    auto model = MLModel::load(*compiled, configuration);
    if (!model) return std::unexpected(AsrModelsError::modelFailed(model.error()));
    return *model;
}

}  // namespace

std::string_view rawValue(CtcModelVariant variant) noexcept
{
    switch (variant) {
    case CtcModelVariant::ctc110m: return "ctc110m";
    case CtcModelVariant::ctc06b: return "ctc06b";
    }
    return "ctc110m";
}

std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) noexcept
{
    for (CtcModelVariant variant : allCtcModelVariants) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) noexcept
{
    switch (variant) {
    case CtcModelVariant::ctc110m: return "Parakeet CTC 110M (hybrid)";
    case CtcModelVariant::ctc06b: return "Parakeet CTC 0.6B (pure)";
    }
    return "";
}

Repo ctcModelRepo(CtcModelVariant variant) noexcept
{
    return variant == CtcModelVariant::ctc06b ? Repo::parakeetCtc06b : Repo::parakeetCtc110m;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant)
{
    return MLModelConfigurationUtils::defaultModelsDirectory(repo::folderName(ctcModelRepo(variant)));
}

MLModelConfiguration CtcModels::defaultConfiguration()
{
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

bool CtcModels::modelsExist(const fs::path& folder)
{
    std::error_code ec;
    for (const std::string& name : ModelNames::CTC::requiredModels()) {
        if (!fs::exists(folder / name, ec)) return false;
    }
    return fs::exists(folder / ModelNames::CTC::vocabularyPath, ec);
}

std::expected<fs::path, AsrModelsError> CtcModels::download(const std::optional<fs::path>& folder,
                                                            CtcModelVariant variant, bool force)
{
    const fs::path target = folder ? *folder : defaultCacheDirectory(variant);
    ctcModelsLogger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
    const fs::path parent = target.parent_path();
    if (force) {
        std::error_code ec;
        if (fs::exists(target, ec)) {
            fs::remove_all(target, ec);
            if (ec) return std::unexpected(AsrModelsError::fileSystemFailed(ec.message()));
        }
    } else if (modelsExist(target)) {
        ctcModelsLogger().info("CTC models already present at: " + target.string());
        return target;
    }
    for (std::string_view name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath}) {
        auto loaded = ModelHub::loadModels(ctcModelRepo(variant), {std::string(name)}, parent,
                                           MLComputeUnits::cpuAndNeuralEngine);
        if (!loaded) return std::unexpected(AsrModelsError::hubFailed(loaded.error()));
    }
    ctcModelsLogger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    return target;
}

std::expected<CtcModels, AsrModelsError> CtcModels::load(const fs::path& folder, CtcModelVariant variant)
{
    ctcModelsLogger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + folder.string());
    const fs::path parent = folder.parent_path();
    const MLModelConfiguration configuration = defaultConfiguration();
    const std::string mel(ModelNames::CTC::melSpectrogramPath);
    const std::string encoder(ModelNames::CTC::audioEncoderPath);
    auto loaded = ModelHub::loadModels(ctcModelRepo(variant), {mel, encoder}, parent, configuration.computeUnits);
    if (!loaded) return std::unexpected(AsrModelsError::hubFailed(loaded.error()));
    const auto melModel = loaded->find(mel);
    const auto encoderModel = loaded->find(encoder);
    if (melModel == loaded->end() || encoderModel == loaded->end() || !melModel->second || !encoderModel->second) {
        return std::unexpected(AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models"));
    }
    auto vocabulary = loadVocabulary(folder);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    ctcModelsLogger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
    return CtcModels{melModel->second, encoderModel->second, configuration, std::move(*vocabulary), variant};
}

std::expected<CtcModels, AsrModelsError> CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant)
{
    ctcModelsLogger().info("Loading CTC models directly from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    auto mel = loadOneDirect(folder / ModelNames::CTC::melSpectrogramPath, std::string(ModelNames::CTC::melSpectrogram),
                             configuration);
    if (!mel) return std::unexpected(mel.error());
    auto encoder = loadOneDirect(folder / ModelNames::CTC::audioEncoderPath, std::string(ModelNames::CTC::audioEncoder),
                                 configuration);
    if (!encoder) return std::unexpected(encoder.error());
    ctcModelsLogger().info("CTC models loaded with computeUnits: " + std::string(toString(configuration.computeUnits)));
    auto vocabulary = loadVocabulary(folder);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary->size()) + " vocab tokens)");
    return CtcModels{std::move(*mel), std::move(*encoder), configuration, std::move(*vocabulary), variant};
}

std::expected<CtcModels, AsrModelsError> CtcModels::downloadAndLoad(const std::optional<fs::path>& folder,
                                                                   CtcModelVariant variant)
{
    auto target = download(folder, variant, false);
    if (!target) return std::unexpected(target.error());
    return load(*target, variant);
}

std::expected<std::map<int, std::string>, AsrModelsError> CtcModels::loadVocabulary(const fs::path& folder)
{
    const fs::path file = folder / ModelNames::CTC::vocabularyPath;
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::unexpected(AsrModelsError::modelNotFound("vocab.json", file));
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::unexpected(AsrModelsError::fileSystemFailed("Couldn't read " + file.string()));
    std::ostringstream contents;
    contents << stream.rdbuf();
    nlohmann::json json;
    try {
        json = vocalbrook::parseJsonOrThrow(contents.str());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(AsrModelsError::loadingFailed(file.string() + " is not valid JSON: " + error.what()));
    }
    std::map<int, std::string> vocabulary;
    bool allStrings = json.is_object();
    if (allStrings) {
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) allStrings = false;
        }
    }
    if (allStrings) {
        for (const auto& [key, value] : json.items()) {
            if (const auto id = parseVocabularyId(key)) vocabulary[*id] = value.get<std::string>();
        }
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
}

}  // namespace vocalbrook
