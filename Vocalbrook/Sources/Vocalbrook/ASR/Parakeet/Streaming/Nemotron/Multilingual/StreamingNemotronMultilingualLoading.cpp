// Loading a model folder, the shared preload and attach, the variant download and the model
// bundle helpers.

#include "MultilingualManagerState.h"

#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelCompilation.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const std::set<std::string, std::less<>>& loopbackOutputNames()
{
    static const std::set<std::string, std::less<>> names{"h_out", "c_out", "cache_channel_out", "cache_time_out",
                                                          "cache_len_out", "mel_cache_out"};
    return names;
}

std::expected<std::shared_ptr<MLModel>, ASRError> loadModel(const fs::path& folder, const MLModelConfiguration& configuration)
{
    auto model = MLModel::load(folder, configuration);
    if (!model) return std::unexpected(modelError(model.error()));
    return std::move(*model);
}

// The batched joint's window length, from the second dimension of its "encoder_proj" input.
std::optional<std::int64_t> batchedK(const MLModel& model)
{
    const MLFeatureDescription* input = model.modelDescription().input("encoder_proj");
    if (!input || input->shape.size() < 2 || input->shape[1] < 1) return std::nullopt;
    return input->shape[1];
}

}  // namespace

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(std::string_view name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return base;
    const std::string wanted = upper(value);
    std::optional<MLComputeUnits> units;
    if (wanted == "CPU" || wanted == "CPU_ONLY") units = MLComputeUnits::cpuOnly;
    if (wanted == "CPU_AND_GPU") units = MLComputeUnits::cpuAndGPU;
    if (wanted == "ALL") units = MLComputeUnits::all;
    if (wanted == "CPU_AND_NE") units = MLComputeUnits::cpuAndNeuralEngine;
    if (!units) {
        logger.warning("Unknown value for " + std::string(name) + ": " + wanted + "; ignoring");
        return base;
    }
    MLModelConfiguration selected;
    selected.computeUnits = *units;
    logger.info(std::string(name) + "=" + wanted + " → MLComputeUnits." + std::to_string(static_cast<int>(*units)));
    return selected;
}

