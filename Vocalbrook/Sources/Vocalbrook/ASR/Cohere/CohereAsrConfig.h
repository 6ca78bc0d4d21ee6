#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// What is fixed about the Cohere-transcribe model family.
namespace CohereAsrConfig {
inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxSamples = 560'000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

// The feature extractor's reference settings.
namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int32_t unkToken = 0;
inline constexpr std::int32_t noSpeechToken = 1;
inline constexpr std::int32_t padToken = 2;
inline constexpr std::int32_t eosToken = 3;
inline constexpr std::int32_t startToken = 4;
inline constexpr std::int32_t pnc = 5;
inline constexpr std::int32_t startOfContext = 7;
inline constexpr std::int32_t noitn = 9;
inline constexpr std::int32_t notimestamp = 11;
inline constexpr std::int32_t nodiarize = 13;
inline constexpr std::int32_t emoUndefined = 16;
inline constexpr std::int32_t wordBoundary = 13764;
}  // namespace SpecialTokens

// The languages the model transcribes, in the order they are listed.
enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean,
};

inline constexpr std::array<Language, 14> allLanguages = {
    Language::english, Language::french,   Language::german,   Language::spanish,    Language::italian,
    Language::portuguese, Language::dutch, Language::polish,   Language::greek,      Language::arabic,
    Language::japanese, Language::chinese, Language::vietnamese, Language::korean};

std::string_view rawValue(Language language) noexcept;  // "en", "fr", …
std::string_view englishName(Language language) noexcept;  // "English", …
std::int32_t tokenId(Language language) noexcept;
// Exactly one of the fourteen codes, case-sensitive.
std::optional<Language> languageFromRawValue(std::string_view raw) noexcept;
// The 10-token task prompt that selects the language (its token twice).
std::vector<std::int32_t> promptSequence(Language language);

std::ostream& operator<<(std::ostream& os, Language language);

}  // namespace CohereAsrConfig

// The engine's one error: a case and its message.
struct CohereAsrError {
    enum class Kind {
        modelNotFound,
        encodingFailed,
        decodingFailed,
        invalidInput,
        generationFailed,  // part of the vocabulary; nothing raises it
        cancelled,
    };

    Kind kind = Kind::invalidInput;
    std::string message;

    static CohereAsrError modelNotFound(std::string message) { return {Kind::modelNotFound, std::move(message)}; }
    static CohereAsrError encodingFailed(std::string message) { return {Kind::encodingFailed, std::move(message)}; }
    static CohereAsrError decodingFailed(std::string message) { return {Kind::decodingFailed, std::move(message)}; }
    static CohereAsrError invalidInput(std::string message) { return {Kind::invalidInput, std::move(message)}; }
    static CohereAsrError generationFailed(std::string message) { return {Kind::generationFailed, std::move(message)}; }
    static CohereAsrError cancelled() { return {Kind::cancelled, {}}; }

    // "Model not found: " + message, "Encoding failed: " + message, …
    std::string userMessage() const;
    friend bool operator==(const CohereAsrError&, const CohereAsrError&) = default;
};

std::string_view toString(CohereAsrError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, CohereAsrError::Kind kind);
std::ostream& operator<<(std::ostream& os, const CohereAsrError& error);

}  // namespace vocalbrook
