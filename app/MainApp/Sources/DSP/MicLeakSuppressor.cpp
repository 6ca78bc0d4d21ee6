#include "DSP/MicLeakSuppressor.h"

#include "DSP/AdaptiveLeakCancellation.h"
#include "DSP/ResidualEchoSuppression.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

using micleak::DelayEstimate;

// Gated coherence of a reference with the band-passed microphone: only the samples where the
// reference is above half its RMS take part.
float gatedCoherence(const std::vector<float>& x, const std::vector<float>& micB)
{
    if (x.empty()) return 0;
    double energy = 0;
    for (const float v : x) energy += static_cast<double>(v) * v;
    const auto gate = static_cast<float>(std::sqrt(energy / static_cast<double>(x.size()) * 0.25));
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t j = 0; j < x.size() && j < micB.size(); ++j) {
        if (!(std::abs(x[j]) > gate)) continue;
        sxy += static_cast<double>(x[j]) * micB[j];
        sxx += static_cast<double>(x[j]) * x[j];
        syy += static_cast<double>(micB[j]) * micB[j];
    }
    if (!(sxx > 0) || !(syy > 0)) return 0;
    return static_cast<float>(std::abs(sxy) / std::sqrt(sxx * syy));
}

float meanSquareDB(std::span<const float> x)
{
    double sum = 0;
    for (const float v : x) sum += static_cast<double>(v) * v;
    const double mean = x.empty() ? 0 : sum / static_cast<double>(x.size());
    return static_cast<float>(10.0 * std::log10(std::max(mean, 1e-20)));
}

// round(micDelay × sampleRate), halves away from zero; a delay that gives no usable sample count
// (not finite, or beyond any track) is no prior at all.
std::int64_t priorLag(double micDelay, int sampleRate)
{
    const double samples = micDelay * sampleRate;
    if (!std::isfinite(samples) || std::abs(samples) > 9.0e15) return 0;
    return static_cast<std::int64_t>(std::llround(samples));
}

}  // namespace

std::string_view toString(MicLeakSuppressor::SkipReason reason) noexcept
{
    switch (reason) {
    case MicLeakSuppressor::SkipReason::emptyTrack:
        return "emptyTrack";
    case MicLeakSuppressor::SkipReason::noConfidentDelay:
        return "noConfidentDelay";
    case MicLeakSuppressor::SkipReason::tracksAppearIdentical:
        return "tracksAppearIdentical";
    case MicLeakSuppressor::SkipReason::noCleanLeakBlocks:
        return "noCleanLeakBlocks";
    case MicLeakSuppressor::SkipReason::filterDiverged:
        return "filterDiverged";
    }
    return "emptyTrack";
}

std::ostream& operator<<(std::ostream& os, MicLeakSuppressor::SkipReason reason) { return os << toString(reason); }

float MicLeakSuppressor::energyRatio(std::span<const float> a, std::span<const float> b)
{
    double sa = 0, sb = 0;
    for (const float v : a) sa += static_cast<double>(v) * v;
    for (const float v : b) sb += static_cast<double>(v) * v;
    return sb > 0 ? static_cast<float>(sa / sb) : 1.0f;
}

std::optional<std::pair<float, float>> MicLeakSuppressor::muteEvidence(std::span<const float> mic, std::span<const float> app,
                                                                       int sampleRate, const DelayEstimate& estimate,
                                                                       const Configuration& configuration)
{
    if (!configuration.muteLeakOnlyBlocks) return std::nullopt;
    const std::vector<float> micB = micleak::bandPassed(mic, sampleRate, configuration.analysisBandHz);
    const auto D = static_cast<std::int64_t>(configuration.decoyLagSeconds * sampleRate);
    const auto reference = [&](std::int64_t offset) {
        return micleak::bandPassed(micleak::alignedReference(app, estimate.lagSamples + offset, micB.size()), sampleRate,
                                   configuration.analysisBandHz);
    };
    float chance = 0;
    for (const std::int64_t k : {1, -1, 2, -2, 3}) chance = std::max(chance, gatedCoherence(reference(k * D), micB));
    const float leak = gatedCoherence(reference(0), micB);
    return std::pair{leak, chance};
}

