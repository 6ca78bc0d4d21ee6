#include "LSEENDModel.h"

#include "Vocalbrook/Shared/ANEMemoryUtils.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <cstring>

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

std::expected<MLMultiArray::Pointer, LSEENDError> makeArray(const std::vector<std::int64_t>& shape, bool aligned)
{
    if (aligned) {
        auto array = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, false);
        if (!array) return std::unexpected(LSEENDError::modelFailed("Could not allocate an array: " + std::string(toString(array.error()))));
        return *array;
    }
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(LSEENDError::modelFailed(array.error().userMessage()));
    return *array;
}

std::expected<void, LSEENDError> load(MLMultiArray& array, std::span<const float> values)
{
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        return std::unexpected(LSEENDError::sizeMismatch(static_cast<std::int64_t>(values.size()), array.count()));
    }
    std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return {};
}

std::string stridesText(const std::vector<std::int64_t>& strides)
{
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

constexpr std::array<std::pair<std::string_view, MLMultiArray::Pointer LSEENDState::*>, 6> kCacheNames{{
    {"enc_kv", &LSEENDState::encRetKv},
    {"enc_scale", &LSEENDState::encRetScale},
    {"enc_conv_cache", &LSEENDState::encConvCache},
    {"cnn_window", &LSEENDState::cnnWindow},
    {"dec_kv", &LSEENDState::decRetKv},
    {"dec_scale", &LSEENDState::decRetScale},
}};

}  // namespace

std::expected<std::unique_ptr<LSEENDInput>, LSEENDError> LSEENDInput::make(const LSEENDMetadata& metadata,
                                                                           std::optional<LSEENDState> state)
{
    std::unique_ptr<LSEENDInput> input(new LSEENDInput());
    if (state) {
        input->m_state = std::move(*state);
    } else {
        auto fresh = LSEENDState::make(metadata);
        if (!fresh) return std::unexpected(fresh.error());
        input->m_state = std::move(*fresh);
    }
    auto mel = makeArray({1, metadata.melFrames(), metadata.nMels}, false);
    if (!mel) return std::unexpected(mel.error());
    auto mask = makeArray({metadata.chunkSize}, false);
    if (!mask) return std::unexpected(mask.error());
    auto probs = makeArray({1, metadata.chunkSize, metadata.maxSpeakers}, true);
    if (!probs) return std::unexpected(probs.error());
    input->m_melFeatures = std::move(*mel);
    input->m_decoderMask = std::move(*mask);
    input->m_outputProbs = std::move(*probs);
    input->refreshOutputBackings();
    return input;
}

