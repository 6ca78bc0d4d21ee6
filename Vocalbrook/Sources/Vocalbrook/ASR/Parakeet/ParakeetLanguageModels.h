#pragma once

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <concepts>
#include <fstream>
#include <sstream>

namespace vocalbrook {

// What a language's TDT model set is made of: its repository and file names.
template <class C>
concept ParakeetLanguageModelConfig = requires {
    { C::blankId } -> std::convertible_to<int>;
    { C::repo } -> std::convertible_to<Repo>;
    { C::displayName } -> std::convertible_to<std::string_view>;
    { C::loggerCategory } -> std::convertible_to<std::string_view>;
    { C::preprocessorFile } -> std::convertible_to<std::string_view>;
    { C::encoderFile } -> std::convertible_to<std::string_view>;
    { C::decoderFile } -> std::convertible_to<std::string_view>;
    { C::vocabularyFile } -> std::convertible_to<std::string_view>;
    { C::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    { C::hasEncoderVariants } -> std::convertible_to<bool>;
    { C::fp32EncoderFile } -> std::convertible_to<std::optional<std::string_view>>;
};

// A TDT model set dedicated to one language: downloaded into the model cache, checked for
// completeness and loaded with the model hub's recovery.
template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels {
    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;  // null when the set has no separate joint
    MLModelConfiguration configuration;
    Vocabulary vocabulary;
    int blankId = Config::blankId;

    static MLModelConfiguration defaultConfiguration() { return {MLComputeUnits::cpuAndNeuralEngine, true}; }

    static std::filesystem::path defaultCacheDirectory()
    {
        return MLModelConfigurationUtils::defaultModelsDirectory(repo::folderName(Config::repo));
    }

    static std::string encoderFile(bool useInt8Encoder)
    {
        if (!Config::hasEncoderVariants || useInt8Encoder) return std::string(Config::encoderFile);
        const std::optional<std::string_view> fp32 = Config::fp32EncoderFile;
        return std::string(fp32.value_or(Config::encoderFile));
    }

    static bool modelsExist(const std::filesystem::path& folder)
    {
        std::error_code ignored;
        const auto has = [&](std::string_view name) { return std::filesystem::exists(folder / name, ignored); };
        const std::optional<std::string_view> fp32 = Config::fp32EncoderFile;
        const std::optional<std::string_view> joint = Config::jointFile;
        const bool encoder = Config::hasEncoderVariants && fp32 ? (has(Config::encoderFile) || has(*fp32))
                                                                : has(Config::encoderFile);
        return has(Config::preprocessorFile) && has(Config::decoderFile) && encoder && (!joint || has(*joint))
            && has(Config::vocabularyFile);
    }

    static std::expected<std::filesystem::path, AsrModelsError>
    download(std::optional<std::filesystem::path> to = std::nullopt, bool useInt8Encoder = true,
             bool downloadBothEncoders = false, bool force = false, ProgressHandler progressHandler = {},
             std::stop_token stopToken = {})
    {
        const std::filesystem::path target = to.value_or(defaultCacheDirectory());
        logger().info("Preparing " + std::string(Config::displayName) + " models at: " + target.string());
        std::error_code status;
        if (force) {
            if (std::filesystem::exists(target, status)) {
                std::filesystem::remove_all(target, status);
                if (status) return std::unexpected(AsrModelsError::fileSystemFailed(status.message()));
            }
        } else if (modelsExist(target)) {
            logger().info(std::string(Config::displayName) + " models already present at: " + target.string());
            return target;
        }
        std::vector<std::string> names{std::string(Config::preprocessorFile), std::string(Config::decoderFile),
                                       encoderFile(useInt8Encoder)};
        const std::optional<std::string_view> fp32 = Config::fp32EncoderFile;
        if (Config::hasEncoderVariants && downloadBothEncoders && fp32) {
            names.push_back(useInt8Encoder ? std::string(*fp32) : std::string(Config::encoderFile));
        }
        const std::optional<std::string_view> joint = Config::jointFile;
        if (joint) names.emplace_back(*joint);
        auto loaded = ModelHub::loadModels(Config::repo, names, target.parent_path(),
                                           defaultConfiguration().computeUnits,
                                           {.variant = std::nullopt,
                                            .config = DownloadConfig::defaults(),
                                            .progressHandler = std::move(progressHandler),
                                            .stopToken = std::move(stopToken)});
        if (!loaded) return std::unexpected(AsrModelsError::hubFailed(loaded.error()));
        logger().info("Successfully downloaded " + std::string(Config::displayName) + " models");
        return target;
    }

    static std::expected<ParakeetLanguageModels, AsrModelsError>
    load(const std::filesystem::path& from, bool useInt8Encoder = true,
         std::optional<MLModelConfiguration> configuration = std::nullopt, ProgressHandler progressHandler = {},
         std::stop_token stopToken = {})
    {
        logger().info("Loading " + std::string(Config::displayName) + " models from: " + from.string());
        const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
        const std::string encoder = encoderFile(useInt8Encoder);
        std::vector<std::string> names{std::string(Config::preprocessorFile), encoder, std::string(Config::decoderFile)};
        const std::optional<std::string_view> joint = Config::jointFile;
        if (joint) names.emplace_back(*joint);
        auto loaded = ModelHub::loadModels(Config::repo, names, from.parent_path(), config.computeUnits,
                                           {.variant = std::nullopt,
                                            .config = DownloadConfig::defaults(),
                                            .progressHandler = std::move(progressHandler),
                                            .stopToken = std::move(stopToken)});
        if (!loaded) return std::unexpected(AsrModelsError::hubFailed(loaded.error()));
        const auto take = [&](const std::string& name) -> std::shared_ptr<MLModel> {
            const auto found = loaded->find(name);
            return found == loaded->end() ? nullptr : found->second;
        };
        ParakeetLanguageModels models;
        models.preprocessor = take(std::string(Config::preprocessorFile));
        models.encoder = take(encoder);
        models.decoder = take(std::string(Config::decoderFile));
        if (!models.preprocessor || !models.encoder || !models.decoder) {
            return std::unexpected(AsrModelsError::loadingFailed(
                "Failed to load " + std::string(Config::displayName) + " models (preprocessor, encoder, or decoder missing)"));
        }
        if (joint) {
            models.joint = take(std::string(*joint));
            if (!models.joint) {
                return std::unexpected(
                    AsrModelsError::loadingFailed("Failed to load " + std::string(Config::displayName) + " joint model"));
            }
        }
        const std::string variant = Config::hasEncoderVariants ? (useInt8Encoder ? "int8" : "fp32") : "default";
        logger().info("Loaded preprocessor, encoder (" + variant + "), decoder" + (models.joint ? ", and joint" : ""));
        auto vocabulary = loadVocabulary(from);
        if (!vocabulary) return std::unexpected(vocabulary.error());
        logger().info("Successfully loaded " + std::string(Config::displayName) + " models with "
                      + std::to_string(vocabulary->size()) + " tokens");
        models.configuration = config;
        models.vocabulary = std::move(*vocabulary);
        return models;
    }

    static std::expected<ParakeetLanguageModels, AsrModelsError>
    downloadAndLoad(std::optional<std::filesystem::path> to = std::nullopt, bool useInt8Encoder = true,
                    std::optional<MLModelConfiguration> configuration = std::nullopt, ProgressHandler progressHandler = {},
                    std::stop_token stopToken = {})
    {
        auto folder = download(std::move(to), useInt8Encoder, false, false, progressHandler, stopToken);
        if (!folder) return std::unexpected(folder.error());
        return load(*folder, useInt8Encoder, std::move(configuration), std::move(progressHandler), std::move(stopToken));
    }

private:
    static const AppLogger& logger()
    {
        static const AppLogger instance{std::string(Config::loggerCategory)};
        return instance;
    }

    static std::expected<Vocabulary, AsrModelsError> loadVocabulary(const std::filesystem::path& folder)
    {
        const std::filesystem::path file = folder / Config::vocabularyFile;
        std::error_code ignored;
        if (!std::filesystem::exists(file, ignored)) return std::unexpected(AsrModelsError::modelNotFound("vocab.json", file));
        std::ifstream stream(file, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        const nlohmann::json document = vocalbrook::parseJson(text.str());
        Vocabulary vocabulary;
        if (document.is_array()) {
            for (std::size_t i = 0; i < document.size(); ++i) {
                if (document[i].is_string()) vocabulary[static_cast<int>(i)] = document[i].template get<std::string>();
            }
        } else if (document.is_object()) {
            for (const auto& [key, value] : document.items()) {
                std::string_view digits = key;
                if (digits.starts_with('+')) digits.remove_prefix(1);
                int id = 0;
                const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
                if (status != std::errc{} || end != digits.data() + digits.size() || !value.is_string()) continue;
                vocabulary[id] = value.template get<std::string>();
            }
        } else {
            return std::unexpected(
                AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format"));
        }
        logger().info("Loaded " + std::string(Config::displayName) + " vocabulary with " + std::to_string(vocabulary.size())
                      + " tokens from " + file.string());
        return vocabulary;
    }
};

}  // namespace vocalbrook
