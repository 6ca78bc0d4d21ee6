#include "Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"

#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;

std::string twoDecimals(double value)
{
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("0.00");
}

// cpuOnly stays cpuOnly; anything else becomes `otherwise`.
MLComputeUnits unlessCpuOnly(MLComputeUnits requested, MLComputeUnits otherwise)
{
    return requested == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : otherwise;
}

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : m_directory(std::move(directory)), m_computeUnits(computeUnits), m_veOption(vectorEstimator)
{
}

std::expected<std::shared_ptr<MLModel>, Supertonic3Error>
Supertonic3ModelStore::loadModel(const fs::path& folder, const std::string& fileName, const MLModelConfiguration& configuration) const
{
    const fs::path url = folder / fileName;
    std::error_code error;
    if (!fs::exists(url, error)) return std::unexpected(Supertonic3Error::modelFileNotFound(fileName));
    auto model = MLModel::load(url, configuration);
    if (!model) return std::unexpected(Supertonic3Error::corruptedModel(fileName, model.error().userMessage()));
    m_logger.info("Loaded " + fileName);
    return std::move(*model);
}

std::expected<void, Supertonic3Error> Supertonic3ModelStore::loadIfNeeded()
{
    const std::lock_guard guard(m_lock);
    if (m_textEncoderModel) return {};
    auto folder = Supertonic3ResourceDownloader::ensureModels(m_directory, m_veOption.downloadVariant());
    if (!folder) return std::unexpected(folder.error());
    m_repoDirectory = *folder;

    const fs::path configFile = *folder / Names::configFile;
    std::error_code error;
    if (fs::exists(configFile, error)) {
        std::ifstream in(configFile, std::ios::binary);
        std::ostringstream bytes;
        if (in) bytes << in.rdbuf();
        if (!in) {
            m_logger.warning("Failed to decode tts.json (the file could not be read); using compile-time defaults");
        } else if (auto decoded = Supertonic3Config::decode(bytes.str()); decoded) {
            m_config = *decoded;
        } else {
            m_logger.warning("Failed to decode tts.json (" + decoded.error() + "); using compile-time defaults");
        }
    }

    m_logger.info("Loading Supertonic-3 CoreML models from " + folder->string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    const MLModelConfiguration shared{.computeUnits = m_computeUnits};
    const struct {
        std::string_view file;
        std::shared_ptr<MLModel>* field;
    } fixed[] = {{Names::textEncoderFile, &m_textEncoderModel},
                 {Names::durationPredictorFile, &m_durationPredictorModel},
                 {Names::vocoderFile, &m_vocoderModel}};
    for (const auto& entry : fixed) {
        auto model = loadModel(*folder, std::string(entry.file), shared);
        if (!model) return std::unexpected(model.error());
        *entry.field = std::move(*model);
    }

    switch (m_veOption.kind()) {
    case Supertonic3VectorEstimator::Kind::dynamic: {
        const MLModelConfiguration own{.computeUnits = unlessCpuOnly(m_computeUnits, MLComputeUnits::cpuAndGPU)};
        auto model = loadModel(*folder, Names::vectorEstimatorFile(rawValue(*m_veOption.quantization()), std::nullopt), own);
        if (!model) return std::unexpected(model.error());
        m_vectorEstimatorModel = std::move(*model);
        break;
    }
    case Supertonic3VectorEstimator::Kind::fp16Dynamic: {
        auto model = loadModel(*folder, Names::vectorEstimatorFile(), shared);
        if (!model) return std::unexpected(model.error());
        m_vectorEstimatorModel = std::move(*model);
        break;
    }
    case Supertonic3VectorEstimator::Kind::aneBucketed: break;  // each bucket on first use
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    m_logger.info("Supertonic-3 models loaded in " + twoDecimals(elapsed.count()) + "s");
    return {};
}

std::expected<std::shared_ptr<MLModel>, Supertonic3Error> Supertonic3ModelStore::textEncoder() const
{
    const std::lock_guard guard(m_lock);
    if (!m_textEncoderModel) return std::unexpected(Supertonic3Error::notInitialized());
    return m_textEncoderModel;
}

std::expected<std::shared_ptr<MLModel>, Supertonic3Error> Supertonic3ModelStore::durationPredictor() const
{
    const std::lock_guard guard(m_lock);
    if (!m_durationPredictorModel) return std::unexpected(Supertonic3Error::notInitialized());
    return m_durationPredictorModel;
}

std::expected<std::shared_ptr<MLModel>, Supertonic3Error> Supertonic3ModelStore::vocoder() const
{
    const std::lock_guard guard(m_lock);
    if (!m_vocoderModel) return std::unexpected(Supertonic3Error::notInitialized());
    return m_vocoderModel;
}

std::expected<Supertonic3ModelStore::VectorEstimatorChoice, Supertonic3Error>
Supertonic3ModelStore::vectorEstimator(std::int64_t forLatentLength)
{
    const std::lock_guard guard(m_lock);
    if (m_veOption.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!m_vectorEstimatorModel) return std::unexpected(Supertonic3Error::notInitialized());
        return VectorEstimatorChoice{m_vectorEstimatorModel, forLatentLength};
    }
    const auto* bucket = std::find_if(std::begin(Names::aneBuckets), std::end(Names::aneBuckets),
                                      [&](int size) { return size >= forLatentLength; });
    if (bucket == std::end(Names::aneBuckets)) {
        const int largest = Names::aneBuckets[std::size(Names::aneBuckets) - 1];
        return std::unexpected(Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(forLatentLength) + " exceeds largest ANE bucket "
                                    + std::to_string(largest) + "; use a dynamic VectorEstimator"));
    }
    if (const auto found = m_bucketModels.find(*bucket); found != m_bucketModels.end()) {
        return VectorEstimatorChoice{found->second, *bucket};
    }
    if (!m_repoDirectory) return std::unexpected(Supertonic3Error::notInitialized());
    const MLModelConfiguration own{.computeUnits = unlessCpuOnly(m_computeUnits, MLComputeUnits::cpuAndNeuralEngine)};
    auto model = loadModel(*m_repoDirectory, Names::vectorEstimatorFile(rawValue(*m_veOption.quantization()), *bucket), own);
    if (!model) return std::unexpected(model.error());
    m_bucketModels[*bucket] = *model;
    return VectorEstimatorChoice{std::move(*model), *bucket};
}

Supertonic3Config Supertonic3ModelStore::config() const
{
    const std::lock_guard guard(m_lock);
    return m_config;
}

std::expected<fs::path, Supertonic3Error> Supertonic3ModelStore::repoDir() const
{
    const std::lock_guard guard(m_lock);
    if (!m_repoDirectory) return std::unexpected(Supertonic3Error::notInitialized());
    return *m_repoDirectory;
}

std::expected<fs::path, Supertonic3Error> Supertonic3ModelStore::unicodeIndexerURL() const
{
    auto folder = repoDir();
    if (!folder) return std::unexpected(folder.error());
    return *folder / Names::unicodeIndexerFile;
}

void Supertonic3ModelStore::unload()
{
    const std::lock_guard guard(m_lock);
    m_textEncoderModel.reset();
    m_durationPredictorModel.reset();
    m_vectorEstimatorModel.reset();
    m_bucketModels.clear();
    m_vocoderModel.reset();
}

std::size_t Supertonic3ModelStore::loadedBucketCount() const
{
    const std::lock_guard guard(m_lock);
    return m_bucketModels.size();
}

}  // namespace vocalbrook
