#pragma once

#include "DSP/LeakDelayEstimation.h"
#include "DSP/MicLeakConfiguration.h"

#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// Removes the app audio that leaks into the microphone track of a recording: delay estimation,
// adaptive linear cancellation trained on leak-only blocks, residual suppression by spectral
// subtraction, and optional muting of blocks that hold nothing but leak. Or it declines, and
// says why, returning the microphone track unchanged. Whole tracks in memory; no I/O.
//
// One call at a time per suppressor (it serialises its callers); separate suppressors share
// nothing, so different recordings can be cleaned at once.
class MicLeakSuppressor {
public:
    using Configuration = MicLeakConfiguration;

    enum class SkipReason { emptyTrack, noConfidentDelay, tracksAppearIdentical, noCleanLeakBlocks, filterDiverged };

    struct Report {
        double measuredDelaySeconds = 0;
        double priorDelaySeconds = 0;
        float confidence = 0;
        float peakCorrelation = 0;
        std::int64_t framesUsed = 0;
        float couplingDB = 0;  // the estimated leak's level against the app track
        float energyRetained = 1;
        int coherentBlocks = 0;
        int decoyBlocks = 0;
        int trainingBlocks = 0;
        int mutedBlocks = 0;
        float muteLeakEvidence = 0;
        float muteChanceLevel = 0;
        std::optional<SkipReason> skipped;  // none exactly when `samples` is the cleaned track
        friend bool operator==(const Report&, const Report&) = default;
    };

    struct Outcome {
        std::vector<float> samples;  // always as long as the microphone track
        Report report;
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // `micDelay` is the offset recorded at capture, in seconds: microphone sample t lines up with
    // app sample t + round(micDelay × sampleRate). Never fails.
    Outcome suppress(std::span<const float> mic, std::span<const float> app, int sampleRate, double micDelay,
                     const Configuration& configuration = {});

    // The same without the copy a decline hands back: the cleaned track, or none when it declines.
    struct Cleaning {
        std::optional<std::vector<float>> samples;
        Report report;
    };
    Cleaning clean(std::span<const float> mic, std::span<const float> app, int sampleRate, double micDelay,
                   const Configuration& configuration = {});

    // How much more the microphone resembles the app track at the measured lag than at wrong
    // lags: (leak, chance), or none when muting is switched off.
    static std::optional<std::pair<float, float>> muteEvidence(std::span<const float> mic, std::span<const float> app,
                                                               int sampleRate, const micleak::DelayEstimate& estimate,
                                                               const Configuration& configuration);
    // Silences the masked blocks with short linear ramps at each edge.
    static std::vector<float> applyMute(std::vector<float> samples, const std::vector<bool>& mask,
                                        const Configuration& configuration);
    // Σ a² / Σ b², 1 when b is silent.
    static float energyRatio(std::span<const float> a, std::span<const float> b);

private:
    std::mutex m_lock;
};

std::string_view toString(MicLeakSuppressor::SkipReason reason) noexcept;
std::ostream& operator<<(std::ostream& os, MicLeakSuppressor::SkipReason reason);
