#pragma once

#include <Vocalbrook/Diarizer/Core/DiarizerTypes.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerModels.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Diarizer/Offline/Core/PreparedDiarization.h>
#include <Vocalbrook/Shared/AppLogger.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

// Whole-recording diarization: preparation (segmentation and, concurrently, masked embedding
// extraction) and clustering (AHC, VBx, count bounds, assignment, reconstruction). Serves one
// caller at a time.
class OfflineDiarizerManager {
public:
    // (windows delivered so far, estimated total); called from the segmentation worker.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
    using Result = std::expected<DiarizationResult, OfflineDiarizationFailure>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    const OfflineDiarizerConfig& config() const noexcept { return m_config; }
    bool hasModels() const noexcept { return m_models.has_value(); }

    void initialize(OfflineDiarizerModels models);

    // Loads (one purge of the repository folder and one retry on failure) and warms the models up.
    std::expected<void, OfflineDiarizationFailure> prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                                 const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                                                                 bool forceRedownload = false);

    // `workFolder`: where the converted samples spill (the caller's own private folder); the
    // process-wide temporary folder when none.
    Result process(const std::filesystem::path& audioFile, const ProgressCallback& progress = {}, std::stop_token stop = {},
                   const std::optional<std::filesystem::path>& workFolder = std::nullopt);
    Result process(std::span<const float> audio, const ProgressCallback& progress = {}, std::stop_token stop = {});
    Result process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                   const ProgressCallback& progress = {}, std::stop_token stop = {});

    std::expected<PreparedDiarization, OfflineDiarizationFailure>
    prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
            const ProgressCallback& progress = {}, std::stop_token stop = {});
    std::expected<PreparedDiarization, OfflineDiarizationFailure> prepare(std::span<const float> audio,
                                                                          const ProgressCallback& progress = {});

    Result cluster(const PreparedDiarization& prepared);

    // One chunk embedding per timed embedding that has a centroid (assignment in [0, clusterCount));
    // an embedding left without one never reaches the caller. Empty when the lists differ in length.
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<std::int64_t>& assignments,
                                                                  std::int64_t clusterCount, const AppLogger& logger);

    // The export document: a compact JSON array, one object per embedding, keys in a fixed order,
    // floats and doubles each in their shortest form. Absent when a value is not finite.
    static std::optional<std::string> exportDocument(const std::vector<TimedEmbedding>& embeddings,
                                                     const std::vector<std::int64_t>& assignments);

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                          const std::string& path) const;

    AppLogger m_logger{"OfflineDiarizer"};
    OfflineDiarizerConfig m_config;
    std::optional<OfflineDiarizerModels> m_models;
};

}  // namespace vocalbrook
