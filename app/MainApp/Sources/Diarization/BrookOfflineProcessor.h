#pragma once

#include "Diarization/DiarizationProvider.h"
#include "Diarization/OfflineDiarizerTuning.h"

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerManager.h>

#include <memory>
#include <optional>

// The offline engine wrapper as the diarizer service drives it.
class OfflineDiarizationProcessing {
public:
    virtual ~OfflineDiarizationProcessing() = default;
    // Configures for exactly this many speakers, or automatic counting when absent.
    virtual QCoro::Task<DiarizerOutcome<void>> prepare(std::optional<int> numSpeakers) = 0;
    // A cancelled token stops the engine at its next step (DiarizationError::Kind::cancelled).
    virtual QCoro::Task<DiarizerOutcome<DiarizationResult>> process(std::filesystem::path audioPath,
                                                                     CancellationToken cancel) = 0;
};

// Installs the pinned offline models, keeps one engine configured for the current speaker
// count and converts its results. The loaded bundle is kept: a change of count (the refinement
// pass) builds a new engine over the same models instead of loading them again.
class BrookOfflineProcessor final : public OfflineDiarizationProcessing {
public:
    static constexpr std::string_view pinnedModelID = "brook.offline.diarization";

    BrookOfflineProcessor(OfflineDiarizerTuning tuning, std::shared_ptr<PinnedModelRuntime> runtime);

    QCoro::Task<DiarizerOutcome<void>> prepare(std::optional<int> numSpeakers) override;
    QCoro::Task<DiarizerOutcome<DiarizationResult>> process(std::filesystem::path audioPath,
                                                             CancellationToken cancel) override;

    static vocalbrook::OfflineDiarizerConfig makeConfig(const OfflineDiarizerTuning& tuning, std::optional<int> numSpeakers);
    // The engine's result as the application's: normalised keys, speaking times, chunk embeddings.
    // Nothing of a key without segments survives (an engine's unassigned windows).
    static DiarizationResult convert(const vocalbrook::DiarizationResult& engineResult);
    // "Vocalbrook offline tuning (defaults): clusterThreshold=…"
    static std::string tuningLogLine(const OfflineDiarizerTuning& tuning);

    bool isConfigured() const noexcept { return m_manager != nullptr; }
    std::optional<int> currentNumSpeakers() const noexcept { return m_currentNumSpeakers; }
    int modelLoads() const noexcept { return m_modelLoads; }
    const vocalbrook::OfflineDiarizerConfig* engineConfig() const noexcept
    {
        return m_manager ? &m_manager->config() : nullptr;
    }

private:
    std::shared_ptr<vocalbrook::OfflineDiarizerManager> m_manager;
    std::optional<int> m_currentNumSpeakers;
    OfflineDiarizerTuning m_tuning;
    std::shared_ptr<PinnedModelRuntime> m_runtime;
    std::optional<vocalbrook::OfflineDiarizerModels> m_models;  // shared model handles, kept once loaded
    int m_modelLoads = 0;
};
