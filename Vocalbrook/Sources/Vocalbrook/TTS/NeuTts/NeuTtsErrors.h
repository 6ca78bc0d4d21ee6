#pragma once

#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/AssetDownloader.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModelError.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <system_error>
#include <variant>

namespace vocalbrook {

// Reading "tokenizer.json".
struct NeuTtsTokenizerError {
    enum class Kind {
        malformedTokenizerJson,  // detail: what is missing
        unreadable,  // detail: the system's reason
        notJson,  // detail: the parser's reason
        invalidSplitPattern,  // detail: the regular-expression engine's reason
    };
    Kind kind = Kind::malformedTokenizerJson;
    std::string detail;

    std::string userMessage() const;
    friend bool operator==(const NeuTtsTokenizerError&, const NeuTtsTokenizerError&) = default;
};

// Building a prompt and reading speaker references.
struct NeuTtsPromptError {
    enum class Kind {
        unknownSpeaker,  // text: the speaker
        unknownEmotion,  // text: the emotion
        missingSpecialToken,  // text: the token
        promptTooLong,  // count, limit
        invalidSpeakerReference,  // text: the speaker (may be empty), detail: why
    };
    Kind kind = Kind::unknownSpeaker;
    std::string text;
    std::string detail;
    std::int64_t count = 0;
    std::int64_t limit = 0;

    static NeuTtsPromptError unknownSpeaker(std::string speaker) { return {Kind::unknownSpeaker, std::move(speaker), {}, 0, 0}; }
    static NeuTtsPromptError unknownEmotion(std::string emotion) { return {Kind::unknownEmotion, std::move(emotion), {}, 0, 0}; }
    static NeuTtsPromptError missingSpecialToken(std::string token) { return {Kind::missingSpecialToken, std::move(token), {}, 0, 0}; }
    static NeuTtsPromptError promptTooLong(std::int64_t count, std::int64_t limit) { return {Kind::promptTooLong, {}, {}, count, limit}; }
    static NeuTtsPromptError invalidSpeakerReference(std::string speaker, std::string detail)
    {
        return {Kind::invalidSpeakerReference, std::move(speaker), std::move(detail), 0, 0};
    }

    std::string userMessage() const;
    friend bool operator==(const NeuTtsPromptError&, const NeuTtsPromptError&) = default;
};

// Running the models of a synthesis.
struct NeuTtsSynthesisError {
    enum class Kind {
        missingOutput,  // text: the output(s), or "unexpected dataType " and the code
        noSpeechGenerated,
        invalidTopK,  // count: the topK asked for
        noCandidateToken,  // no logit could be sampled (all excluded, NaN or negative infinity)
        cancelled,
        modelsUnavailable,
    };
    Kind kind = Kind::missingOutput;
    std::string text;
    std::int64_t count = 0;

    static NeuTtsSynthesisError missingOutput(std::string output) { return {Kind::missingOutput, std::move(output), 0}; }
    static NeuTtsSynthesisError of(Kind kind, std::int64_t count = 0) { return {kind, {}, count}; }

    std::string userMessage() const;
    friend bool operator==(const NeuTtsSynthesisError&, const NeuTtsSynthesisError&) = default;
};

// What an engine operation ends with: the engine's own errors, or a lower layer's passed on as it came.
using NeuTtsFailure = std::variant<NeuTtsTokenizerError, NeuTtsPromptError, NeuTtsSynthesisError, DownloadError,
                                   AssetDownloader::Error, ModelRegistryError, MLModelError, std::error_code>;

std::string describe(const NeuTtsFailure& failure);
std::ostream& operator<<(std::ostream& os, const NeuTtsFailure& failure);

}  // namespace vocalbrook
