#include "SortformerModels.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModelCompilation.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"
#include "Vocalbrook/Shared/NumberText.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vocalbrook {

namespace {

const AppLogger& modelsLogger()
{
    static const AppLogger logger("SortformerModels");
    return logger;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

double elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string_view variantCaseName(ModelNames::Sortformer::Variant variant)
{
    using V = ModelNames::Sortformer::Variant;
    switch (variant) {
    case V::fastV2: return "fastV2";
    case V::fastV2_1: return "fastV2_1";
    case V::balancedV2: return "balancedV2";
    case V::balancedV2_1: return "balancedV2_1";
    case V::highContextV2: return "highContextV2";
    case V::highContextV2_1: return "highContextV2_1";
    case V::efficientV2_1: return "efficientV2_1";
    }
    return "fastV2_1";
}

// Copies `values` to the front of a dense array and zeroes the rest.
template <class T>
void fill(MLMultiArray& array, std::span<const float> values)
{
    auto* data = static_cast<T*>(array.dataPointer());
    const auto count = static_cast<std::size_t>(array.count());
    if constexpr (std::is_same_v<T, float>) {
        // An empty cache or FIFO has no data pointer to copy from.
        if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) data[i] = static_cast<T>(values[i]);
    }
    std::memset(data + values.size(), 0, (count - values.size()) * sizeof(T));
}

MLMultiArray::Pointer outputArray(const MLFeatureProvider& outputs, std::string_view name, MLMultiArrayDataType type)
{
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    auto array = value->multiArrayValue();
    if (!array || array->dataType() != type) return nullptr;
    return array;
}

std::vector<float> floatsOf(const MLMultiArray& array)
{
    std::vector<float> out(static_cast<std::size_t>(array.count()));
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
    } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
        const auto* bits = static_cast<const std::uint16_t*>(array.dataPointer());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = halfToFloat(bits[i]);
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
    }
    return out;
}

}  // namespace

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) noexcept
{
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    if (text[0] == '+' || text[0] == '-') at = 1;
    if (at == text.size()) return std::nullopt;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    // from_chars refuses a leading '+'.
    const std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::expected<SortformerModels, SortformerError> SortformerModels::make(const SortformerConfig& config,
                                                                        std::shared_ptr<MLModel> main,
                                                                        double compilationDuration)
{
    SortformerModels models;
    models.m_mainModel = std::move(main);
    models.m_compilationDuration = compilationDuration;
    models.m_memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    const auto make = [&](std::vector<std::int64_t> shape,
                          MLMultiArrayDataType type) -> std::expected<MLMultiArray::Pointer, SortformerError> {
        auto array = models.m_memoryOptimizer->createAlignedArray(shape, type);
        if (!array) return std::unexpected(SortformerError::of(SortformerError::Kind::modelLoadFailed, array.error().userMessage()));
        return *array;
    };
    const std::int64_t chunkFrames = config.chunkMelFrames();
    const struct {
        MLMultiArray::Pointer* target;
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
    } arrays[] = {
        {&models.m_chunkArray, {1, chunkFrames, config.melFeatures}, MLMultiArrayDataType::float32},
        {&models.m_fifoArray, {1, config.fifoLen, config.preEncoderDims}, MLMultiArrayDataType::float32},
        {&models.m_spkcacheArray, {1, config.spkcacheLen, config.preEncoderDims}, MLMultiArrayDataType::float32},
        {&models.m_chunkLengthArray, {1}, MLMultiArrayDataType::int32},
        {&models.m_fifoLengthArray, {1}, MLMultiArrayDataType::int32},
        {&models.m_spkcacheLengthArray, {1}, MLMultiArrayDataType::int32},
    };
    for (const auto& a : arrays) {
        auto array = make(a.shape, a.type);
        if (!array) return std::unexpected(array.error());
        *a.target = std::move(*array);
    }
    return models;
}

std::expected<SortformerModels, SortformerError>
SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                       std::optional<MLComputeUnits> computeUnits)
{
    const AppLogger& logger = modelsLogger();
    logger.info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    const bool compile = mainModelPath.extension() != ".mlmodelc";
    if (compile) logger.info("Compiling main model...");
    auto model = compile ? compileAndLoadModel(mainModelPath, configuration) : MLModel::load(mainModelPath, configuration);
    if (!model) return std::unexpected(SortformerError::of(SortformerError::Kind::modelLoadFailed, model.error().userMessage()));
    logger.info("Loaded main Sortformer model (computeUnits=" +
                std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double elapsed = elapsedSince(start);
    logger.info("Models loaded in " + seconds(elapsed) + "s");
    return make(config, std::move(*model), elapsed);
}

std::expected<SortformerModels, SortformerError>
SortformerModels::loadFromHuggingFace(const SortformerConfig& config, std::optional<std::filesystem::path> cacheDirectory,
                                      std::optional<MLComputeUnits> computeUnits, ProgressHandler progressHandler,
                                      std::stop_token stopToken)
{
    const AppLogger& logger = modelsLogger();
    logger.info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path parent = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    if (!config.modelVariant) {
        return std::unexpected(
            SortformerError::of(SortformerError::Kind::modelLoadFailed, "Unsupported Sortformer configuration"));
    }
    const std::string bundle = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger.info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    ModelLoadOptions options;
    options.variant = bundle;
    options.progressHandler = std::move(progressHandler);
    options.stopToken = stopToken;
    auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, parent, units, options);
    if (!loaded) {
        if (loaded.error().kind == DownloadError::Kind::cancelled) {
            return std::unexpected(SortformerError::of(SortformerError::Kind::cancelled));
        }
        return std::unexpected(SortformerError::of(SortformerError::Kind::modelLoadFailed, loaded.error().userMessage()));
    }
    const auto found = loaded->find(bundle);
    if (found == loaded->end() || !found->second) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::modelLoadFailed,
                                                   "Failed to load Sortformer models from HuggingFace"));
    }
    const double elapsed = elapsedSince(start);
    logger.info("Sortformer models loaded from HuggingFace in " + seconds(elapsed) + "s");
    return make(config, found->second, elapsed);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         std::optional<std::uint64_t> physicalMemoryBytes)
{
    using V = ModelNames::Sortformer::Variant;
    if (!config.modelVariant || config.precision != ModelNames::Sortformer::ModelPrecision::fp16 ||
        (*config.modelVariant != V::highContextV2 && *config.modelVariant != V::highContextV2_1)) {
        return MLComputeUnits::all;
    }
    std::uint64_t bytes = 0;
    if (physicalMemoryBytes) {
        bytes = *physicalMemoryBytes;
    } else {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && pageSize > 0) bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib >= 8.0) return MLComputeUnits::all;
    char memory[32];
    std::snprintf(memory, sizeof memory, "%.1f", gib);
    modelsLogger().warning("Loading large fp16 " + std::string(variantCaseName(*config.modelVariant)) + " head on a " +
                           memory +
                           "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use "
                           "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                           "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

MLModelConfiguration SortformerModels::defaultConfiguration()
{
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

MLComputeUnits SortformerModels::computeUnits() const noexcept
{
    return m_mainModel ? m_mainModel->configuration().computeUnits : MLComputeUnits::all;
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const
{
    if (!m_mainModel) return std::nullopt;
    const auto& metadata = m_mainModel->modelDescription().metadata;
    const auto read = [&](const char* key) -> std::optional<std::int64_t> {
        const auto found = metadata.find(key);
        if (found == metadata.end()) return std::nullopt;
        return parseDecimalInteger(found->second);
    };
    const auto chunkLen = read("chunk_len");
    const auto left = read("chunk_left_context");
    const auto right = read("chunk_right_context");
    const auto fifo = read("fifo_len");
    const auto cache = read("spkcache_len");
    if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
    return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

std::expected<SortformerModels::MainModelOutput, SortformerError>
SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
                               std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength,
                               const SortformerConfig&) const
{
    // A longer input would be cut silently and the model would see other audio than the
    // diarizer thinks: refuse it.
    const struct {
        const char* name;
        std::span<const float> values;
        const MLMultiArray::Pointer& array;
    } inputs[] = {{"chunk", chunk, m_chunkArray}, {"fifo", fifo, m_fifoArray}, {"spkcache", spkcache, m_spkcacheArray}};
    for (const auto& input : inputs) {
        if (static_cast<std::int64_t>(input.values.size()) > input.array->count()) {
            return std::unexpected(SortformerError::of(
                SortformerError::Kind::invalidState, std::string(input.name) + " holds " +
                                                         std::to_string(input.values.size()) + " values, its array " +
                                                         std::to_string(input.array->count())));
        }
    }
    for (const auto& input : inputs) fill<float>(*input.array, input.values);
    static_cast<std::int32_t*>(m_chunkLengthArray->dataPointer())[0] = static_cast<std::int32_t>(chunkLength);
    static_cast<std::int32_t*>(m_fifoLengthArray->dataPointer())[0] = static_cast<std::int32_t>(fifoLength);
    static_cast<std::int32_t*>(m_spkcacheLengthArray->dataPointer())[0] = static_cast<std::int32_t>(spkcacheLength);

    const MLDictionaryFeatureProvider provider({
        {"chunk", MLFeatureValue::fromMultiArray(m_chunkArray)},
        {"chunk_lengths", MLFeatureValue::fromMultiArray(m_chunkLengthArray)},
        {"spkcache", MLFeatureValue::fromMultiArray(m_spkcacheArray)},
        {"spkcache_lengths", MLFeatureValue::fromMultiArray(m_spkcacheLengthArray)},
        {"fifo", MLFeatureValue::fromMultiArray(m_fifoArray)},
        {"fifo_lengths", MLFeatureValue::fromMultiArray(m_fifoLengthArray)},
    });
    auto outputs = m_mainModel->prediction(provider);
    if (!outputs) return std::unexpected(SortformerError::of(SortformerError::Kind::inferenceFailed, outputs.error().userMessage()));
    const MLFeatureProvider& out = **outputs;

    MainModelOutput result;
    auto preds = outputArray(out, "speaker_preds_out", MLMultiArrayDataType::float32);
    if (!preds) preds = outputArray(out, "speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) {
        return std::unexpected(
            SortformerError::of(SortformerError::Kind::inferenceFailed, "Missing speaker_preds or speaker_preds_out"));
    }
    result.predictions = floatsOf(*preds);

    auto lengths = outputArray(out, "chunk_pre_encoder_lengths_out", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0) lengths = outputArray(out, "chunk_pre_encoder_lengths", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::inferenceFailed,
                                                   "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"));
    }
    result.chunkLength = static_cast<std::int64_t>((*lengths)[0]);

    auto embeddings = outputArray(out, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
    if (!embeddings) embeddings = outputArray(out, "chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
    if (!embeddings) embeddings = outputArray(out, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embeddings) {
        return std::unexpected(
            SortformerError::of(SortformerError::Kind::inferenceFailed, "Missing chunk_pre_encoder_embs_out"));
    }
    result.chunkEmbeddings = floatsOf(*embeddings);
    return result;
}

}  // namespace vocalbrook
