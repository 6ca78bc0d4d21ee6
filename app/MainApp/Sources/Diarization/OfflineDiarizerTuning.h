#pragma once

// The user's offline-diarizer tuning. The first five come from the settings each time a
// diarizer is made; the factories fix the other four.
struct OfflineDiarizerTuning {
    double clusterThreshold = 0.65;
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    double minSegmentDurationSeconds = 1.0;
    bool excludeOverlap = true;
    double stepRatio = 0.2;
    bool zeroVoteReembedEnabled = false;
    bool autoRefineEnabled = true;  // the refinement pass on automatic counts; not an engine setting
    double minClusterChunkFraction = 0.0;  // small-cluster absorption floor; 0 switches it off
    friend bool operator==(const OfflineDiarizerTuning&, const OfflineDiarizerTuning&) = default;
};
