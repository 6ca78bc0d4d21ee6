#include "Diarization/BrookDiarizerFactory.h"

#include "Diarization/BrookDiarizer.h"
#include "Diarization/BrookSortformerEngine.h"
#include "Settings/Store/AppSettings.h"

BrookDiarizerFactory::BrookDiarizerFactory(const AppSettings& settings, std::shared_ptr<PinnedModelRuntime> runtime,
                                           SortformerServices sortformer)
    : m_settings(settings), m_runtime(std::move(runtime)), m_sortformer(std::move(sortformer))
{
}

BrookDiarizerFactory::BrookDiarizerFactory(const AppSettings& settings, std::shared_ptr<PinnedModelRuntime> runtime)
    : BrookDiarizerFactory(settings, std::move(runtime), makeSortformerServices())
{
}

OfflineDiarizerTuning BrookDiarizerFactory::tuning(const AppSettings& settings)
{
    OfflineDiarizerTuning tuning;
    tuning.clusterThreshold = settings.clusterThreshold();
    tuning.warmStartFa = settings.warmStartFa();
    tuning.warmStartFb = settings.warmStartFb();
    tuning.minSegmentDurationSeconds = settings.minSegmentDurationSeconds();
    tuning.excludeOverlap = settings.excludeOverlap();
    tuning.stepRatio = 0.2;
    tuning.zeroVoteReembedEnabled = false;
    tuning.autoRefineEnabled = true;
    tuning.minClusterChunkFraction = 0.0;
    return tuning;
}

std::unique_ptr<DiarizationProvider> BrookDiarizerFactory::make(DiarizerMode requested) const
{
    return std::make_unique<BrookDiarizer>(candidateMode(requested), tuning(m_settings), m_runtime, nullptr, m_sortformer);
}

std::unique_ptr<DiarizationProvider> BrookDiarizerFactory::makeForSpeakerRepair() const
{
    return std::make_unique<BrookDiarizer>(DiarizerMode::offline, tuning(m_settings), m_runtime);
}