std::optional<MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const std::shared_ptr<MLModel>& model)
{
    if (!model) return std::nullopt;
    MLPredictionOptions options;
    for (const MLFeatureDescription& output : model->modelDescription().outputs) {
        if (loopbackOutputNames().contains(output.name)) continue;
        if (output.shape.empty() || std::any_of(output.shape.begin(), output.shape.end(), [](std::int64_t d) { return d < 1; })) {
            continue;
        }
        auto array = MLMultiArray::make(output.shape, output.dataType);
        if (!array) continue;
        options.outputBackings.emplace(output.name, std::move(*array));
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

std::expected<fs::path, ASRError> StreamingNemotronMultilingualAsrManager::Impl::locateModelBundle(
    const fs::path& directory, std::string_view compiled, std::string_view uncompiled)
{
    const fs::path compiledPath = directory / compiled;
    if (present(compiledPath)) return compiledPath;
    const fs::path package = directory / uncompiled;
    if (!present(package)) {
        return std::unexpected(failed("Could not find " + std::string(compiled) + " or " + std::string(uncompiled) + " in "
                                      + directory.string()));
    }
    const fs::path cachePath = directory / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (present(cachePath)) return cachePath;
    logger.info("Compiling " + std::string(uncompiled) + " to .mlmodelc (first run only)...");
    auto built = MLModel::compileModel(package);
    if (!built) return std::unexpected(modelError(built.error()));
    std::error_code failure;
    if (present(cachePath)) fs::remove_all(cachePath, failure);
    if (!failure) fs::rename(*built, cachePath, failure);
    if (failure) {
        logger.warning("Could not cache compiled model next to .mlpackage (" + failure.message() + "); using temp path.");
        return *built;
    }
    std::error_code ignored;
    fs::remove(built->parent_path(), ignored);  // the now empty private folder
    return cachePath;
}

void StreamingNemotronMultilingualAsrManager::Impl::makeStepBuffers()
{
    auto step = newFloatArray({1, config.encoderDim, 1});
    encoderStepBuf = step ? std::move(*step) : nullptr;
    auto projected = newFloatArray({1, 1, projectedWidth});
    encoderProjStepBuf = projected ? std::move(*projected) : nullptr;
    const std::int32_t zero[] = {0};
    const std::int32_t one[] = {1};
    if (auto token = int32Array({1, 1}, zero)) tokenInputBuf = std::move(*token);
    if (auto length = int32Array({1}, one)) tokenLenBuf = std::move(*length);
}

void StreamingNemotronMultilingualAsrManager::Impl::makeAllPredictionOptions()
{
    encoderOptions = makePredictionOptions(encoder);
    decoderOptions = makePredictionOptions(decoder);
    jointOptions = makePredictionOptions(joint);
    decoderJointOptions = makePredictionOptions(decoderJoint);
    decoderJointArgmaxOptions = makePredictionOptions(decoderJointArgmax);
    decoderJointNoEncProjOptions = makePredictionOptions(decoderJointNoEncProj);
    jointNoEncProjBatchedOptions = makePredictionOptions(jointNoEncProjBatched);
}

void StreamingNemotronMultilingualAsrManager::Impl::readBatchedK(bool logLine)
{
    if (!jointNoEncProjBatched) return;
    if (const auto k = batchedK(*jointNoEncProjBatched)) {
        jointNoEncProjBatchedK = *k;
        if (logLine) {
            logger.info("Smart-spec K = " + std::to_string(*k) + " (from joint_noencproj_batched encoder_proj input shape)");
        }
    }
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder)
{
    const std::lock_guard guard(m_impl->lock);
    return m_impl->loadFromFolder(folder);
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::loadFromFolder(const fs::path& folder)
{
    logger.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    modelDirectory = folder;
    const fs::path metadata = folder / "metadata.json";
    if (!present(metadata)) {
        return std::unexpected(failed("metadata.json not found at " + metadata.string()
                                      + ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids."));
    }
    auto loaded = NemotronMultilingualStreamingConfig::load(metadata);
    if (!loaded) return std::unexpected(loaded.error());
    if (auto taken = takeConfig(*loaded); !taken) return taken;
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab="
                + std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts, default="
                + std::to_string(config.defaultPromptId));
    melExtractor = NemotronMelExtractor::make(config.melFeatures);
    prefetchMelExtractor = NemotronMelExtractor::make(config.melFeatures);

    const auto inFolder = [&](std::string_view name) {
        return present(folder / (std::string(name) + ".mlmodelc")) || present(folder / (std::string(name) + ".mlpackage"));
    };
    const auto load = [&](std::string_view name, const MLModelConfiguration& configuration) -> std::expected<std::shared_ptr<MLModel>, ASRError> {
        auto located = locateModelBundle(folder, std::string(name) + ".mlmodelc", std::string(name) + ".mlpackage");
        if (!located) return std::unexpected(located.error());
        return loadModel(*located, configuration);
    };
    auto loadedEncoder = load("encoder", computeUnitOverride("VOCALBROOK_ENCODER_CU", mlConfiguration, logger));
    if (!loadedEncoder) return std::unexpected(loadedEncoder.error());
    encoder = std::move(*loadedEncoder);
    struct Optional {
        std::string_view name;
        std::string_view variable;
        std::shared_ptr<MLModel>* field;
    };
    for (const Optional& model : {Optional{"decoder", "VOCALBROOK_DECODER_CU", &decoder},
                                  Optional{"joint", "VOCALBROOK_JOINT_CU", &joint},
                                  Optional{"decoder_joint_argmax", "VOCALBROOK_DECODERJOINT_CU", &decoderJointArgmax}}) {
        if (!inFolder(model.name)) continue;
        auto made = load(model.name, computeUnitOverride(model.variable, mlConfiguration, logger));
        if (!made) return std::unexpected(made.error());
        *model.field = std::move(*made);
        if (model.field == &decoderJointArgmax) logger.info("Loaded decoder_joint_argmax — using triple-fusion inner-loop path");
    }
    if (!decoderJointArgmax && inFolder("decoder_joint_noencproj")) {
        auto made = load("decoder_joint_noencproj", mlConfiguration);
        if (!made) return std::unexpected(made.error());
        decoderJointNoEncProj = std::move(*made);
        logger.info("Loaded decoder_joint_noencproj — using B3+B1 inner-loop path");
    }
    if (!decoderJointArgmax && !decoderJointNoEncProj && inFolder("decoder_joint")) {
        auto made = load("decoder_joint", mlConfiguration);
        if (!made) return std::unexpected(made.error());
        decoderJoint = std::move(*made);
        logger.info("Loaded decoder_joint — using merged inner-loop path");
    }
    if (inFolder("joint_noencproj_batched")) {
        auto made = load("joint_noencproj_batched", computeUnitOverride("VOCALBROOK_JOINT_BATCHED_CU", mlConfiguration, logger));
        if (!made) return std::unexpected(made.error());
        jointNoEncProjBatched = std::move(*made);
        logger.info("Loaded joint_noencproj_batched — smart speculative-blank path available");
    }
    readBatchedK(true);
    const char* speculative = std::getenv("VOCALBROOK_ENABLE_SMART_SPECULATIVE");
    if (!NemotronMultilingualSettings::parseSpeculationEnabled(speculative)) {
        logger.info(std::string("Smart-spec: explicitly disabled via VOCALBROOK_ENABLE_SMART_SPECULATIVE=") + speculative);
    } else if (!jointNoEncProjBatched) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (speculative) {
            logger.warning(line);
        } else {
            logger.info(line);
        }
    } else {
        logger.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK) + ")");
    }
    auto tokens = NemotronMultilingualTokenizer::load(folder / "tokenizer.json", config.langTagTokenIds);
    if (!tokens) return std::unexpected(tokens.error());
    tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(std::move(*tokens));
    rebuildVocabularyBias();
    if (auto reset = resetStates(); !reset) return reset;
    makeAllPredictionOptions();
    makeStepBuffers();
    warmupModels();
    logger.info("Nemotron multilingual models loaded successfully (" + std::to_string(config.chunkMs) + "ms chunks).");
    return {};
}

void StreamingNemotronMultilingualAsrManager::Impl::loadLogitsStepModel()
{
    if (decoderJoint || !modelDirectory) return;
    if (!present(*modelDirectory / "decoder_joint.mlmodelc") && !present(*modelDirectory / "decoder_joint.mlpackage")) return;
    auto located = locateModelBundle(*modelDirectory, "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
    std::expected<std::shared_ptr<MLModel>, ASRError> made = located ? loadModel(*located, mlConfiguration)
                                                                     : std::unexpected(located.error());
    if (!made) {
        logger.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory->string() + ": "
                       + made.error().userMessage());
        return;
    }
    decoderJoint = std::move(*made);
    decoderJointOptions = makePredictionOptions(decoderJoint);
    logger.info("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so biased "
                "decoding uses B1");
}

void StreamingNemotronMultilingualAsrManager::Impl::warmupModels()
{
    if (!encoder || !cacheChannel || !cacheTime || !cacheLen || !hState || !cState) return;
    const std::int32_t total[] = {static_cast<std::int32_t>(config.totalMelFrames)};
    const std::int32_t prompt[] = {currentPromptId};
    auto mel = newFloatArray({1, config.melFeatures, config.totalMelFrames});
    auto melLength = int32Array({1}, total);
    auto promptId = int32Array({1}, prompt);
    if (mel && melLength && promptId) {
        MLDictionaryFeatureProvider input({{"mel", feature(*mel)}, {"mel_length", feature(*melLength)},
                                           {"cache_channel", feature(cacheChannel)}, {"cache_time", feature(cacheTime)},
                                           {"cache_len", feature(cacheLen)}, {"prompt_id", feature(*promptId)}});
        (void)encoder->prediction(input);
    }
    const std::int32_t blank[] = {static_cast<std::int32_t>(config.blankIdx)};
    const std::int32_t one[] = {1};
    auto token = int32Array({1, 1}, blank);
    auto length = int32Array({1}, one);
    auto step = newFloatArray({1, config.encoderDim, 1});
    if (!token || !length || !step) return;
    const std::map<std::string, MLFeatureValue, std::less<>> stepInputs{
        {"token", feature(*token)}, {"token_length", feature(*length)}, {"h_in", feature(hState)},
        {"c_in", feature(cState)}, {"encoder", feature(*step)}};
    if (decoderJointArgmax) {
        (void)decoderJointArgmax->prediction(MLDictionaryFeatureProvider(stepInputs));
    } else if (decoderJoint) {
        (void)decoderJoint->prediction(MLDictionaryFeatureProvider(stepInputs));
    } else if (decoder && joint) {
        (void)decoder->prediction(MLDictionaryFeatureProvider(stepInputs));
        if (auto zero = newFloatArray({1, projectedWidth, 1})) {
            (void)joint->prediction(MLDictionaryFeatureProvider({{"encoder", feature(*step)}, {"decoder", feature(*zero)}}));
        }
    }
    if (jointNoEncProjBatched) {
        auto frames = newFloatArray({1, jointNoEncProjBatchedK, projectedWidth});
        auto vector = newFloatArray({1, projectedWidth, 1});
        if (frames && vector) {
            (void)jointNoEncProjBatched->prediction(
                MLDictionaryFeatureProvider({{"encoder_proj", feature(*frames)}, {"decoder", feature(*vector)}}),
                jointNoEncProjBatchedOptions ? *jointNoEncProjBatchedOptions : MLPredictionOptions{});
        }
    }
    logger.info("Model warm-up complete");
}

// ---- the shared road ----

std::expected<SharedNemotronMultilingualModels, ASRError> StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, std::optional<MLModelConfiguration> configuration)
{
    const AppLogger logger("NemotronMultilingualStreaming");
    const MLModelConfiguration shared = configuration.value_or(MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true});
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    if (!present(metadata)) return std::unexpected(failed("metadata.json not found at " + metadata.string() + "."));
    auto config = NemotronMultilingualStreamingConfig::load(metadata);
    if (!config) return std::unexpected(config.error());
    logger.info("Loaded multilingual config: " + std::to_string(config->chunkMs) + "ms chunks, vocab="
                + std::to_string(config->vocabSize) + ", " + std::to_string(config->numPrompts) + " prompts");
    // A package is compiled into a private throw-away folder, loaded, and the folder removed.
    const auto loadOne = [&](std::string_view name, const MLModelConfiguration& with, bool& compiledNow)
        -> std::expected<std::shared_ptr<MLModel>, ASRError> {
        compiledNow = false;
        const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
        if (present(compiled)) return loadModel(compiled, with);
        const fs::path package = folder / (std::string(name) + ".mlpackage");
        if (!present(package)) return std::shared_ptr<MLModel>();
        auto model = compileAndLoadModel(package, with);
        if (!model) return std::unexpected(modelError(model.error()));
        compiledNow = true;
        return std::move(*model);
    };
    SharedNemotronMultilingualModels set;
    set.config = std::move(*config);
    set.mlConfiguration = shared;
    bool compiledNow = false;
    auto encoder = loadOne("encoder", shared, compiledNow);
    if (!encoder) return std::unexpected(encoder.error());
    if (!*encoder) {
        return std::unexpected(failed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string()));
    }
    set.encoder = std::move(*encoder);
    set.encoderIsStateful = false;  // explicit caches only here
    const auto optional = [&](std::string_view name, std::shared_ptr<MLModel>& field,
                              const MLModelConfiguration& with) -> std::expected<void, ASRError> {
        auto model = loadOne(name, with, compiledNow);
        if (!model) return std::unexpected(model.error());
        if (!*model) return {};
        field = std::move(*model);
        logger.info((compiledNow ? "Compiled + loaded shared " : "Loaded shared ") + std::string(name)
                    + (compiledNow ? ".mlpackage" : ".mlmodelc"));
        return {};
    };
    if (auto done = optional("decoder", set.decoder, shared); !done) return std::unexpected(done.error());
    if (auto done = optional("joint", set.joint, shared); !done) return std::unexpected(done.error());
    if (auto done = optional("decoder_joint_argmax", set.decoderJointArgmax, shared); !done) return std::unexpected(done.error());
    if (!set.decoderJointArgmax) {
        if (auto done = optional("decoder_joint_noencproj", set.decoderJointNoEncProj, shared); !done) {
            return std::unexpected(done.error());
        }
    }
    if (!set.decoderJointArgmax && !set.decoderJointNoEncProj) {
        if (auto done = optional("decoder_joint", set.decoderJoint, shared); !done) return std::unexpected(done.error());
    }
    const MLModelConfiguration batched = computeUnitOverride("VOCALBROOK_JOINT_BATCHED_CU", shared, logger);
    if (auto done = optional("joint_noencproj_batched", set.jointNoEncProjBatched, batched); !done) {
        return std::unexpected(done.error());
    }
    const bool fused = set.decoderJointArgmax || set.decoderJointNoEncProj || set.decoderJoint;
    if (!fused && !(set.decoder && set.joint)) {
        return std::unexpected(failed("No decode path in " + folder.string() + ": provide a fused decoder_joint (B1/B3) "
                                      + "or both bare decoder.mlmodelc + joint.mlmodelc."));
    }
    if (set.jointNoEncProjBatched && (!set.decoder || !set.joint)) {
        return std::unexpected(failed("Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — "
                                      "K=4 needs both. Either add them or remove the smart-spec asset."));
    }
    if (!set.jointNoEncProjBatched && !set.decoder && !set.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    auto tokens = NemotronMultilingualTokenizer::load(folder / "tokenizer.json", set.config.langTagTokenIds);
    if (!tokens) return std::unexpected(tokens.error());
    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(std::move(*tokens));
    logger.info("Shared models preload complete — ready for N consumers");
    return set;
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared)
{
    const std::lock_guard guard(m_impl->lock);
    Impl& s = *m_impl;
    if (!shared.encoder || !shared.tokenizer) return std::unexpected(ASRError::notInitialized());
    s.mlConfiguration = shared.mlConfiguration;
    if (auto taken = s.takeConfig(shared.config); !taken) return taken;
    s.melExtractor = NemotronMelExtractor::make(s.config.melFeatures);
    s.prefetchMelExtractor = NemotronMelExtractor::make(s.config.melFeatures);
    s.encoder = shared.encoder;
    s.decoder = shared.decoder;
    s.joint = shared.joint;
    s.decoderJoint = shared.decoderJoint;
    s.decoderJointArgmax = shared.decoderJointArgmax;
    s.decoderJointNoEncProj = shared.decoderJointNoEncProj;
    s.jointNoEncProjBatched = shared.jointNoEncProjBatched;
    s.tokenizer = shared.tokenizer;
    s.readBatchedK(false);
    if (auto reset = s.resetStates(); !reset) return reset;
    s.makeAllPredictionOptions();
    s.makeStepBuffers();
    s.logger.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(s.config.chunkMs)
                  + "ms chunks).");
    return {};
}

