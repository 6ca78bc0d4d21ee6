#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;

namespace vocalbrook {

namespace Names = ModelNames::StyleTTS2;

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : m_directory(std::move(directory)), m_computeUnits(computeUnits)
{
}

MLComputeUnits StyleTTS2ModelStore::computeUnitsFor(Role role, MLComputeUnits requested) noexcept
{
    if (requested == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    switch (role) {
    case Role::fixedCpu: return MLComputeUnits::cpuOnly;
    case Role::bucketed: return MLComputeUnits::all;
    case Role::refEncoder: return requested;
    case Role::decoderPre: return MLComputeUnits::cpuAndNeuralEngine;
    }
    return MLComputeUnits::cpuOnly;
}

std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::loadFile(std::string_view fileName,
                                                                                        Role role) const
{
    const std::string name(fileName);
    const fs::path file = *m_repoDirectory / name;
    if (!fileops::existsNoFollow(file)) return std::unexpected(StyleTTS2Error::modelFileNotFound(name));
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnitsFor(role, m_computeUnits);
    auto model = MLModel::load(file, configuration);
    if (!model) return std::unexpected(StyleTTS2Error::corruptedModel(name, model.error().userMessage()));
    m_logger.info("Loaded " + name);
    return *model;
}

std::expected<void, StyleTTS2Error> StyleTTS2ModelStore::loadIfNeeded()
{
    const std::lock_guard lock(m_lock);
    if (m_textEncoder) return {};
    auto repo = StyleTTS2ResourceDownloader::ensureDefaultModels(m_directory);
    if (!repo) return std::unexpected(repo.error());
    m_repoDirectory = *repo;
    m_logger.info("Loading StyleTTS2 CoreML models from " + repo->string() + "…");
    const auto started = std::chrono::steady_clock::now();
    const struct {
        std::string_view file;
        Role role;
        Model StyleTTS2ModelStore::* field;
    } order[] = {
        {Names::textEncoderFile, Role::fixedCpu, &StyleTTS2ModelStore::m_textEncoder},
        {Names::bertFile, Role::bucketed, &StyleTTS2ModelStore::m_bert},
        {Names::refEncoderFile, Role::refEncoder, &StyleTTS2ModelStore::m_refEncoder},
        {Names::fusedDiffusionSamplerFile, Role::bucketed, &StyleTTS2ModelStore::m_fusedDiffusionSampler},
        {Names::durationPredictorFile, Role::fixedCpu, &StyleTTS2ModelStore::m_durationPredictor},
        {Names::fusedF0nHarSourceFile, Role::fixedCpu, &StyleTTS2ModelStore::m_fusedF0nHarSource},
        {Names::decoderPreFile, Role::decoderPre, &StyleTTS2ModelStore::m_decoderPre},
        {Names::decoderUpsampleFile, Role::fixedCpu, &StyleTTS2ModelStore::m_decoderUpsample},
    };
    for (const auto& entry : order) {
        auto model = loadFile(entry.file, entry.role);
        if (!model) return std::unexpected(model.error());
        this->*entry.field = std::move(*model);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    m_logger.info("StyleTTS2 default models loaded in " + std::string(elapsed) + "s");
    return {};
}

std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::loaded(
    const Model StyleTTS2ModelStore::* field) const
{
    const std::lock_guard lock(m_lock);
    if (!(this->*field)) return std::unexpected(StyleTTS2Error::notInitialized());
    return this->*field;
}

std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::textEncoder() const
{
    return loaded(&StyleTTS2ModelStore::m_textEncoder);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::bert() const
{
    return loaded(&StyleTTS2ModelStore::m_bert);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::refEncoder() const
{
    return loaded(&StyleTTS2ModelStore::m_refEncoder);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::fusedDiffusionSampler() const
{
    return loaded(&StyleTTS2ModelStore::m_fusedDiffusionSampler);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::durationPredictor() const
{
    return loaded(&StyleTTS2ModelStore::m_durationPredictor);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::fusedF0nHarSource() const
{
    return loaded(&StyleTTS2ModelStore::m_fusedF0nHarSource);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::decoderPre() const
{
    return loaded(&StyleTTS2ModelStore::m_decoderPre);
}
std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::decoderUpsample() const
{
    return loaded(&StyleTTS2ModelStore::m_decoderUpsample);
}

std::expected<int, StyleTTS2Error> StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount)
{
    for (const int bucket : StyleTTS2Constants::bucketTokenSizes) {
        if (bucket >= tokenCount) return bucket;
    }
    return std::unexpected(StyleTTS2Error::noBucketAvailable(tokenCount));
}

std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::bertModel(std::int64_t tokenCount)
{
    return bucketModel(tokenCount, false);
}

std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount)
{
    return bucketModel(tokenCount, true);
}

std::expected<StyleTTS2ModelStore::Model, StyleTTS2Error> StyleTTS2ModelStore::bucketModel(std::int64_t tokenCount,
                                                                                           bool sampler)
{
    const std::lock_guard lock(m_lock);
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) {
        const Model& model = sampler ? m_fusedDiffusionSampler : m_bert;
        if (!model) return std::unexpected(StyleTTS2Error::notInitialized());
        return model;
    }
    auto bucket = resolveBucket(tokenCount);
    if (!bucket) return std::unexpected(bucket.error());
    auto& map = sampler ? m_bucketSampler : m_bucketBert;
    if (const auto found = map.find(*bucket); found != map.end()) return found->second;
    if (!m_repoDirectory) return std::unexpected(StyleTTS2Error::notInitialized());
    if (auto fetched = StyleTTS2ResourceDownloader::ensureBucket(*bucket, *m_repoDirectory); !fetched) {
        return std::unexpected(fetched.error());
    }
    std::string_view file;
    switch (*bucket) {
    case 64: file = sampler ? Names::fusedDiffusionSamplerT64File : Names::bertT64File; break;
    case 128: file = sampler ? Names::fusedDiffusionSamplerT128File : Names::bertT128File; break;
    case 256: file = sampler ? Names::fusedDiffusionSamplerT256File : Names::bertT256File; break;
    default: return std::unexpected(StyleTTS2Error::noBucketAvailable(*bucket));
    }
    auto model = loadFile(file, Role::bucketed);
    if (!model) return std::unexpected(model.error());
    map[*bucket] = *model;
    return *model;
}

std::expected<fs::path, StyleTTS2Error> StyleTTS2ModelStore::repoDir() const
{
    const std::lock_guard lock(m_lock);
    if (!m_repoDirectory) return std::unexpected(StyleTTS2Error::notInitialized());
    return *m_repoDirectory;
}

void StyleTTS2ModelStore::unload()
{
    const std::lock_guard lock(m_lock);
    m_textEncoder.reset();
    m_bert.reset();
    m_refEncoder.reset();
    m_fusedDiffusionSampler.reset();
    m_durationPredictor.reset();
    m_fusedF0nHarSource.reset();
    m_decoderPre.reset();
    m_decoderUpsample.reset();
    m_bucketBert.clear();
    m_bucketSampler.clear();
}

}  // namespace vocalbrook
