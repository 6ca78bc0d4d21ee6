#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include "Pipeline/Queue/PipelineJob.h"

void SpeakerNamingCoordinator::saveNamingData(const SpeakerNamingData&, const std::string&) {}

void SpeakerNamingCoordinator::holdForNaming(SpeakerNamingData, std::map<std::string, std::string>,
                                             std::map<std::string, std::vector<TopCandidate>>)
{
}

void SpeakerNamingCoordinator::recordRecognition(const std::map<std::string, std::string>&,
                                                 const std::map<std::string, std::string>&,
                                                 const std::map<std::string, std::vector<TopCandidate>>&,
                                                 const QUuid&, const std::string&, std::optional<RecognitionAction>)
{
}

void SpeakerNamingCoordinator::applyStoredTracks(const QUuid&, const std::string&, const RecordingStoreIngested&) {}

bool SpeakerNamingCoordinator::restore(const QUuid&, const std::string&)
{
    return false;
}

void SpeakerNamingCoordinator::cleanupStalePending(const std::vector<PipelineJob>&, double) {}

bool SpeakerNamingCoordinator::isReanalysing(const QUuid&) const
{
    return false;
}
