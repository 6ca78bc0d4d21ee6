#include "OfflineSortformerDiarizer.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModelCompilation.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>

namespace vocalbrook {

namespace {

const AppLogger& offlineModelsLogger()
{
    static const AppLogger logger("OfflineSortformerModels");
    return logger;
}

std::string offlineSeconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

SortformerError loadFailure(std::string message)
{
    return SortformerError::of(SortformerError::Kind::modelLoadFailed, std::move(message));
}

}  // namespace

OfflineSortformerConfig OfflineSortformerConfig::make(ModelNames::Sortformer::ModelPrecision precision,
                                                      std::int64_t overlapOutputFrames)
{
    OfflineSortformerConfig config;
    config.precision = precision;
    config.overlapOutputFrames = overlapOutputFrames;
    return config;
}

std::expected<OfflineSortformerModels, SortformerError>
OfflineSortformerModels::make(const OfflineSortformerConfig& config, std::shared_ptr<MLModel> main,
                              double compilationDuration)
{
    OfflineSortformerModels models;
    models.m_mainModel = std::move(main);
    models.m_compilationDuration = compilationDuration;
    models.m_config = config;
    models.m_memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    auto mel = models.m_memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                            MLMultiArrayDataType::float32);
    if (!mel) return std::unexpected(loadFailure(mel.error().userMessage()));
    auto length = models.m_memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (!length) return std::unexpected(loadFailure(length.error().userMessage()));
    models.m_melArray = std::move(*mel);
    models.m_melLengthArray = std::move(*length);
    return models;
}

std::expected<OfflineSortformerModels, SortformerError>
OfflineSortformerModels::load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                              MLComputeUnits computeUnits)
{
    const auto start = std::chrono::steady_clock::now();
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = modelPath.extension() != ".mlmodelc" ? compileAndLoadModel(modelPath, configuration)
                                                      : MLModel::load(modelPath, configuration);
    if (!model) return std::unexpected(loadFailure(model.error().userMessage()));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offlineModelsLogger().info("Loaded offline Sortformer model in " + offlineSeconds(elapsed) + "s " + "(computeUnits=" +
                               std::to_string(static_cast<int>(computeUnits)) + ")");
    return make(config, std::move(*model), elapsed);
}

std::expected<OfflineSortformerModels, SortformerError>
OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                             std::optional<std::filesystem::path> cacheDirectory,
                                             MLComputeUnits computeUnits, ProgressHandler progressHandler,
                                             std::stop_token stop)
{
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path parent = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    ModelLoadOptions options;
    options.variant = bundle;
    options.progressHandler = std::move(progressHandler);
    options.stopToken = stop;
    auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, parent, computeUnits, options);
    if (!loaded) {
        if (loaded.error().kind == DownloadError::Kind::cancelled) {
            return std::unexpected(SortformerError::of(SortformerError::Kind::cancelled));
        }
        return std::unexpected(loadFailure(loaded.error().userMessage()));
    }
    const auto found = loaded->find(bundle);
    if (found == loaded->end() || !found->second) {
        return std::unexpected(loadFailure("Failed to load offline Sortformer model from HuggingFace"));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offlineModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + offlineSeconds(elapsed) + "s");
    return make(config, found->second, elapsed);
}

std::expected<std::vector<float>, SortformerError>
OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const
{
    const std::int64_t window = m_config.windowMelFrames();
    const std::int64_t bands = m_config.melFeatures;
    const std::int64_t n = std::min(window, validMelFrames);
    if (static_cast<std::int64_t>(melTimeMajor.size()) < n * bands) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::invalidState, "mel holds fewer frames than it says"));
    }
    auto* mel = static_cast<float*>(m_melArray->dataPointer());
    std::memset(mel, 0, static_cast<std::size_t>(bands * window) * sizeof(float));
    for (std::int64_t t = 0; t < n; ++t) {
        for (std::int64_t f = 0; f < bands; ++f) mel[f * window + t] = melTimeMajor[static_cast<std::size_t>(t * bands + f)];
    }
    static_cast<std::int32_t*>(m_melLengthArray->dataPointer())[0] = static_cast<std::int32_t>(n);
    const MLDictionaryFeatureProvider provider({{"mel", MLFeatureValue::fromMultiArray(m_melArray)},
                                                {"mel_length", MLFeatureValue::fromMultiArray(m_melLengthArray)}});
    auto outputs = m_mainModel->prediction(provider);
    if (!outputs) return std::unexpected(SortformerError::of(SortformerError::Kind::inferenceFailed, outputs.error().userMessage()));
    const auto value = (*outputs)->featureValue("speaker_preds");
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array || array->dataType() != MLMultiArrayDataType::float32) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::inferenceFailed, "Missing speaker_preds"));
    }
    std::vector<float> preds(static_cast<std::size_t>(array->count()));
    for (std::size_t i = 0; i < preds.size(); ++i) preds[i] = static_cast<float>((*array)[static_cast<std::int64_t>(i)]);
    return preds;
}

