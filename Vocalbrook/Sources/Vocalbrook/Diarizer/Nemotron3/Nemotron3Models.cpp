#include "Nemotron3Models.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/ANEMemoryUtils.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelCompilation.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::expected<MLMultiArray::Pointer, Nemotron3Error> aligned(const std::vector<std::int64_t>& shape,
                                                             MLMultiArrayDataType type)
{
    auto array = ANEMemoryUtils::createAlignedArray(shape, type, true);
    if (!array) return std::unexpected(Nemotron3Error::modelLoadFailed("Could not allocate model arrays"));
    return *array;
}

std::expected<MLMultiArray::Pointer, Nemotron3Error> plain(const std::vector<std::int64_t>& shape,
                                                           MLMultiArrayDataType type)
{
    auto array = MLMultiArray::make(shape, type);
    if (!array) return std::unexpected(Nemotron3Error::modelLoadFailed(array.error().userMessage()));
    return *array;
}

// Row-major copy of `values` into an array of any strides; the rest zero.
void fill(MLMultiArray& array, std::span<const float> values)
{
    const std::int64_t n = std::min<std::int64_t>(array.count(), static_cast<std::int64_t>(values.size()));
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        auto* data = static_cast<float*>(array.dataPointer());
        std::memcpy(data, values.data(), static_cast<std::size_t>(n) * sizeof(float));
        std::fill(data + n, data + array.count(), 0.0F);
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, i < n ? values[static_cast<std::size_t>(i)] : 0.0);
}

std::optional<std::string> readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<float> littleEndianFloats(const std::string& bytes)
{
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::expected<void, Nemotron3Error> checkedLength(std::int64_t value)
{
    if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(Nemotron3Error::invalidState("length " + std::to_string(value) + " out of range"));
    }
    return {};
}

// The marker, written whole or not at all.
void writeMarker(const fs::path& folder)
{
    const fs::path marker = folder / std::string(ModelNames::Nemotron3::weightsVersionFile);
    const fs::path temporary = marker.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << ModelNames::Nemotron3::weightsVersion << '\n';
        out.flush();
        if (!out) return;
    }
    std::error_code ignored;
    fs::rename(temporary, marker, ignored);
}

}  // namespace

std::vector<float> Nemotron3Models::floats(const MLMultiArray& array)
{
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t count = 1;
    for (const auto d : shape) count *= d;
    std::vector<float> out(static_cast<std::size_t>(count));
    const std::size_t n = shape.size();
    const bool lastUnit = n > 0 && strides.back() == 1;
    const bool leadingOnes = n >= 2 && std::all_of(shape.begin(), shape.end() - 2, [](std::int64_t d) { return d == 1; });
    const bool dense = strides == MLMultiArray::contiguousStrides(shape);
    const bool readable = array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16;
    if (lastUnit && (leadingOnes || dense) && readable) {
        const std::int64_t rows = dense ? 1 : shape[n - 2];
        const std::int64_t width = dense ? count : shape[n - 1];
        const std::int64_t rowStride = dense ? count : strides[n - 2];
        for (std::int64_t r = 0; r < rows; ++r) {
            if (array.dataType() == MLMultiArrayDataType::float32) {
                std::memcpy(out.data() + r * width, static_cast<const float*>(array.dataPointer()) + r * rowStride,
                            static_cast<std::size_t>(width) * sizeof(float));
            } else {
                const auto* half = static_cast<const std::uint16_t*>(array.dataPointer()) + r * rowStride;
                for (std::int64_t i = 0; i < width; ++i) out[static_cast<std::size_t>(r * width + i)] = halfToFloat(half[i]);
            }
        }
        return out;
    }
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
    return out;
}

