#include "DSP/MicLeakSuppressor.h"

#include "DSP/AdaptiveLeakCancellation.h"
#include "DSP/ResidualEchoSuppression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

using micleak::DelayEstimate;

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
    const std::size_t count = mic.size();
    if (count == 0) return std::pair{0.0f, 0.0f};

    // The gated coherence of the band-passed microphone with the band-passed app track at the
    // measured lag (the leak) and at five decoy lags (chance). Only the samples where a reference
    // is above half its RMS take part. Every signal is filtered as it streams past, twice for the
    // references (the gate needs each one's whole energy first), so no filtered track is held.
    const auto D = static_cast<std::int64_t>(configuration.decoyLagSeconds * sampleRate);
    constexpr std::size_t references = 6;
    const std::array<std::int64_t, references> offsets{0, D, -D, 2 * D, -2 * D, 3 * D};
    const auto appCount = static_cast<std::int64_t>(app.size());
    const auto appAt = [&](std::size_t r, std::size_t i) {
        const std::int64_t k = estimate.lagSamples + offsets[r] + static_cast<std::int64_t>(i);
        return k >= 0 && k < appCount ? app[static_cast<std::size_t>(k)] : 0.0f;
    };
    const auto filters = [&] {
        return std::array<micleak::BandPassStream, references>{
            micleak::BandPassStream(sampleRate, configuration.analysisBandHz), micleak::BandPassStream(sampleRate, configuration.analysisBandHz),
            micleak::BandPassStream(sampleRate, configuration.analysisBandHz), micleak::BandPassStream(sampleRate, configuration.analysisBandHz),
            micleak::BandPassStream(sampleRate, configuration.analysisBandHz), micleak::BandPassStream(sampleRate, configuration.analysisBandHz)};
    };

    std::array<double, references> energy{};
    auto energyFilters = filters();
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t r = 0; r < references; ++r) {
            const float v = energyFilters[r].next(appAt(r, i));
            energy[r] += static_cast<double>(v) * v;
        }
    }
    std::array<float, references> gate{};
    for (std::size_t r = 0; r < references; ++r) {
        gate[r] = static_cast<float>(std::sqrt(energy[r] / static_cast<double>(count) * 0.25));
    }

    std::array<double, references> sxy{}, sxx{}, syy{};
    auto referenceFilters = filters();
    micleak::BandPassStream micFilter(sampleRate, configuration.analysisBandHz);
    for (std::size_t i = 0; i < count; ++i) {
        const float m = micFilter.next(mic[i]);
        for (std::size_t r = 0; r < references; ++r) {
            const float x = referenceFilters[r].next(appAt(r, i));
            if (!(std::abs(x) > gate[r])) continue;
            sxy[r] += static_cast<double>(x) * m;
            sxx[r] += static_cast<double>(x) * x;
            syy[r] += static_cast<double>(m) * m;
        }
    }
    const auto coherence = [&](std::size_t r) {
        if (!(sxx[r] > 0) || !(syy[r] > 0)) return 0.0f;
        return static_cast<float>(std::abs(sxy[r]) / std::sqrt(sxx[r] * syy[r]));
    };
    float chance = 0;
    for (std::size_t r = 1; r < references; ++r) chance = std::max(chance, coherence(r));
    return std::pair{coherence(0), chance};
}