std::vector<float> MicLeakSuppressor::applyMute(std::span<const float> samples, const std::vector<bool>& mask,
                                                const Configuration& configuration)
{
    std::vector<float> result(samples.begin(), samples.end());
    const int B = configuration.blockSize;
    if (B <= 0 || std::find(mask.begin(), mask.end(), true) == mask.end()) return result;
    const std::size_t count = samples.size();
    const std::size_t block = static_cast<std::size_t>(B);

    std::vector<float> hard(count, 1.0f);
    for (std::size_t j = 0; j < mask.size(); ++j) {
        if (!mask[j]) continue;
        for (std::size_t t = j * block; t < std::min((j + 1) * block, count); ++t) hard[t] = 0.0f;
    }
    std::vector<float> gain = hard;
    if (configuration.muteRampSamples > 1 && count >= 2) {
        const std::size_t h = static_cast<std::size_t>(configuration.muteRampSamples / 2);
        for (std::size_t m = 1; m < count; ++m) {
            if (hard[m] == hard[m - 1]) continue;
            const std::size_t lo = m >= h ? m - h : 0;
            const std::size_t hi = std::min(m + h, count);
            if (hi - lo <= 1) continue;
            const float from = hard[lo];
            const float to = hard[hi - 1];
            for (std::size_t t = lo; t < hi; ++t) {
                gain[t] = from + (to - from) * static_cast<float>(t - lo) / static_cast<float>(hi - lo - 1);
            }
        }
    }
    for (std::size_t t = 0; t < count; ++t) result[t] *= gain[t];
    return result;
}

MicLeakSuppressor::Outcome MicLeakSuppressor::suppress(std::span<const float> mic, std::span<const float> app, int sampleRate,
                                                       double micDelay, const Configuration& configuration)
{
    const std::lock_guard guard(m_lock);
    const std::int64_t P = priorLag(micDelay, sampleRate);
    const double rate = sampleRate > 0 ? static_cast<double>(sampleRate) : 1.0;

    const auto skip = [&](SkipReason reason, Report report) {
        report.skipped = reason;
        report.priorDelaySeconds = static_cast<double>(P) / rate;
        report.couplingDB = -std::numeric_limits<float>::infinity();
        report.energyRetained = 1;
        report.mutedBlocks = 0;
        report.muteLeakEvidence = 0;
        report.muteChanceLevel = 0;
        return Outcome{std::vector<float>(mic.begin(), mic.end()), report};
    };

    Report report;
    if (mic.empty() || app.empty() || sampleRate <= 0) {
        report.measuredDelaySeconds = static_cast<double>(P) / rate;
        return skip(SkipReason::emptyTrack, report);
    }

    DelayEstimate estimate = micleak::estimateLeakDelay(mic, app, sampleRate, P, configuration);
    if (P != 0) {
        const DelayEstimate aroundZero = micleak::estimateLeakDelay(mic, app, sampleRate, 0, configuration);
        if (aroundZero.peakCorrelation > estimate.peakCorrelation) estimate = aroundZero;
    }
    const std::int64_t lag = estimate.lagSamples;
    report.measuredDelaySeconds = static_cast<double>(lag) / rate;
    report.confidence = estimate.confidence;
    report.peakCorrelation = estimate.peakCorrelation;
    report.framesUsed = estimate.framesUsed;
    if (!(estimate.confidence >= configuration.minDelayConfidence)) return skip(SkipReason::noConfidentDelay, report);
    if (estimate.peakCorrelation > configuration.maxReferenceLikeness) return skip(SkipReason::tracksAppearIdentical, report);

    const float threshold = std::max(configuration.coherenceFloor, estimate.peakCorrelation * configuration.coherenceRatio);
    const micleak::LinearCancellation cancellation =
        micleak::cancelLinearPath(mic, app, lag, sampleRate, threshold, configuration);
    report.coherentBlocks = cancellation.coherentBlocks;
    report.decoyBlocks = cancellation.decoyBlocks;
    report.trainingBlocks = cancellation.trainingBlocks;
    if (cancellation.trainingBlocks < configuration.minTrainingBlocks) return skip(SkipReason::noCleanLeakBlocks, report);

    const auto evidence = muteEvidence(mic, app, sampleRate, estimate, configuration);
    std::vector<float> out = micleak::suppressResidualEcho(cancellation.residual, cancellation.echo, configuration);
    int muted = 0;
    if (configuration.muteLeakOnlyBlocks && evidence && evidence->second > 0 &&
        evidence->first >= configuration.muteEvidenceMargin * evidence->second) {
        out = applyMute(out, cancellation.muteMask, configuration);
        muted = static_cast<int>(std::count(cancellation.muteMask.begin(), cancellation.muteMask.end(), true));
    }

    const float retained = energyRatio(out, mic);
    if (!std::isfinite(retained) || retained > 1) return skip(SkipReason::filterDiverged, report);

    report.priorDelaySeconds = micDelay;
    report.couplingDB = meanSquareDB(cancellation.echo) - meanSquareDB(app);
    report.energyRetained = retained;
    report.mutedBlocks = muted;
    report.muteLeakEvidence = evidence ? evidence->first : 0;
    report.muteChanceLevel = evidence ? evidence->second : 0;
    report.skipped = std::nullopt;
    return Outcome{std::move(out), report};
}
