#pragma once

#include <Vocalbrook/TTS/NeuTts/NeuTtsErrors.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

class NeuTtsBpeTokenizer;

// The token sequence the language model continues: a stock speaker's reference (its words and
// its recording's codec codes) before the new text, so that the model speaks the text in that
// voice; and the way back from generated tokens to codec codes.
class NeuTtsPrompt {
public:
    NeuTtsPrompt() = delete;

    using PromptError = NeuTtsPromptError;

    // "samples/<speaker>.json": {"codes": [...], "text": "..."}.
    struct SpeakerReference {
        std::vector<std::int64_t> codes;  // 0 … 65535
        std::string text;

        // Both keys required; a code outside the codebook makes the reference invalid. `speaker`
        // only names the reference in the error.
        static std::expected<SpeakerReference, PromptError> decode(std::string_view json, std::string_view speaker);
        std::string encoded() const;  // "codes" first
        friend bool operator==(const SpeakerReference&, const SpeakerReference&) = default;
    };

    // Curly quotes made straight, then NFKC; nothing else changes.
    static std::string normalizeText(std::string_view text);

    static std::expected<std::vector<std::int64_t>, PromptError> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                                                          const SpeakerReference& reference, std::string_view emotion);

    // The speech tokens among `ids`, as codes; every other id is dropped.
    static std::expected<std::vector<std::int64_t>, PromptError> extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                                              std::span<const std::int64_t> ids);
};

}  // namespace vocalbrook
