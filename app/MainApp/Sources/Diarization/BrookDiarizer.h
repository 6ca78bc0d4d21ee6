#pragma once

#include "Diarization/BrookOfflineProcessor.h"
#include "Diarization/DiarizationProvider.h"
#include "Diarization/OfflineDiarizerTuning.h"
#include "Diarization/SortformerEngine.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <Vocalbrook/Diarizer/Core/DiarizerModels.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The application's diarization engine: the offline engine with refinement and small-cluster
// absorption, or the fast streaming engine with voice embeddings computed afterwards. Every
// diarizer the application makes is offline; the fast mode is chosen only by constructing one.
// No lock: one caller at a time.
class BrookDiarizer final : public DiarizationProvider {
public:
    BrookDiarizer(DiarizerMode mode, OfflineDiarizerTuning tuning, std::shared_ptr<PinnedModelRuntime> runtime,
                  std::unique_ptr<OfflineDiarizationProcessing> offlineProcessor = nullptr,
                  SortformerServices sortformer = {});

    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint speakerCount) override;
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(std::filesystem::path audioPath,
                                                         SpeakerCountConstraint speakerCount,
                                                         std::string meetingTitle, CancellationToken cancel) override;
    std::optional<DiarizerMode> engineMode() const noexcept override { return m_mode; }

    DiarizerMode mode() const noexcept { return m_mode; }

    // Segments sorted by start (stable), speaking times, normalised embedding keys; embeddings
    // only for keys that have segments.
    static DiarizationResult buildResult(std::vector<DiarizationResult::Segment> segments,
                                         const std::optional<std::map<std::string, std::vector<float>>>& speakerDatabase);
    // One mask per speaker, 1 only where that speaker alone is active; predictions frame by frame.
    static std::vector<std::vector<float>> buildOverlapExcludedMasks(const std::vector<float>& predictions,
                                                                     int numSpeakers, float threshold);
    // Mean per key (count 1 when missing), scaled to unit length unless its norm is ≤ 1e-9.
    static std::map<std::string, std::vector<float>> aggregateCentroids(const std::map<std::string, std::vector<float>>& sums,
                                                                        const std::map<std::string, int>& counts);
    // "Speaker " → "SPEAKER_", everywhere in the identifier.
    static std::string normalizeSpeaker(std::string_view speakerID);

    // The fast run's embedding pass over a finished timeline, keyed like the run's segments.
    QCoro::Task<DiarizerOutcome<std::map<std::string, std::vector<float>>>>
    extractSortformerEmbeddings(std::filesystem::path audioPath, DiarizerTimeline timeline);

private:
    QCoro::Task<DiarizerOutcome<DiarizationResult>> runOffline(std::filesystem::path audioPath,
                                                                SpeakerCountConstraint speakerCount,
                                                                CancellationToken cancel);
    QCoro::Task<DiarizerOutcome<DiarizationResult>> runSortformer(std::filesystem::path audioPath, CancellationToken cancel);
    QCoro::Task<DiarizationResult> refineAutomatic(DiarizationResult natural, std::filesystem::path audioPath,
                                                   CancellationToken cancel);

    DiarizerMode m_mode;
    std::unique_ptr<OfflineDiarizationProcessing> m_offlineProcessor;
    bool m_autoRefineEnabled = true;
    double m_minClusterChunkFraction = 0.0;
    SortformerServices m_sortformerServices;
    std::shared_ptr<SortformerEngine> m_sortformerDiarizer;
    std::optional<vocalbrook::DiarizerModels> m_sortformerEmbeddingModels;
};
