#include "NeuTtsErrors.h"

#include "NeuTtsConstants.h"

#include <ostream>

namespace vocalbrook {

namespace {

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names)
{
    std::string text;
    for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

}  // namespace

std::string NeuTtsTokenizerError::userMessage() const
{
    switch (kind) {
    case Kind::malformedTokenizerJson: return "Malformed tokenizer.json: " + detail;
    case Kind::unreadable: return "Cannot read tokenizer.json: " + detail;
    case Kind::notJson: return "tokenizer.json is not valid JSON: " + detail;
    case Kind::invalidSplitPattern: return "The split pattern of tokenizer.json does not compile: " + detail;
    }
    return detail;
}

std::string NeuTtsPromptError::userMessage() const
{
    switch (kind) {
    case Kind::unknownSpeaker:
        return "Unknown speaker '" + text + "'. Available: " + joined(NeuTtsConstants::speakers);
    case Kind::unknownEmotion:
        return "Unknown emotion '" + text + "'. Available: " + joined(NeuTtsConstants::emotions);
    case Kind::missingSpecialToken: return "Special token " + text + " missing from tokenizer vocabulary";
    case Kind::promptTooLong:
        return "Prompt is " + std::to_string(count) + " tokens; prefill window is " + std::to_string(limit)
            + ". Use shorter text.";
    case Kind::invalidSpeakerReference:
        return (text.empty() ? std::string("The speaker reference") : "The reference of speaker '" + text + "'")
            + " is invalid: " + detail;
    }
    return text;
}

std::string NeuTtsSynthesisError::userMessage() const
{
    switch (kind) {
    case Kind::missingOutput: return "Model output '" + text + "' missing or has unexpected type";
    case Kind::noSpeechGenerated: return "The language model produced no speech tokens";
    case Kind::invalidTopK: return "topK must be at least 1 (got " + std::to_string(count) + ")";
    case Kind::noCandidateToken:
        return "No token could be sampled: every logit was excluded, NaN or negative infinity";
    case Kind::cancelled: return "NeuTTS synthesis was cancelled";
    case Kind::modelsUnavailable: return "NeuTTS models are unavailable";
    }
    return text;
}

std::string describe(const NeuTtsFailure& failure)
{
    return std::visit(
        [](const auto& error) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(error)>, std::error_code>) return error.message();
            else return error.userMessage();
        },
        failure);
}

std::ostream& operator<<(std::ostream& os, const NeuTtsFailure& failure)
{
    return os << describe(failure);
}

}  // namespace vocalbrook
