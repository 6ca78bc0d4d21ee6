#pragma once

#include "Diarization/DiarizationProvider.h"
#include "Diarization/OfflineDiarizerTuning.h"
#include "Diarization/SortformerEngine.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <memory>

class AppSettings;

// Makes a fresh diarizer for every use (one job, one repair): offline for every requested mode,
// with the five tuning settings as they are at that moment. Never fails.
class BrookDiarizerFactory {
public:
    // `sortformer`: the fast mode's engine and embedding models (the package's, from the model hub).
    BrookDiarizerFactory(const AppSettings& settings, std::shared_ptr<PinnedModelRuntime> runtime,
                         SortformerServices sortformer);
    BrookDiarizerFactory(const AppSettings& settings, std::shared_ptr<PinnedModelRuntime> runtime);

    // The settings' five values; step ratio 0.2, zero-vote off, refinement on, fraction 0.
    static OfflineDiarizerTuning tuning(const AppSettings& settings);

    // The pipeline controller's: the requested mode through candidateMode.
    std::unique_ptr<DiarizationProvider> make(DiarizerMode requested) const;
    // Speaker repair's: always offline.
    std::unique_ptr<DiarizationProvider> makeForSpeakerRepair() const;

private:
    const AppSettings& m_settings;
    std::shared_ptr<PinnedModelRuntime> m_runtime;
    SortformerServices m_sortformer;
};