std::vector<float> MicLeakSuppressor::applyMute(std::vector<float> samples, const std::vector<bool>& mask,
                                                const Configuration& configuration)
{
    const int B = configuration.blockSize;
    if (B <= 0 || std::find(mask.begin(), mask.end(), true) == mask.end()) return samples;
    const std::size_t count = samples.size();
    const std::size_t block = static_cast<std::size_t>(B);

    // The gain is 0 in masked blocks and 1 elsewhere, with a linear ramp across each edge; where
    // ramps overlap the later edge's ramp wins. Applied in place as one sweep: edges fall on block
    // boundaries, and the ramps start in order, so only the latest one can still cover a sample.
    const auto hard = [&](std::size_t t) { return t / block < mask.size() && mask[t / block] ? 0.0f : 1.0f; };
    struct Ramp {
        std::size_t lo, hi;
        float from, to;
    };
    std::optional<Ramp> latest;
    std::size_t cursor = 0;
    const auto settleUpTo = [&](std::size_t end) {
        for (; cursor < end; ++cursor) {
            const std::size_t t = cursor;
            float gain = hard(t);
            if (latest && t >= latest->lo && t < latest->hi) {
                const Ramp& r = *latest;
                gain = r.from + (r.to - r.from) * static_cast<float>(t - r.lo) / static_cast<float>(r.hi - r.lo - 1);
            }
            samples[t] *= gain;
        }
    };
    if (configuration.muteRampSamples > 1 && count >= 2) {
        const std::size_t h = static_cast<std::size_t>(configuration.muteRampSamples / 2);
        for (std::size_t m = block; m < count; m += block) {
            if (hard(m) == hard(m - 1)) continue;
            const std::size_t lo = m >= h ? m - h : 0;
            const std::size_t hi = std::min(m + h, count);
            if (hi - lo <= 1) continue;
            settleUpTo(lo);
            latest = Ramp{lo, hi, hard(lo), hard(hi - 1)};
        }
    }
    settleUpTo(count);
    return samples;
}

MicLeakSuppressor::Outcome MicLeakSuppressor::suppress(std::span<const float> mic, std::span<const float> app, int sampleRate,
                                                       double micDelay, const Configuration& configuration)
{
    Cleaning cleaning = clean(mic, app, sampleRate, micDelay, configuration);
    if (!cleaning.samples) return Outcome{std::vector<float>(mic.begin(), mic.end()), cleaning.report};
    return Outcome{std::move(*cleaning.samples), cleaning.report};
}

MicLeakSuppressor::Cleaning MicLeakSuppressor::clean(std::span<const float> mic, std::span<const float> app, int sampleRate,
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
        return Cleaning{std::nullopt, report};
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
    micleak::LinearCancellation cancellation = micleak::cancelLinearPath(mic, app, lag, sampleRate, threshold, configuration);
    report.coherentBlocks = cancellation.coherentBlocks;
    report.decoyBlocks = cancellation.decoyBlocks;
    report.trainingBlocks = cancellation.trainingBlocks;
    if (cancellation.trainingBlocks < configuration.minTrainingBlocks) {
        return skip(SkipReason::noCleanLeakBlocks, report);
    }

    const auto evidence = muteEvidence(mic, app, sampleRate, estimate, configuration);
    const float couplingDB = meanSquareDB(cancellation.echo) - meanSquareDB(app);
    // The cleaned track takes over the residual's storage, and the leak estimate goes as soon as
    // it has been used: at most the residual and the estimate are held beside the two inputs.
    std::vector<float> out =
        micleak::suppressResidualEcho(std::move(cancellation.residual), cancellation.echo, configuration);
    std::vector<float>().swap(cancellation.echo);
    int muted = 0;
    if (configuration.muteLeakOnlyBlocks && evidence && evidence->second > 0 &&
        evidence->first >= configuration.muteEvidenceMargin * evidence->second) {
        out = applyMute(std::move(out), cancellation.muteMask, configuration);
        muted = static_cast<int>(std::count(cancellation.muteMask.begin(), cancellation.muteMask.end(), true));
    }

    const float retained = energyRatio(out, mic);
    if (!std::isfinite(retained) || retained > 1) return skip(SkipReason::filterDiverged, report);

    report.priorDelaySeconds = micDelay;
    report.couplingDB = couplingDB;
    report.energyRetained = retained;
    report.mutedBlocks = muted;
    report.muteLeakEvidence = evidence ? evidence->first : 0;
    report.muteChanceLevel = evidence ? evidence->second : 0;
    report.skipped = std::nullopt;
    return Cleaning{std::move(out), report};
}
