#include "SampleRateQuery.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

namespace audiotap {

std::string_view toString(RateSource source) noexcept {
    switch (source) {
    case RateSource::tap: return "tap";
    case RateSource::consistent: return "consistent";
    case RateSource::mismatchPreferNominal: return "mismatchPreferNominal";
    case RateSource::onlyNominal: return "onlyNominal";
    case RateSource::onlyStream: return "onlyStream";
    case RateSource::requestedFallback: return "requestedFallback";
    }
    return "unknown";
}

std::string_view toString(SampleRateSource source) noexcept {
    switch (source) {
    case SampleRateSource::queriedMatchesRequested: return "queriedMatchesRequested";
    case SampleRateSource::queriedDiffersFromRequested: return "queriedDiffersFromRequested";
    case SampleRateSource::fallbackToRequested: return "fallbackToRequested";
    }
    return "unknown";
}

std::string_view toString(CrossValidationResult::Kind kind) noexcept {
    using Kind = CrossValidationResult::Kind;
    switch (kind) {
    case Kind::consistent: return "consistent";
    case Kind::mismatch: return "mismatch";
    case Kind::onlyNominal: return "onlyNominal";
    case Kind::onlyStream: return "onlyStream";
    case Kind::neitherAvailable: return "neitherAvailable";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, CrossValidationResult::Kind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, RateSource source) { return os << toString(source); }
std::ostream& operator<<(std::ostream& os, SampleRateSource source) { return os << toString(source); }

namespace SampleRateQuery {

bool isPlausible(int64_t rate) noexcept { return rate > 0 && rate <= maxPlausibleRate; }

ResolvedRate chooseRate(int64_t tapRate, int64_t nominalRate, int64_t streamRate, int64_t requestedRate) noexcept {
    int64_t candidate = requestedRate;
    RateSource source = RateSource::requestedFallback;
    if (tapRate > 0) {
        candidate = tapRate;
        source = RateSource::tap;
    } else if (nominalRate > 0 && streamRate > 0) {
        candidate = nominalRate;  // the stream scope can reflect a Bluetooth hands-free profile
        source = streamRate == nominalRate ? RateSource::consistent : RateSource::mismatchPreferNominal;
    } else if (nominalRate > 0) {
        candidate = nominalRate;
        source = RateSource::onlyNominal;
    } else if (streamRate > 0) {
        candidate = streamRate;
        source = RateSource::onlyStream;
    }
    if (source == RateSource::requestedFallback) return {requestedRate, source, false};
    const bool accepted = candidate <= maxPlausibleRate;
    return {accepted ? candidate : requestedRate, source, accepted && candidate != requestedRate};
}

ValidatedSampleRate validateSampleRate(int64_t queriedRate, int64_t requestedRate) noexcept {
    if (!isPlausible(queriedRate)) return {requestedRate, SampleRateSource::fallbackToRequested};
    return {queriedRate, queriedRate == requestedRate ? SampleRateSource::queriedMatchesRequested
                                                      : SampleRateSource::queriedDiffersFromRequested};
}

CrossValidationResult crossValidateRate(int64_t nominalRate, int64_t streamRate) noexcept {
    using Kind = CrossValidationResult::Kind;
    if (nominalRate > 0 && streamRate > 0) {
        if (nominalRate == streamRate) return {.kind = Kind::consistent, .rate = nominalRate};
        return {.kind = Kind::mismatch, .nominal = nominalRate, .stream = streamRate};
    }
    if (nominalRate > 0) return {.kind = Kind::onlyNominal, .rate = nominalRate};
    if (streamRate > 0) return {.kind = Kind::onlyStream, .rate = streamRate};
    return {.kind = Kind::neitherAvailable};
}

int64_t snapToStandardRate(int64_t rate) noexcept {
    int64_t best = standardRates.front();
    int64_t bestDistance = std::llabs(rate - best);
    for (const int64_t candidate : standardRates) {
        const int64_t distance = std::llabs(rate - candidate);
        if (distance < bestDistance) {  // strictly closer: ties keep the lower rate
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<int64_t> inferRateFromDuration(int64_t rawBytes, int64_t bytesPerSample, int64_t channels,
                                             double durationSeconds) noexcept {
    if (rawBytes <= 0 || bytesPerSample <= 0 || channels <= 0 || !(durationSeconds > 1.0)) return std::nullopt;
    const int64_t frames = (rawBytes / bytesPerSample) / channels;
    const double rate = static_cast<double>(frames) / durationSeconds;
    if (!(rate > 7000.0 && rate < static_cast<double>(maxPlausibleRate))) return std::nullopt;
    return static_cast<int64_t>(std::llround(rate));
}

}  // namespace SampleRateQuery

namespace TapFormatResolver {

std::optional<HardwareFormat> tapFormat(HardwareFormat forHardware) noexcept {
    if (forHardware.sampleRate > 0 && forHardware.channelCount > 0) return forHardware;
    return std::nullopt;
}

}  // namespace TapFormatResolver

}  // namespace audiotap
