#pragma once

// What the controller derives from the settings for each queue it builds. Plain values; the
// stages, diarizer and voice-activity gate read them once they exist.

#include <optional>
#include <string>

class AppSettings;

struct VADConfig {
    float threshold = 0.5F;
    friend bool operator==(const VADConfig&, const VADConfig&) = default;
};

struct OfflineDiarizerTuning {
    double clusterThreshold = 0;
    double warmStartFa = 0;
    double warmStartFb = 0;
    double minSegmentDurationSeconds = 0;
    bool excludeOverlap = false;
    double stepRatio = 0.2;
    bool zeroVoteReembedEnabled = false;
    bool autoRefineEnabled = true;
    double minClusterChunkFraction = 0.0;
    friend bool operator==(const OfflineDiarizerTuning&, const OfflineDiarizerTuning&) = default;
};

// Automatic, or exactly this many people in total.
struct SpeakerCountConstraint {
    std::optional<int> exactly {};
    friend bool operator==(const SpeakerCountConstraint&, const SpeakerCountConstraint&) = default;
};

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