std::vector<std::int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global,
                                                               std::span<const float> window, std::int64_t frames,
                                                               std::int64_t numSpeakers)
{
    const auto k = static_cast<std::size_t>(std::max<std::int64_t>(numSpeakers, 0));
    std::vector<std::int64_t> identity(k);
    std::iota(identity.begin(), identity.end(), 0);
    const auto v = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0));
    if (frames < 1 || k == 0 || global.size() < v * k || window.size() < v * k) return identity;

    std::vector<float> score(k * k, 0.0f);
    for (std::size_t i = 0; i < v; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
            const float g = global[i * k + j];
            if (g == 0.0f) continue;
            for (std::size_t s = 0; s < k; ++s) score[j * k + s] += g * window[i * k + s];
        }
    }
    // Recursive swap enumeration: at each depth first without a swap, so the identity comes first.
    std::vector<std::int64_t> assignment = identity;
    std::vector<std::int64_t> best = identity;
    float bestScore = std::numeric_limits<float>::lowest();
    const auto visit = [&] {
        float total = 0.0f;
        for (std::size_t j = 0; j < k; ++j) total += score[j * k + static_cast<std::size_t>(assignment[j])];
        if (total > bestScore) {
            bestScore = total;
            best = assignment;
        }
    };
    const auto permute = [&](const auto& self, std::size_t depth) -> void {
        if (depth == k) {
            visit();
            return;
        }
        self(self, depth + 1);
        for (std::size_t other = depth + 1; other < k; ++other) {
            std::swap(assignment[depth], assignment[other]);
            self(self, depth + 1);
            std::swap(assignment[depth], assignment[other]);
        }
    };
    permute(permute, 0);
    std::vector<std::int64_t> inverse(k);
    for (std::size_t j = 0; j < k; ++j) inverse[static_cast<std::size_t>(best[j])] = static_cast<std::int64_t>(j);
    return inverse;
}

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : m_logger("OfflineSortformerDiarizer"),
      m_config(config),
      m_timelineConfig(timelineConfig.value_or(
          DiarizerTimelineConfig::defaultConfig(config.numSpeakers, config.frameDurationSeconds()))),
      m_melSpectrogram(sortformerMelConfiguration())
{
}

bool OfflineSortformerDiarizer::isAvailable() const
{
    std::lock_guard guard(m_lock);
    return m_models.has_value();
}

std::expected<void, SortformerError> OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                                                           MLComputeUnits computeUnits)
{
    auto models = OfflineSortformerModels::load(m_config, modelPath, computeUnits);
    if (!models) return std::unexpected(models.error());
    initialize(std::move(*models));
    return {};
}

std::expected<void, SortformerError> OfflineSortformerDiarizer::initializeFromHuggingFace(MLComputeUnits computeUnits,
                                                                                          ProgressHandler progressHandler,
                                                                                          std::stop_token stop)
{
    auto models = OfflineSortformerModels::loadFromHuggingFace(m_config, std::nullopt, computeUnits,
                                                               std::move(progressHandler), stop);
    if (!models) return std::unexpected(models.error());
    initialize(std::move(*models));
    return {};
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models)
{
    std::lock_guard guard(m_lock);
    m_models = std::move(models);
}

std::vector<std::int64_t> OfflineSortformerDiarizer::windowStarts(std::int64_t melFrames,
                                                                  const OfflineSortformerConfig& config)
{
    const std::int64_t w = config.windowOutputFrames;
    const std::int64_t overlap = std::max<std::int64_t>(0, std::min(config.overlapOutputFrames, w - 1));
    const std::int64_t hop = config.subsamplingFactor * (w - overlap);
    std::vector<std::int64_t> starts;
    for (std::int64_t f = 0; f < melFrames;) {
        starts.push_back(f);
        if (melFrames - f < config.windowMelFrames()) break;
        f += hop;
    }
    return starts;
}

