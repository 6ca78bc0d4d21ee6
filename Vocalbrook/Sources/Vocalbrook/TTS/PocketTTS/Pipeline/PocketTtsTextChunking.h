#pragma once

#include <Vocalbrook/TTS/PocketTTS/PocketTtsConfig.h>
#include <Vocalbrook/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::PocketTtsSynthesizer {

// One piece of text the engine generates in one pass.
struct TextChunk {
    std::string text;  // cleaned, not yet normalised
    bool isMidSentence = false;  // continues a sentence an earlier chunk began
    friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

struct NormalizedText {
    std::string text;
    std::int64_t framesAfterEos = 0;
    friend bool operator==(const NormalizedText&, const NormalizedText&) = default;
};

// Straight quotes, single spaces, capital start, final punctuation, short texts padded.
NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language);
std::vector<std::string> splitOversizedSentence(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language);

// Cuts text into chunks within the token budget and, given the voice's cache position, within
// the cache: sentences first, then clauses, then words; small neighbours merged back up to the
// preferred size.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition,
                                             PocketTtsLanguage language);

// The token budget that leaves the cache room for generation after the voice conditioning.
std::expected<std::int64_t, PocketTTSError> effectiveMaxTokensPerChunk(std::int64_t requested,
                                                                       std::int64_t voiceCachePosition);

// Frames a text is expected to need: half a second a word plus two seconds, at 12.5 per second.
std::int64_t estimateRequiredCacheFrames(std::string_view text);

}  // namespace vocalbrook::PocketTtsSynthesizer