std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
Nemotron3Models::make(const Nemotron3Config& config, std::shared_ptr<MLModel> model, std::vector<float> silenceEmbedding,
                      std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
{
    std::unique_ptr<Nemotron3Models> m(new Nemotron3Models());
    m->m_model = std::move(model);
    m->m_silenceEmbedding = std::move(silenceEmbedding);
    m->m_projection = std::move(preEncodeProjection);
    m->m_compilationDuration = compilationDuration;
    const std::int64_t D = config.preEncoderDims, S = config.numSpeakers, F = config.packedFrames();
    using T = MLMultiArrayDataType;
    const auto assign = [](MLMultiArray::Pointer& field, auto made) -> std::expected<void, Nemotron3Error> {
        if (!made) return std::unexpected(made.error());
        field = std::move(*made);
        return {};
    };
    for (auto result : {assign(m->m_chunk, aligned({1, config.chunkMelFrames(), config.melFeatures}, T::float32)),
                        assign(m->m_spkcache, aligned({1, config.spkcacheLen, D}, T::float32)),
                        assign(m->m_fifo, aligned({1, config.fifoLen, D}, T::float32)),
                        assign(m->m_chunkLength, aligned({1}, T::int32)),
                        assign(m->m_spkcacheLength, aligned({1}, T::int32)),
                        assign(m->m_fifoLength, aligned({1}, T::int32))}) {
        if (!result) return std::unexpected(result.error());
    }
    if (config.splitGraph) {
        for (auto result : {assign(m->m_packed, aligned({1, F, D}, T::float32)),
                            assign(m->m_attnBias, plain({1, 1, 1, F}, T::float32)),
                            assign(m->m_outputMask, plain({1, F, 1}, T::float32))}) {
            if (!result) return std::unexpected(result.error());
        }
    }
    const auto declared = [&](std::string_view name) {
        const MLFeatureDescription* output = m->m_model->modelDescription().output(name);
        return output ? output->dataType : T::float16;
    };
    if (auto r = assign(m->m_predsBacking, plain({1, F, S}, declared("speaker_preds"))); !r) return std::unexpected(r.error());
    if (auto r = assign(m->m_hiresBacking, plain({1, F * config.upsampleFactor, S}, declared("speaker_preds_10ms"))); !r)
        return std::unexpected(r.error());
    m->m_options.outputBackings.emplace("speaker_preds", m->m_predsBacking);
    m->m_options.outputBackings.emplace("speaker_preds_10ms", m->m_hiresBacking);
    if (!config.splitGraph) {
        if (auto r = assign(m->m_embsBacking, plain({1, config.chunkEncFrames(), D}, declared("chunk_pre_encode_embs"))); !r)
            return std::unexpected(r.error());
        m->m_options.outputBackings.emplace("chunk_pre_encode_embs", m->m_embsBacking);
    }
    return m;
}

std::expected<void, Nemotron3Error> Nemotron3Models::discardStaleCache(const fs::path& folder)
{
    std::error_code error;
    if (!fs::exists(folder, error)) return {};
    const std::string expected(ModelNames::Nemotron3::weightsVersion);
    std::string found;
    if (auto text = readFile(folder / std::string(ModelNames::Nemotron3::weightsVersionFile))) {
        const auto first = text->find_first_not_of(" \t\r\n");
        const auto last = text->find_last_not_of(" \t\r\n");
        found = first == std::string::npos ? std::string() : text->substr(first, last - first + 1);
        if (found == expected) return {};
    }
    logger().info("Cached Nemotron 3 models are from " + (found.empty() ? std::string("an earlier release") : found) +
                  "; replacing with " + expected + ".");
    fs::remove_all(folder, error);
    if (error) return std::unexpected(Nemotron3Error::modelLoadFailed("Could not remove " + folder.string() + ": " + error.message()));
    return {};
}

std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config, const std::optional<fs::path>& cacheDirectory,
                                     MLComputeUnits computeUnits, ProgressHandler progressHandler, std::stop_token stop)
{
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path repository = root / std::string(repo::folderName(Repo::nemotron3Diarization));
    const std::string modelPath = std::string(config.hubSubdirectory()) + "/" + config.modelFileName;
    const fs::path modelURL = repository / modelPath;
    if (auto discarded = discardStaleCache(repository); !discarded) return std::unexpected(discarded.error());
    const auto hubError = [](const DownloadError& e) {
        return e.kind == DownloadError::Kind::cancelled ? Nemotron3Error::cancelled() : Nemotron3Error::modelLoadFailed(e.userMessage());
    };
    std::error_code error;
    if (!fs::exists(modelURL / "coremldata.bin", error)) {
        logger().info("Downloading " + modelPath + " from BrookInference/nemotron-3-diarization-coreml...");
        auto downloaded = ModelHub::downloadSubdirectory(
            Repo::nemotron3Diarization, modelPath, repository,
            SubdirectoryDownloadOptions{.config = DownloadConfig::defaults(),
                                        .progressHandler = std::move(progressHandler),
                                        .shouldSkip = {},
                                        .configuration = std::nullopt,
                                        .stopToken = stop});
        if (!downloaded) return std::unexpected(hubError(downloaded.error()));
    }
    std::set<std::string> missing;
    std::vector<std::string> required{std::string(ModelNames::Nemotron3::silenceEmbeddingFile)};
    if (config.splitGraph) required.emplace_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto& name : required) {
        if (!fs::exists(repository / name, error)) missing.insert(name);
    }
    if (!missing.empty()) {
        auto downloaded = ModelHub::downloadSubdirectory(
            Repo::nemotron3Diarization, "", repository,
            SubdirectoryDownloadOptions{.config = DownloadConfig::defaults(),
                                        .progressHandler = {},
                                        .shouldSkip = [missing](const std::string& path) { return !missing.contains(path); },
                                        .configuration = std::nullopt,
                                        .stopToken = stop});
        if (!downloaded) return std::unexpected(hubError(downloaded.error()));
    }
    writeMarker(repository);
    return loadFrom(config, modelURL, repository, computeUnits);
}

