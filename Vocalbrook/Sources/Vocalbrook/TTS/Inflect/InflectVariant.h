#pragma once

#include "Vocalbrook/Shared/Download/Repo.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// The two sizes of the Inflect engine.
enum class InflectVariant { micro, nano };

std::string_view rawValue(InflectVariant variant) noexcept;  // "micro", "nano"; also its subfolder
std::optional<InflectVariant> inflectVariantFromRawValue(std::string_view text) noexcept;  // exact, with case
Repo repoOf(InflectVariant variant) noexcept;
std::ostream& operator<<(std::ostream& os, InflectVariant variant);

namespace InflectConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;
inline constexpr int encoderTokens = 512;
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = frameBuckets.back();
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr double edgeFadeMs = 5.0;
inline constexpr int edgeFadeSamples = static_cast<int>(edgeFadeMs * sampleRate / 1000.0);  // 120

// Channels of the encoder's prior statistics and of the synthesizer's latent.
constexpr int interChannels(InflectVariant variant) noexcept
{
    return variant == InflectVariant::micro ? 192 : 128;
}

}  // namespace InflectConstants

// The one error of the Inflect engine.
struct InflectError {
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
        // A failure of another component passed on unchanged (the file system making the cache
        // folder, the model layer making an array): its own description.
        underlying,
    };

    Kind kind = Kind::notInitialized;
    std::string text = {};
    std::string detail = {};  // underlying of corruptedModel
    std::int64_t frames = 0;
    std::int64_t maxFrames = 0;

    static InflectError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static InflectError modelFileNotFound(std::string file) { return {Kind::modelFileNotFound, std::move(file)}; }
    static InflectError corruptedModel(std::string name, std::string underlying)
    {
        return {Kind::corruptedModel, std::move(name), std::move(underlying)};
    }
    static InflectError phonemizationFailed(std::string text) { return {Kind::phonemizationFailed, std::move(text)}; }
    static InflectError inputProcessingFailed(std::string text)
    {
        return {Kind::inputProcessingFailed, std::move(text)};
    }
    static InflectError durationOverflow(std::int64_t frames, std::int64_t maxFrames)
    {
        return {Kind::durationOverflow, {}, {}, frames, maxFrames};
    }
    static InflectError predictionFailed(std::string text) { return {Kind::predictionFailed, std::move(text)}; }
    static InflectError notInitialized() { return {Kind::notInitialized}; }
    static InflectError underlying(std::string description) { return {Kind::underlying, std::move(description)}; }

    std::string userMessage() const;
    friend bool operator==(const InflectError&, const InflectError&) = default;
};

std::string_view toString(InflectError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, InflectError::Kind kind);
std::ostream& operator<<(std::ostream& os, const InflectError& error);

}  // namespace vocalbrook
