#pragma once

// What the controller derives from the settings for each queue it builds. Plain values; the
// stages, diarizer and voice-activity gate read them once they exist.

#include "Diarization/DiarizationResult.h"
#include "Diarization/OfflineDiarizerTuning.h"
#include "Diarization/VoiceActivity.h"

#include <optional>
#include <string>

class AppSettings;

struct PipelineQueueSettings {
    bool diarizeEnabled = false;
    SpeakerCountConstraint speakerCount {};
    std::string micLabel = "Me";
    bool diarizeMicTrack = true;
    std::optional<VADConfig> vadConfig {};
    float speechGateThreshold = 0.5F;
    OfflineDiarizerTuning diarizerTuning {};

    friend bool operator==(const PipelineQueueSettings&, const PipelineQueueSettings&) = default;
};

namespace PipelineQueueSettingsPolicy {
// "Me" for an empty name or exactly "Remote"; any other name unchanged.
std::string micLabel(const std::string& micName);
// Automatic below 1.
SpeakerCountConstraint speakerCount(int numSpeakers);
PipelineQueueSettings from(const AppSettings& settings);
}  // namespace PipelineQueueSettingsPolicy