// ---- variants ----

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode)
{
    const std::string code = lower(languageCode);
    for (const std::string_view prefix : {"en", "es", "fr", "it", "pt", "de"}) {
        if (code.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                            const fs::path& metadataPath)
{
    const auto config = NemotronMultilingualStreamingConfig::load(metadataPath);
    if (!config) return false;
    std::ifstream stream(tokenizerPath, std::ios::binary);
    if (!stream) return false;
    std::ostringstream text;
    text << stream.rdbuf();
    const nlohmann::json document = vocalbrook::parseJson(text.str());
    if (document.is_discarded() || !document.is_object()) return false;
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) return false;
    }
    for (const auto& [key, value] : document.items()) {
        if (value.get<std::string>() != "<blank>") continue;
        const auto id = Tokenizer::parseId(key);
        if (id && *id != config->blankIdx) return true;
    }
    return false;
}

std::expected<fs::path, DownloadError> StreamingNemotronMultilingualAsrManager::downloadVariant(
    std::string_view languageCode, std::int64_t chunkMs, std::optional<fs::path> to, ProgressHandler progressHandler)
{
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path base = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repository = base / "nemotron-multilingual";
    const fs::path variant = repository / subPath;
    const auto fetch = [&]() {
        SubdirectoryDownloadOptions options;
        options.config.timeout = 1800;
        options.config.minStallBytes = 1'048'576;
        options.config.stallWindow = 120;
        options.config.maxConcurrentFiles = 4;
        options.progressHandler = progressHandler;
        options.shouldSkip = [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; };
        return ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, subPath, repository, options);
    };
    if (present(variant / "metadata.json")) {
        const fs::path tokenizer = variant / "tokenizer.json";
        if (!tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json")) {
            logger.info("Using cached multilingual variant at " + variant.string());
            return variant;
        }
        logger.warning("Cached tokenizer.json at " + tokenizer.string()
                       + " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
        const fs::path damaged = variant / "tokenizer.json.corrupt";
        std::error_code failure;
        fs::remove(damaged, failure);
        failure.clear();
        fs::rename(tokenizer, damaged, failure);
        if (failure) return std::unexpected(DownloadError::fileSystemError("rename", tokenizer.string(), failure));
        if (auto fetched = fetch(); !fetched) {
            std::error_code ignored;
            fs::rename(damaged, tokenizer, ignored);
            logger.warning("Could not re-download tokenizer.json (" + fetched.error().userMessage()
                           + "); keeping the cached copy");
            return variant;
        }
        std::error_code ignored;
        fs::remove(damaged, ignored);
        logger.info("Repaired tokenizer.json for " + subPath);
        return variant;
    }
    logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
    if (auto fetched = fetch(); !fetched) return std::unexpected(fetched.error());
    return variant;
}

std::expected<SharedNemotronMultilingualModels, ASRError> StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, std::optional<fs::path> to,
    std::optional<MLModelConfiguration> configuration, ProgressHandler progressHandler)
{
    auto folder = downloadVariant(languageCode, chunkMs, std::move(to), std::move(progressHandler));
    if (!folder) return std::unexpected(ASRError::modelFailed(folder.error().userMessage()));
    return preloadShared(*folder, std::move(configuration));
}

}  // namespace vocalbrook
