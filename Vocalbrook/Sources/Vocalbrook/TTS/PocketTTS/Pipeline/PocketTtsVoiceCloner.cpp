#include "PocketTtsVoiceCloner.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioConverter.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook::PocketTtsVoiceCloner {

namespace {

AppLogger clonerLogger()
{
    return AppLogger("PocketTtsVoiceCloner");
}

PocketTtsFailure clonerFailure(std::string text)
{
    return PocketTTSError::processingFailed(std::move(text));
}

std::string oneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::expected<std::vector<float>, PocketTtsFailure> loadAudio(const std::filesystem::path& file)
{
    const auto format = AudioFormat::make(24000.0, 1, AudioCommonFormat::float32, false);
    if (!format) return std::unexpected(clonerFailure("Failed to create target audio format"));
    const AudioConverter converter(*format, false);
    auto samples = converter.resampleAudioFile(file);
    if (!samples) return std::unexpected(clonerFailure("Failed to load audio file: " + samples.error().userMessage()));
    if (samples->empty())
        return std::unexpected(clonerFailure("Failed to load audio file: Processing failed: Audio file contains no samples"));
    return std::move(*samples);
}

std::vector<float> extractConditioning(const MLMultiArray& array, std::int64_t frames, std::int64_t embDim)
{
    std::vector<float> rows(static_cast<std::size_t>(frames * embDim));
    const auto& strides = array.strides();
    const std::int64_t frameStride = strides.size() < 3 ? embDim : strides[1];
    const std::int64_t valueStride = strides.size() < 3 ? 1 : strides[2];
    const bool half = array.dataType() == MLMultiArrayDataType::float16;
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t d = 0; d < embDim; ++d) {
            const std::int64_t at = f * frameStride + d * valueStride;
            float value;
            if (half) {
                std::uint16_t bits;
                std::memcpy(&bits, static_cast<const std::byte*>(array.dataPointer()) + at * 2, 2);
                value = halfToFloat(bits);
            } else {
                std::memcpy(&value, static_cast<const std::byte*>(array.dataPointer()) + at * 4, 4);
            }
            rows[static_cast<std::size_t>(f * embDim + d)] = value;
        }
    }
    return rows;
}

std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames, const SpeakerProjection& projection)
{
    std::vector<float> result(static_cast<std::size_t>(frames * 1024), 0.0f);
    for (std::int64_t f = 0; f < frames; ++f) {
        float latent[32] = {};
        const float* row = conditioning.data() + f * 1024;
        for (std::int64_t r = 0; r < 1024; ++r) {
            const float x = row[r];
            const float* weights = projection.encoderRecoverPinv.data() + r * 32;
            for (int k = 0; k < 32; ++k) latent[k] += x * weights[k];
        }
        float* out = result.data() + f * 1024;
        for (std::int64_t r = 0; r < 1024; ++r) {
            const float* weights = projection.targetProj.data() + r * 32;
            float sum = 0.0f;
            for (int k = 0; k < 32; ++k) sum += latent[k] * weights[k];
            out[r] = sum;
        }
    }
    return result;
}

}  // namespace

std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::filesystem::path& audioFile, const MLModel& encoder,
                                                               const std::optional<SpeakerProjection>& projection)
{
    auto samples = loadAudio(audioFile);
    if (!samples) return std::unexpected(samples.error());
    return cloneVoice(*samples, encoder, projection);
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::vector<float>& samples, const MLModel& encoder,
                                                               const std::optional<SpeakerProjection>& projection)
{
    const double duration = static_cast<double>(samples.size()) / 24000.0;
    if (!(duration >= minDurationSeconds))
        return std::unexpected(clonerFailure("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum 1.0s required)"));
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
    clonerLogger().info("Encoding " + std::to_string(n) + " samples (" + oneDecimal(duration) + "s) padded/truncated to 240000");
    auto input = MLMultiArray::make({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    if (!input) return std::unexpected(input.error());
    std::memcpy((*input)->dataPointer(), samples.data(), static_cast<std::size_t>(n) * sizeof(float));
    std::map<std::string, MLFeatureValue, std::less<>> features;
    features.emplace("audio", MLFeatureValue::fromMultiArray(std::move(*input)));
    const auto result = encoder.prediction(MLDictionaryFeatureProvider(std::move(features)));
    if (!result) return std::unexpected(result.error());
    const auto value = (*result)->featureValue("conditioning");
    const auto conditioning = value ? value->multiArrayValue() : nullptr;
    if (!conditioning) return std::unexpected(clonerFailure("Failed to get conditioning output from encoder"));
    const auto& shape = conditioning->shape();
    if (shape.size() != 3 || (conditioning->dataType() != MLMultiArrayDataType::float16 && conditioning->dataType() != MLMultiArrayDataType::float32))
        return std::unexpected(clonerFailure("Mimi encoder conditioning is not a [1, frames, values] float array"));
    const std::int64_t available = shape[1];
    const std::int64_t embDim = shape[2];
    const std::int64_t frames = std::min((n + frameSize - 1) / frameSize, available);
    clonerLogger().info("Encoded to " + std::to_string(available) + " frames, using " + std::to_string(frames));
    std::vector<float> rows = extractConditioning(*conditioning, frames, embDim);
    if (projection) {
        if (embDim != 1024 || projection->encoderRecoverPinv.size() != 32768 || projection->targetProj.size() != 32768)
            return std::unexpected(clonerFailure("Speaker projection needs 1024-wide conditioning and two 32768-value matrices"));
        rows = reproject(rows, frames, *projection);
    }
    return PocketTtsVoiceData{std::move(rows), frames, std::nullopt};
}

std::expected<void, PocketTtsFailure> saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file)
{
    // An empty prompt would make a file no load accepts.
    if (voice.promptLength < 1 || voice.audioPrompt.empty())
        return std::unexpected(clonerFailure("Voice has no prompt to save (a stored voice cannot be saved as a cloned voice)"));
    std::string bytes(voice.audioPrompt.size() * 4, '\0');
    for (std::size_t i = 0; i < voice.audioPrompt.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(voice.audioPrompt[i]);
        for (int k = 0; k < 4; ++k) bytes[i * 4 + static_cast<std::size_t>(k)] = static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size() && error == 0) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno != EINTR) error = errno;
        if (count > 0) written += static_cast<std::size_t>(count);
    }
    if (error == 0 && (::fchmod(descriptor, 0644) != 0 || ::fsync(descriptor) != 0)) error = errno;
    if (::close(descriptor) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    clonerLogger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
    return {};
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> loadVoice(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::unexpected(std::error_code(errno ? errno : ENOENT, std::generic_category()));
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    const std::string bytes = buffer.str();
    if (bytes.size() < 4 || (bytes.size() / 4) % 1024 != 0)
        return std::unexpected(clonerFailure("Invalid voice file size: " + std::to_string(bytes.size())
                                             + " bytes (not divisible by embedding dim 1024)"));
    const auto frames = static_cast<std::int64_t>(bytes.size() / 4 / 1024);
    if (frames > maxVoiceFrames)
        return std::unexpected(clonerFailure("Voice file too large: " + std::to_string(frames) + " frames (max 125)"));
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        for (int k = 3; k >= 0; --k) bits = (bits << 8) | static_cast<std::uint8_t>(bytes[i * 4 + static_cast<std::size_t>(k)]);
        values[i] = std::bit_cast<float>(bits);
    }
    clonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames ("
                        + std::to_string(bytes.size() / 1024) + " KB)");
    return PocketTtsVoiceData{std::move(values), frames, std::nullopt};
}

}  // namespace vocalbrook::PocketTtsVoiceCloner
