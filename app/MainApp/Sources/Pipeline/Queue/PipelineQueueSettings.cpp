#include "Pipeline/Queue/PipelineQueueSettings.h"

#include "Settings/Store/AppSettings.h"

namespace PipelineQueueSettingsPolicy {

std::string micLabel(const std::string& micName)
{
    if (micName.empty() || micName == "Remote") {
        return "Me";
    }
    return micName;
}

SpeakerCountConstraint speakerCount(int numSpeakers)
{
    if (numSpeakers < 1) {
        return {};
    }
    return {numSpeakers};
}

PipelineQueueSettings from(const AppSettings& settings)
{
    PipelineQueueSettings values;
    values.diarizeEnabled = settings.diarize();
    values.speakerCount = speakerCount(settings.numSpeakers());
    values.micLabel = micLabel(settings.micName().toStdString());
    values.diarizeMicTrack = settings.diarizeMicTrack();
    if (settings.vadEnabled()) {
        values.vadConfig = VADConfig {settings.vadThreshold()};
    }
    // The speech gate exists whether or not the gate before recognition is on.
    values.speechGateThreshold = settings.vadThreshold();
    values.diarizerTuning.clusterThreshold = settings.clusterThreshold();
    values.diarizerTuning.warmStartFa = settings.warmStartFa();
    values.diarizerTuning.warmStartFb = settings.warmStartFb();
    values.diarizerTuning.minSegmentDurationSeconds = settings.minSegmentDurationSeconds();
    values.diarizerTuning.excludeOverlap = settings.excludeOverlap();
    return values;
}

}  // namespace PipelineQueueSettingsPolicy
