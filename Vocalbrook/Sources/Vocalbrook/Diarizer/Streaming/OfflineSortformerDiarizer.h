#pragma once

#include "DiarizerTimeline.h"
#include "SortformerTypes.h"

#include "Vocalbrook/Shared/ANEMemoryOptimizer.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioMelSpectrogram.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    std::int64_t windowOutputFrames = 384;
    std::int64_t subsamplingFactor = 8;
    std::int64_t numSpeakers = 4;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t overlapOutputFrames = 100;

    static OfflineSortformerConfig make(ModelNames::Sortformer::ModelPrecision precision,
                                        std::int64_t overlapOutputFrames);
    static OfflineSortformerConfig offlineV2_1() { return {}; }

    float frameDurationSeconds() const noexcept
    {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    std::int64_t windowMelFrames() const noexcept { return windowOutputFrames * subsamplingFactor; }
    friend bool operator==(const OfflineSortformerConfig&, const OfflineSortformerConfig&) = default;
};

// The whole-window model: "mel" [1, 128, 3072] feature-major and "mel_length" in,
// "speaker_preds" (384 rows of 4) out. Its two input arrays are shared by every copy.
class OfflineSortformerModels {
public:
    static std::expected<OfflineSortformerModels, SortformerError> make(const OfflineSortformerConfig& config,
                                                                        std::shared_ptr<MLModel> main,
                                                                        double compilationDuration);
    static std::expected<OfflineSortformerModels, SortformerError>
    load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath, MLComputeUnits computeUnits);
    static std::expected<OfflineSortformerModels, SortformerError>
    loadFromHuggingFace(const OfflineSortformerConfig& config, std::optional<std::filesystem::path> cacheDirectory,
                        MLComputeUnits computeUnits, ProgressHandler progressHandler = {}, std::stop_token stop = {});

    // One window from time-major mel frames.
    std::expected<std::vector<float>, SortformerError> runOffline(std::span<const float> melTimeMajor,
                                                                  std::int64_t validMelFrames) const;

    const std::shared_ptr<MLModel>& mainModel() const noexcept { return m_mainModel; }
    double compilationDuration() const noexcept { return m_compilationDuration; }

private:
    OfflineSortformerModels() = default;

    std::shared_ptr<MLModel> m_mainModel;
    double m_compilationDuration = 0.0;
    OfflineSortformerConfig m_config;
    std::shared_ptr<ANEMemoryOptimizer> m_memoryOptimizer;
    MLMultiArray::Pointer m_melArray;
    MLMultiArray::Pointer m_melLengthArray;
};

// Carries speaker slots from window to window.
namespace SortformerSpeakerStitcher {
// For each slot of the new window, the slot of the running result it continues: the assignment
// with the largest overlap score, the first one visited among equals (the identity first).
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers);
}  // namespace SortformerSpeakerStitcher

// Diarizes a whole recording with the whole-window model over overlapping 30.72 s windows.
class OfflineSortformerDiarizer {
public:
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const noexcept { return m_config; }
    const DiarizerTimelineConfig& timelineConfig() const noexcept { return m_timelineConfig; }
    bool isAvailable() const;

    std::expected<void, SortformerError> initialize(const std::filesystem::path& modelPath, MLComputeUnits computeUnits);
    std::expected<void, SortformerError> initializeFromHuggingFace(MLComputeUnits computeUnits,
                                                                   ProgressHandler progressHandler = {},
                                                                   std::stop_token stop = {});
    void initialize(OfflineSortformerModels models);

    std::expected<std::unique_ptr<DiarizerTimeline>, SortformerError>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate, std::stop_token stop = {});
    std::expected<std::unique_ptr<DiarizerTimeline>, SortformerError>
    processComplete(const std::filesystem::path& audioFile, std::stop_token stop = {});

    // First mel frame of every window over `melFrames` frames.
    static std::vector<std::int64_t> windowStarts(std::int64_t melFrames, const OfflineSortformerConfig& config);

private:
    AppLogger m_logger;
    OfflineSortformerConfig m_config;
    DiarizerTimelineConfig m_timelineConfig;
    AudioMelSpectrogram m_melSpectrogram;
    mutable std::mutex m_lock;
    std::optional<OfflineSortformerModels> m_models;
};

}  // namespace vocalbrook