std::expected<std::unique_ptr<DiarizerTimeline>, SortformerError>
OfflineSortformerDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                           std::stop_token stop)
{
    std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(SortformerError::of(SortformerError::Kind::notInitialized));
    const auto target = static_cast<double>(m_config.sampleRate);
    std::vector<float> converted;
    std::span<const float> audio = samples;
    if (sourceSampleRate && *sourceSampleRate != target && !samples.empty()) {
        auto resampled = AudioConverter(target).resampleWithAVAudio(samples, *sourceSampleRate, target);
        if (!resampled) {
            return std::unexpected(SortformerError::of(SortformerError::Kind::invalidAudioData, resampled.error().userMessage()));
        }
        converted = std::move(*resampled);
        audio = converted;
    }
    const auto empty = [&] { return std::make_unique<DiarizerTimeline>(m_timelineConfig); };
    if (audio.empty()) return empty();
    auto features = m_melSpectrogram.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t n = features.melLength;
    if (n == 0) return empty();

    const std::int64_t w = m_config.windowOutputFrames;
    const std::int64_t sub = m_config.subsamplingFactor;
    const std::int64_t k = m_config.numSpeakers;
    const std::int64_t bands = m_config.melFeatures;
    const std::int64_t overlap = std::min(m_config.overlapOutputFrames, w - 1);
    const std::int64_t total = (n + sub - 1) / sub;
    std::vector<float> result(static_cast<std::size_t>(total * k), 0.0f);
    std::vector<bool> written(static_cast<std::size_t>(total), false);

    const auto starts = windowStarts(n, m_config);
    for (std::size_t index = 0; index < starts.size(); ++index) {
        if (stop.stop_requested()) return std::unexpected(SortformerError::of(SortformerError::Kind::cancelled));
        const std::int64_t first = starts[index];
        const std::int64_t count = std::min(n - first, m_config.windowMelFrames());
        auto window = m_models->runOffline(
            std::span<const float>(features.mel).subspan(static_cast<std::size_t>(first * bands),
                                                         static_cast<std::size_t>(count * bands)),
            count);
        if (!window) return std::unexpected(window.error());
        const std::int64_t covered = std::min((count + sub - 1) / sub, w);
        if (static_cast<std::int64_t>(window->size()) < covered * k) {
            return std::unexpected(SortformerError::of(SortformerError::Kind::inferenceFailed, "Missing speaker_preds"));
        }
        const std::int64_t outputStart = first / sub;
        std::vector<std::int64_t> slots(static_cast<std::size_t>(k));
        std::iota(slots.begin(), slots.end(), 0);
        if (index > 0 && overlap >= 1) {
            const std::int64_t v = std::min({total - outputStart, covered, overlap});
            if (v >= 1) {
                slots = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(result).subspan(static_cast<std::size_t>(outputStart * k),
                                                           static_cast<std::size_t>(v * k)),
                    *window, v, k);
            }
        }
        for (std::int64_t i = 0; i < covered && outputStart + i < total; ++i) {
            const auto frame = static_cast<std::size_t>(outputStart + i);
            for (std::int64_t s = 0; s < k; ++s) {
                float& target = result[frame * static_cast<std::size_t>(k) + static_cast<std::size_t>(slots[static_cast<std::size_t>(s)])];
                const float value = (*window)[static_cast<std::size_t>(i * k + s)];
                target = written[frame] ? (target + value) * 0.5f : value;
            }
            written[frame] = true;
        }
    }
    m_logger.info("Offline diarization: " + std::to_string(starts.size()) + " window(s), " + std::to_string(total) +
                  " frames");
    auto timeline = DiarizerTimeline::make(std::move(result), m_timelineConfig, true);
    if (!timeline) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::invalidState, timeline.error().userMessage()));
    }
    return std::move(*timeline);
}

std::expected<std::unique_ptr<DiarizerTimeline>, SortformerError>
OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile, std::stop_token stop)
{
    auto samples = AudioConverter(static_cast<double>(m_config.sampleRate)).resampleAudioFile(audioFile);
    if (!samples) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::invalidAudioData, samples.error().userMessage()));
    }
    return processComplete(*samples, std::nullopt, stop);
}

}  // namespace vocalbrook
