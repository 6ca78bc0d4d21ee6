#pragma once

#include <Vocalbrook/Shared/Download/ModelVariantTypes.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// The numbers of the PocketTTS model family.
namespace PocketTtsConstants {
inline constexpr std::int64_t audioSampleRate = 24000;
inline constexpr std::int64_t samplesPerFrame = 1920;  // 80 ms
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t numLsdSteps = 8;  // run inside the fused flow decoder
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t extraFramesAfterDetection = 2;
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t preferredTokensPerChunk = 50;
inline constexpr std::int64_t maxTokensPerChunk = 512;
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr std::int64_t voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

// The language packs, in their published order.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 10> allPocketTtsLanguages{
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L,
};

std::string_view rawValue(PocketTtsLanguage language) noexcept;  // "english", "french_24l", …
std::string repoSubdirectory(PocketTtsLanguage language);  // "v2.1/" + raw value
int transformerLayers(PocketTtsLanguage language) noexcept;  // 6, or 24 for the "_24l" packs
// Exactly one of the raw values, case and all; nothing otherwise.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text) noexcept;
std::optional<PocketTtsModelPlacement> pocketTtsPlacementFromRawValue(std::string_view text) noexcept;
std::string_view toString(PocketTtsPrecision precision) noexcept;  // "fp16", "int8"

// Per model group, the units a caller asks for; absent: the placement's default.
struct PocketTtsComputeUnits {
    std::optional<MLComputeUnits> conditioner;
    std::optional<MLComputeUnits> flowLM;
    std::optional<MLComputeUnits> flowDecoder;
    std::optional<MLComputeUnits> mimiDecoder;
    std::optional<MLComputeUnits> mimiEncoder;

    struct Resolved {
        MLComputeUnits conditioner;
        MLComputeUnits flowLM;
        MLComputeUnits flowDecoder;
        MLComputeUnits mimiDecoder;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    static PocketTtsComputeUnits defaults() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(MLComputeUnits units);
    Resolved resolved(PocketTtsModelPlacement placement) const;

    friend bool operator==(const PocketTtsComputeUnits&, const PocketTtsComputeUnits&) = default;
};

// The label the model store's load lines give a unit choice: its name, or "unknown(n)".
std::string pocketTtsLabel(MLComputeUnits units);

// The engine's error; every case carries one text.
struct PocketTTSError {
    enum class Kind {
        downloadFailed,
        corruptedModel,
        modelNotFound,
        processingFailed,
    };

    Kind kind = Kind::processingFailed;
    std::string text;

    static PocketTTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static PocketTTSError corruptedModel(std::string text) { return {Kind::corruptedModel, std::move(text)}; }
    static PocketTTSError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    static PocketTTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

    std::string userMessage() const;
    friend bool operator==(const PocketTTSError&, const PocketTTSError&) = default;
};

std::ostream& operator<<(std::ostream& os, const PocketTTSError& error);

}  // namespace vocalbrook
