#include "Vocalbrook/TTS/LuxTts/Assets/LuxTtsModelStore.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace vocalbrook {

namespace fs = std::filesystem;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : m_directory(std::move(directory)), m_computeUnitsOverride(computeUnitsOverride), m_variant(std::move(variant))
{
}

std::expected<void, LuxTtsFailure> LuxTtsModelStore::loadIfNeeded(ProgressHandler progressHandler)
{
    const std::lock_guard guard(m_lock);
    if (m_textEncoderModel) return {};
    auto repoDirectory = LuxTtsResourceDownloader::ensureModels(m_directory, m_variant, std::move(progressHandler));
    if (!repoDirectory) return std::unexpected(repoDirectory.error());
    m_repoDirectory = *repoDirectory;

    m_logger.info("Loading LuxTTS CoreML models (" + m_variant + "/) from " + repoDirectory->string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    MLModelConfiguration config;
    config.computeUnits = m_computeUnitsOverride.value_or(
        m_variant == ModelNames::LuxTts::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU);

    auto encoder = loadModel(*repoDirectory, ModelNames::LuxTts::textEncoderFile(m_variant), config);
    if (!encoder) return std::unexpected(encoder.error());
    m_textEncoderModel = std::move(*encoder);
    auto decoder = loadModel(*repoDirectory, ModelNames::LuxTts::fmDecoderFile(m_variant), config);
    if (!decoder) return std::unexpected(decoder.error());
    m_fmDecoderModel = std::move(*decoder);
    auto tokenizer = LuxTtsTokenizer::load(*repoDirectory / ModelNames::LuxTts::tokensFile);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    m_loadedTokenizer = std::make_shared<const LuxTtsTokenizer>(std::move(*tokenizer));

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%.2f", elapsed.count());
    m_logger.info(std::string("LuxTTS models loaded in ") + seconds.data() + "s");
    return {};
}

std::expected<std::shared_ptr<MLModel>, LuxTtsError> LuxTtsModelStore::loadModel(const fs::path& repoDir,
                                                                                const std::string& fileName,
                                                                                const MLModelConfiguration& config) const
{
    const fs::path url = repoDir / fileName;
    std::error_code failure;
    if (!fs::exists(url, failure)) return std::unexpected(LuxTtsError::modelFileNotFound(fileName));
    auto model = MLModel::load(url, config);
    if (!model) return std::unexpected(LuxTtsError::corruptedModel(fileName, model.error().userMessage()));
    m_logger.info("Loaded " + fileName);
    return std::move(*model);
}

std::expected<std::shared_ptr<MLModel>, LuxTtsError> LuxTtsModelStore::textEncoder() const
{
    const std::lock_guard guard(m_lock);
    if (!m_textEncoderModel) return std::unexpected(LuxTtsError::notInitialized());
    return m_textEncoderModel;
}

std::expected<std::shared_ptr<MLModel>, LuxTtsError> LuxTtsModelStore::fmDecoder() const
{
    const std::lock_guard guard(m_lock);
    if (!m_fmDecoderModel) return std::unexpected(LuxTtsError::notInitialized());
    return m_fmDecoderModel;
}

std::expected<std::shared_ptr<const LuxTtsTokenizer>, LuxTtsError> LuxTtsModelStore::tokenizer() const
{
    const std::lock_guard guard(m_lock);
    if (!m_loadedTokenizer) return std::unexpected(LuxTtsError::notInitialized());
    return m_loadedTokenizer;
}

std::expected<std::shared_ptr<MLModel>, LuxTtsError> LuxTtsModelStore::vocoder(int bucket)
{
    const std::lock_guard guard(m_lock);
    if (const auto cached = m_vocoderModels.find(bucket); cached != m_vocoderModels.end()) return cached->second;
    if (!m_repoDirectory) return std::unexpected(LuxTtsError::notInitialized());
    const std::string fileName(bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File);
    MLModelConfiguration config;
    config.computeUnits = m_computeUnitsOverride.value_or(MLComputeUnits::cpuAndGPU);
    auto model = loadModel(*m_repoDirectory, fileName, config);
    if (!model) return std::unexpected(model.error());
    m_vocoderModels[bucket] = *model;
    return std::move(*model);
}

void LuxTtsModelStore::unload()
{
    const std::lock_guard guard(m_lock);
    m_textEncoderModel.reset();
    m_fmDecoderModel.reset();
    m_vocoderModels.clear();
    m_loadedTokenizer.reset();
}

}  // namespace vocalbrook
