#include "SlidingWindowAsrTypes.h"

#include "Vocalbrook/Shared/NumberText.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace vocalbrook {

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source)
{
    SlidingWindowAsrError error;
    error.kind = Kind::streamAlreadyExists;
    error.source = source;
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::string underlying)
{
    SlidingWindowAsrError error;
    error.kind = Kind::audioBufferProcessingFailed;
    error.detail = std::move(underlying);
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::string underlying)
{
    SlidingWindowAsrError error;
    error.kind = Kind::audioConversionFailed;
    error.detail = std::move(underlying);
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(ASRError underlying)
{
    SlidingWindowAsrError error;
    error.kind = Kind::modelProcessingFailed;
    error.detail = underlying.userMessage();
    error.modelError = std::move(underlying);
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message)
{
    SlidingWindowAsrError error;
    error.kind = Kind::invalidConfiguration;
    error.detail = std::move(message);
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded()
{
    return {};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow()
{
    SlidingWindowAsrError error;
    error.kind = Kind::bufferOverflow;
    return error;
}

std::string SlidingWindowAsrError::userMessage() const
{
    switch (kind) {
    case Kind::streamAlreadyExists: return "A stream already exists for source: " + std::string(toString(source));
    case Kind::audioBufferProcessingFailed: return "Audio buffer processing failed: " + detail;
    case Kind::audioConversionFailed: return "Audio conversion failed: " + detail;
    case Kind::modelProcessingFailed: return "Model processing failed: " + detail;
    case Kind::invalidConfiguration: return "Invalid configuration: " + detail;
    case Kind::modelsNotLoaded: return "ASR models have not been loaded";
    case Kind::bufferOverflow: return "Audio buffer overflow occurred";
    }
    return detail;
}

std::string_view toString(SlidingWindowAsrError::Kind kind) noexcept
{
    using Kind = SlidingWindowAsrError::Kind;
    switch (kind) {
    case Kind::streamAlreadyExists: return "streamAlreadyExists";
    case Kind::audioBufferProcessingFailed: return "audioBufferProcessingFailed";
    case Kind::audioConversionFailed: return "audioConversionFailed";
    case Kind::modelProcessingFailed: return "modelProcessingFailed";
    case Kind::invalidConfiguration: return "invalidConfiguration";
    case Kind::modelsNotLoaded: return "modelsNotLoaded";
    case Kind::bufferOverflow: return "bufferOverflow";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const SlidingWindowAsrError& error)
{
    return os << error.userMessage();
}

std::string userMessage(const SlidingWindowAsrFailure& failure)
{
    return std::visit([](const auto& error) { return error.userMessage(); }, failure);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig()
{
    return {};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming()
{
    SlidingWindowAsrConfig config;
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.8;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold)
{
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    config.hypothesisChunkSeconds = std::min(chunkDuration * 0.5, 1.0);
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig config) const
{
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const
{
    SlidingWindowAsrConfig copy = *this;
    copy.language = hint;
    return copy;
}

std::optional<std::int64_t> SlidingWindowAsrConfig::samplesOf(double seconds)
{
    const double samples = std::trunc(seconds * sampleRate);
    // 2^63 is exactly representable; anything from there on does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(samples) || samples >= limit || samples < -limit) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const
{
    return samplesOf(chunkSeconds).value_or(0);
}

std::int64_t SlidingWindowAsrConfig::leftContextSamples() const
{
    return samplesOf(leftContextSeconds).value_or(0);
}

std::int64_t SlidingWindowAsrConfig::rightContextSamples() const
{
    return samplesOf(rightContextSeconds).value_or(0);
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const
{
    // Saturating, so that an absurd configuration still reports a number above the limit.
    std::int64_t sum = 0;
    for (const std::int64_t part : {leftContextSamples(), chunkSamples(), rightContextSamples()}) {
        if (part > 0 && sum > std::numeric_limits<std::int64_t>::max() - part) return std::numeric_limits<std::int64_t>::max();
        if (part < 0 && sum < std::numeric_limits<std::int64_t>::min() - part) return std::numeric_limits<std::int64_t>::min();
        sum += part;
    }
    return sum;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const
{
    return ASRConfig::make(sampleRate, tdtConfig.value_or(TdtConfig::defaultConfig()), 1024, 4, true, 480000,
                           std::nullopt, false, true, 1.5);
}

std::expected<void, SlidingWindowAsrError> SlidingWindowAsrConfig::validate() const
{
    const std::pair<const char*, double> fields[] = {
        {"chunkSeconds", chunkSeconds},
        {"hypothesisChunkSeconds", hypothesisChunkSeconds},
        {"leftContextSeconds", leftContextSeconds},
        {"rightContextSeconds", rightContextSeconds},
        {"minContextForConfirmation", minContextForConfirmation},
        {"confirmationThreshold", confirmationThreshold},
    };
    for (const auto& [name, value] : fields) {
        if (!std::isfinite(value)) {
            return std::unexpected(SlidingWindowAsrError::invalidConfiguration(
                std::string(name) + " must be a finite number, not " + numbertext::shortest(value)));
        }
    }
    for (const auto& [name, value] : {fields[0], fields[2], fields[3]}) {
        if (!samplesOf(value)) {
            return std::unexpected(SlidingWindowAsrError::invalidConfiguration(
                std::string(name) + " = " + numbertext::shortest(value) + "s is too large to count in samples"));
        }
    }
    if (leftContextSamples() < 0 || rightContextSamples() < 0 || leftContextSeconds < 0 || rightContextSeconds < 0) {
        return std::unexpected(SlidingWindowAsrError::invalidConfiguration(
            "context lengths must not be negative (left " + numbertext::shortest(leftContextSeconds) + "s, right "
            + numbertext::shortest(rightContextSeconds) + "s)"));
    }
    if (chunkSamples() < 1) {
        return std::unexpected(SlidingWindowAsrError::invalidConfiguration(
            "chunkSeconds = " + numbertext::shortest(chunkSeconds) + "s is shorter than one sample"));
    }
    const std::int64_t window = windowSamples();
    if (window > maxWindowSamples) {
        return std::unexpected(SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = "
            + numbertext::shortest(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s ("
            + std::to_string(window) + " samples) exceeds the model's maximum input of "
            + numbertext::shortest(15.0) + "s (" + std::to_string(maxWindowSamples) + " samples at 16 kHz)"));
    }
    return {};
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const
{
    std::vector<std::string> pieces;
    pieces.reserve(tokenTimings.size());
    for (const TokenTiming& timing : tokenTimings) pieces.push_back(timing.token);
    return pieces;
}

}  // namespace vocalbrook