std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory, MLComputeUnits computeUnits)
{
    return loadFrom(config, directory / config.modelFileName, directory, computeUnits);
}

std::expected<std::unique_ptr<Nemotron3Models>, Nemotron3Error>
Nemotron3Models::loadFrom(const Nemotron3Config& config, const fs::path& modelPath, const fs::path& weightsFolder,
                          MLComputeUnits computeUnits)
{
    const auto start = Clock::now();
    std::error_code error;
    const MLModelConfiguration configuration{.computeUnits = computeUnits};
    std::expected<std::shared_ptr<MLModel>, MLModelError> model;
    if (fs::exists(modelPath, error)) {
        model = MLModel::load(modelPath, configuration);
    } else {
        fs::path package = modelPath;
        package.replace_extension(".mlpackage");
        if (!fs::exists(package, error)) {
            return std::unexpected(Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName +
                                                                   " nor its .mlpackage found at " +
                                                                   modelPath.parent_path().string()));
        }
        model = compileAndLoadModel(package, configuration);
    }
    if (!model) return std::unexpected(Nemotron3Error::modelLoadFailed(model.error().userMessage()));

    const std::string silenceName(ModelNames::Nemotron3::silenceEmbeddingFile);
    const auto silenceBytes = readFile(weightsFolder / silenceName);
    if (!silenceBytes) {
        return std::unexpected(Nemotron3Error::modelLoadFailed("Missing " + silenceName + " in " + weightsFolder.string()));
    }
    std::vector<float> silence = littleEndianFloats(*silenceBytes);
    if (static_cast<std::int64_t>(silence.size()) != config.preEncoderDims) {
        return std::unexpected(Nemotron3Error::modelLoadFailed(silenceName + " has " + std::to_string(silence.size()) +
                                                               " floats, expected " +
                                                               std::to_string(config.preEncoderDims)));
    }
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const auto bytes = readFile(weightsFolder / std::string(ModelNames::Nemotron3::preEncodeProjectionFile));
        if (!bytes || bytes->size() != 2'097'152) {
            return std::unexpected(Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + weightsFolder.string()));
        }
        projection = littleEndianFloats(*bytes);
    }
    const double duration = secondsSince(start);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", duration);
    logger().info(std::string("Loaded Nemotron 3 diarization model in ") + text + "s");
    return make(config, std::move(*model), std::move(silence), std::move(projection), duration);
}

std::expected<std::shared_ptr<MLFeatureProvider>, Nemotron3Error> Nemotron3Models::predict(const MLFeatureProvider& inputs)
{
    auto result = m_model->prediction(inputs, m_options);
    if (!result && !m_options.outputBackings.empty()) {
        logger().warning("Output backings rejected (" + result.error().userMessage() + "); retrying without them");
        m_options.outputBackings.clear();
        result = m_model->prediction(inputs, m_options);
    }
    if (!result) return std::unexpected(Nemotron3Error::inferenceFailed(result.error().userMessage()));
    return *result;
}