std::set<std::string> LSEENDInput::featureNames() const
{
    std::set<std::string> names{"features", "valid_mask"};
    for (const auto& [name, field] : kCacheNames) names.emplace(name);
    return names;
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(std::string_view name) const
{
    if (name == "features") return MLFeatureValue::fromMultiArray(m_melFeatures);
    if (name == "valid_mask") return MLFeatureValue::fromMultiArray(m_decoderMask);
    for (const auto& [cacheName, field] : kCacheNames) {
        if (name == cacheName) return MLFeatureValue::fromMultiArray(m_state.*field);
    }
    return std::nullopt;
}

void LSEENDInput::setState(LSEENDState state)
{
    m_state = std::move(state);
    refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings()
{
    m_options.outputBackings.clear();
    m_options.outputBackings.emplace("probs", m_outputProbs);
    for (const auto& [name, field] : kCacheNames) m_options.outputBackings.emplace(std::string(name) + "_new", m_state.*field);
}

std::expected<void, LSEENDError> LSEENDInput::loadInputs(std::span<const float> melFeatures,
                                                         std::span<const float> decoderMask,
                                                         std::optional<std::int64_t> warmupFrames)
{
    if (auto loaded = load(*m_decoderMask, decoderMask); !loaded) return loaded;
    if (auto loaded = load(*m_melFeatures, melFeatures); !loaded) return loaded;
    m_warmupFrames = warmupFrames.value_or(std::count(decoderMask.begin(), decoderMask.end(), 0.0F));
    return {};
}

std::expected<std::shared_ptr<LSEENDModel>, LSEENDError> LSEENDModel::open(const fs::path& modelFolder,
                                                                           MLComputeUnits computeUnits)
{
    auto model = MLModel::load(modelFolder, MLModelConfiguration{.computeUnits = computeUnits});
    if (!model) return std::unexpected(LSEENDError::modelFailed(model.error().userMessage()));
    const auto& metadata = (*model)->modelDescription().metadata;
    const auto config = metadata.find("config");
    if (config == metadata.end()) {
        return std::unexpected(LSEENDError::initializationFailed("No `config` found in model metadata"));
    }
    auto decoded = LSEENDMetadata::decode(config->second);
    if (!decoded) return std::unexpected(decoded.error());
    return std::shared_ptr<LSEENDModel>(new LSEENDModel(std::move(*model), *decoded));
}

std::expected<std::shared_ptr<LSEENDModel>, LSEENDError>
LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                 const std::optional<fs::path>& cacheDirectory, MLComputeUnits computeUnits,
                                 ProgressHandler progressHandler, std::stop_token stopToken)
{
    const fs::path base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    std::error_code error;
    fs::create_directories(base, error);
    if (error) return std::unexpected(LSEENDError::modelFailed("Could not create " + base.string() + ": " + error.message()));
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path local = base / std::string(repo::folderName(repo));
    const std::string fileName = ModelNames::LSEEND::fileName(variant, step);
    const auto subPath = repo::subPath(repo);
    const std::string relative = subPath ? std::string(*subPath) + "/" + fileName : fileName;
    const fs::path modelPath = local / relative;
    // Present means complete as the hub judges it: a folder cut off mid-download is fetched again;
    // files already there are kept, so a single missing file is all that travels.
    const bool complete = ModelCache::incompleteFiles(local, {relative}).empty() &&
                          ModelCache::validateCompiledModelLayout(modelPath, fileName).has_value() &&
                          fs::exists(modelPath / MLModel::programFileName, error);
    if (!complete) {
        logger().info("Models not found in cache at " + modelPath.string() + "; downloading " + relative + "\u2026");
        auto downloaded = ModelHub::downloadSubdirectory(
            repo, relative, local,
            SubdirectoryDownloadOptions{.config = DownloadConfig::defaults(),
                                        .progressHandler = std::move(progressHandler),
                                        .shouldSkip = {},
                                        .configuration = std::nullopt,
                                        .stopToken = stopToken});
        if (!downloaded) {
            if (downloaded.error().kind == DownloadError::Kind::cancelled) return std::unexpected(LSEENDError::cancelled());
            return std::unexpected(LSEENDError::modelFailed(downloaded.error().userMessage()));
        }
    }
    if (!fs::exists(modelPath, error)) {
        return std::unexpected(LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                                 modelPath.string() + ". " + "Expected HF path: " +
                                                                 fileName));
    }
    return open(modelPath, computeUnits);
}

std::expected<std::vector<float>, LSEENDError> LSEENDModel::predict(LSEENDInput& input) const
{
    std::scoped_lock lock(m_mutex);
    auto result = m_model->prediction(input, input.predictionOptions());
    if (!result) return std::unexpected(LSEENDError::modelFailed(result.error().userMessage()));
    const std::int64_t kept = m_metadata.chunkSize - input.warmupFrames();
    const std::int64_t speakers = m_metadata.maxSpeakers;
    if (kept < 1 || speakers < 1) return std::vector<float>{};
    const MLMultiArray& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    if (strides.empty() || strides.back() != 1) {
        return std::unexpected(LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                                            stridesText(strides) + "."));
    }
    const std::int64_t rowStride = strides.size() > 1 ? strides[1] : speakers;
    std::vector<float> out(static_cast<std::size_t>(kept * speakers));
    const auto* data = static_cast<const float*>(probs.dataPointer());
    for (std::int64_t row = 0; row < kept; ++row) {
        std::memcpy(out.data() + row * speakers, data + (input.warmupFrames() + row) * rowStride,
                    static_cast<std::size_t>(speakers) * sizeof(float));
    }
    return out;
}

}  // namespace vocalbrook
