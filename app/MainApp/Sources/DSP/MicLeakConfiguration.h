#pragma once

// How the microphone leak suppressor measures and removes the app audio leaking into the
// microphone track. Every caller uses the defaults.
struct MicLeakConfiguration {
    struct Band {
        double lowerBound = 300;
        double upperBound = 3400;
        friend bool operator==(const Band&, const Band&) = default;
    };

    double analysisFrameSeconds = 0.1;
    Band analysisBandHz{};
    float referenceFloorRelativeDB = -8.0f;
    int delayFrameStride = 3;
    double delaySearchRadiusSeconds = 0.12;
    float minDelayConfidence = 2.0f;
    int blockSize = 512;
    int filterTaps = 2048;
    float adaptationRate = 0.35f;
    float coherenceFloor = 0.15f;
    float coherenceRatio = 0.6f;
    float ownerQuietHeadroomDB = 8.0f;
    double decoyLagSeconds = 0.75;
    float chanceCoherenceMargin = 1.5f;
    int minTrainingBlocks = 30;
    float maxFilterMagnitude = 8.0f;
    int spectralWindow = 512;
    int spectralHop = 128;
    float overSubtraction = 3.0f;
    float spectralGainFloorDB = -18.0f;
    float maxReferenceLikeness = 0.8f;
    bool muteLeakOnlyBlocks = true;
    float muteEvidenceMargin = 3.0f;
    int muteGapCloseBlocks = 3;
    int muteRampSamples = 64;
    int minDelayFrames = 8;

    friend bool operator==(const MicLeakConfiguration&, const MicLeakConfiguration&) = default;
};
