#include "Pipeline/Queue/SpeakerNamingHandOver.h"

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