std::expected<Nemotron3Models::Output, Nemotron3Error> Nemotron3Models::readOutputs(const MLFeatureProvider& outputs,
                                                                                    bool needEmbeddings)
{
    const auto take = [&](std::string_view name, const MLMultiArray::Pointer& backing) -> MLMultiArray::Pointer {
        if (auto value = outputs.featureValue(name)) {
            if (auto array = value->multiArrayValue()) return array;
        }
        return usesOutputBackings() ? backing : nullptr;
    };
    Output out;
    const auto preds = take("speaker_preds", m_predsBacking);
    const auto hires = take("speaker_preds_10ms", m_hiresBacking);
    if (!preds || !hires) return std::unexpected(Nemotron3Error::inferenceFailed("Missing speaker_preds output"));
    out.predictions = floats(*preds);
    out.highResPredictions = floats(*hires);
    if (needEmbeddings) {
        const auto embs = take("chunk_pre_encode_embs", m_embsBacking);
        if (!embs) return std::unexpected(Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output"));
        out.chunkEmbeddings = floats(*embs);
    }
    return out;
}

std::expected<Nemotron3Models::Output, Nemotron3Error>
Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                     const Nemotron3Config& config)
{
    for (const auto length : {chunkLength, state.spkcacheLength, state.fifoLength}) {
        if (auto checked = checkedLength(length); !checked) return std::unexpected(checked.error());
    }
    const auto start = Clock::now();
    fill(*m_chunk, chunk);
    fill(*m_spkcache, state.spkcache);
    fill(*m_fifo, state.fifo);
    m_chunkLength->setValue(0, static_cast<double>(chunkLength));
    m_spkcacheLength->setValue(0, static_cast<double>(state.spkcacheLength));
    m_fifoLength->setValue(0, static_cast<double>(state.fifoLength));
    const MLDictionaryFeatureProvider inputs({{"chunk", MLFeatureValue::fromMultiArray(m_chunk)},
                                              {"chunk_lengths", MLFeatureValue::fromMultiArray(m_chunkLength)},
                                              {"spkcache", MLFeatureValue::fromMultiArray(m_spkcache)},
                                              {"spkcache_lengths", MLFeatureValue::fromMultiArray(m_spkcacheLength)},
                                              {"fifo", MLFeatureValue::fromMultiArray(m_fifo)},
                                              {"fifo_lengths", MLFeatureValue::fromMultiArray(m_fifoLength)}});
    const double prep = secondsSince(start);
    const auto predictStart = Clock::now();
    auto result = predict(inputs);
    if (!result) return std::unexpected(result.error());
    const double predicted = secondsSince(predictStart);
    const auto readStart = Clock::now();
    auto out = readOutputs(**result, true);
    if (!out) return std::unexpected(out.error());
    out->chunkLength = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
    out->inputPrepSeconds = prep;
    out->predictSeconds = predicted;
    out->readbackSeconds = secondsSince(readStart);
    return out;
}

std::expected<Nemotron3Models::Output, Nemotron3Error>
Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                          const Nemotron3Config& config)
{
    if (!m_packed || !m_attnBias || !m_outputMask || !m_projection) {
        return std::unexpected(Nemotron3Error::invalidState("runSplit called on a non-split configuration"));
    }
    const std::int64_t C = config.chunkEncFrames(), D = config.preEncoderDims, F = config.packedFrames();
    constexpr std::int64_t inner = 1024;
    if (static_cast<std::int64_t>(chunk.size()) < C * inner || D != 512) {
        return std::unexpected(Nemotron3Error::invalidState("chunk of " + std::to_string(chunk.size()) +
                                                            " values is shorter than " + std::to_string(C * inner)));
    }
    if (auto checked = checkedLength(chunkLength); !checked) return std::unexpected(checked.error());
    const auto start = Clock::now();
    std::vector<float> embeddings(static_cast<std::size_t>(C * D));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(C), static_cast<int>(D), static_cast<int>(inner),
                1.0F, chunk.data(), static_cast<int>(inner), m_projection->data(), static_cast<int>(D), 0.0F,
                embeddings.data(), static_cast<int>(D));
    const std::int64_t E = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
    std::vector<float> packed(static_cast<std::size_t>(F * D), 0.0F);
    auto at = packed.begin();
    at = std::copy_n(state.spkcache.begin(), state.spkcacheLength * D, at);
    at = std::copy_n(state.fifo.begin(), state.fifoLength * D, at);
    std::copy_n(embeddings.begin(), std::min(E, C) * D, at);
    const std::int64_t n = std::min(F, state.spkcacheLength + state.fifoLength + std::min(E, C));
    fill(*m_packed, packed);
    for (std::int64_t i = 0; i < F; ++i) {
        m_attnBias->setValue(i, i < n ? 0.0 : -30000.0);
        m_outputMask->setValue(i, i < n ? 1.0 : 0.0);
    }
    const MLDictionaryFeatureProvider inputs({{"packed", MLFeatureValue::fromMultiArray(m_packed)},
                                              {"attn_bias", MLFeatureValue::fromMultiArray(m_attnBias)},
                                              {"output_mask", MLFeatureValue::fromMultiArray(m_outputMask)}});
    const double prep = secondsSince(start);
    const auto predictStart = Clock::now();
    auto result = predict(inputs);
    if (!result) return std::unexpected(result.error());
    const double predicted = secondsSince(predictStart);
    const auto readStart = Clock::now();
    auto out = readOutputs(**result, false);
    if (!out) return std::unexpected(out.error());
    out->chunkEmbeddings = std::move(embeddings);
    out->chunkLength = E;
    out->inputPrepSeconds = prep;
    out->predictSeconds = predicted;
    out->readbackSeconds = secondsSince(readStart);
    return out;
}

}  // namespace vocalbrook
