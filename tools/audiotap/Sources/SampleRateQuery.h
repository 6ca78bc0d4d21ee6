#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace audiotap {

enum class RateSource { tap, consistent, mismatchPreferNominal, onlyNominal, onlyStream, requestedFallback };
enum class SampleRateSource { queriedMatchesRequested, queriedDiffersFromRequested, fallbackToRequested };

std::string_view toString(RateSource source) noexcept;
std::string_view toString(SampleRateSource source) noexcept;
std::ostream& operator<<(std::ostream& os, RateSource source);
std::ostream& operator<<(std::ostream& os, SampleRateSource source);

struct ResolvedRate {
    int64_t rate = 0;
    RateSource source = RateSource::requestedFallback;
    bool differsFromRequested = false;
    friend bool operator==(const ResolvedRate&, const ResolvedRate&) = default;
};

struct ValidatedSampleRate {
    int64_t rate = 0;
    SampleRateSource source = SampleRateSource::fallbackToRequested;
    friend bool operator==(const ValidatedSampleRate&, const ValidatedSampleRate&) = default;
};

struct CrossValidationResult {
    enum class Kind { consistent, mismatch, onlyNominal, onlyStream, neitherAvailable };
    Kind kind = Kind::neitherAvailable;
    int64_t rate = 0;     // consistent, onlyNominal, onlyStream
    int64_t nominal = 0;  // mismatch
    int64_t stream = 0;   // mismatch
    friend bool operator==(const CrossValidationResult&, const CrossValidationResult&) = default;
};

std::string_view toString(CrossValidationResult::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, CrossValidationResult::Kind kind);

// Pure decisions about sample rates: no device, no clock.
namespace SampleRateQuery {

inline constexpr int64_t maxPlausibleRate = 384'000;
inline constexpr std::array<int64_t, 12> standardRates{8000,  11025, 16000, 22050,  24000,  32000,
                                                       44100, 48000, 88200, 96000, 176400, 192000};

bool isPlausible(int64_t rate) noexcept;
// A value ≤ 0 means "not available".
ResolvedRate chooseRate(int64_t tapRate, int64_t nominalRate, int64_t streamRate, int64_t requestedRate) noexcept;
ValidatedSampleRate validateSampleRate(int64_t queriedRate, int64_t requestedRate) noexcept;
CrossValidationResult crossValidateRate(int64_t nominalRate, int64_t streamRate) noexcept;
// Nearest standard rate; ties go to the lower one.
int64_t snapToStandardRate(int64_t rate) noexcept;
std::optional<int64_t> inferRateFromDuration(int64_t rawBytes, int64_t bytesPerSample, int64_t channels,
                                             double durationSeconds) noexcept;

}  // namespace SampleRateQuery

struct HardwareFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    friend bool operator==(const HardwareFormat&, const HardwareFormat&) = default;
};

namespace TapFormatResolver {
// The format when it has a positive rate and at least one channel.
std::optional<HardwareFormat> tapFormat(HardwareFormat forHardware) noexcept;
}  // namespace TapFormatResolver

}  // namespace audiotap
