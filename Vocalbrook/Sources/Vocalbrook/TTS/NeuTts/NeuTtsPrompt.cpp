#include "NeuTtsPrompt.h"

#include "NeuTtsConstants.h"

#include <Vocalbrook/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace vocalbrook {

namespace {

using Json = nlohmann::json;
using PromptFailure = NeuTtsPromptError;

constexpr std::string_view textStart = "<|TEXT_PROMPT_START|>";
constexpr std::string_view textEnd = "<|TEXT_PROMPT_END|>";
constexpr std::string_view speechStart = "<|SPEECH_GENERATION_START|>";
constexpr std::string_view speechZero = "<|speech_0|>";

std::expected<std::int64_t, PromptFailure> special(const NeuTtsBpeTokenizer& tokenizer, std::string_view token)
{
    const auto id = tokenizer.specialTokenId(token);
    if (!id) return std::unexpected(PromptFailure::missingSpecialToken(std::string(token)));
    return *id;
}

// The first speech token's id; every speech id (base + code) must still fit the model's int32 input.
std::expected<std::int64_t, PromptFailure> speechBase(const NeuTtsBpeTokenizer& tokenizer)
{
    const auto base = special(tokenizer, speechZero);
    if (base && *base > std::numeric_limits<std::int32_t>::max() - (NeuTtsConstants::codebookSize - 1))
        return std::unexpected(PromptFailure::missingSpecialToken(std::string(speechZero)));
    return base;
}

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::expected<NeuTtsPrompt::SpeakerReference, NeuTtsPromptError> NeuTtsPrompt::SpeakerReference::decode(std::string_view json,
                                                                                                        std::string_view speaker)
{
    const auto invalid = [&](std::string detail) { return std::unexpected(PromptFailure::invalidSpeakerReference(std::string(speaker), std::move(detail))); };
    Json root;
    try {
        root = Json::parse(json);
    } catch (const Json::exception& failure) {
        return invalid(std::string("not JSON: ") + failure.what());
    }
    if (!root.is_object()) return invalid("not a JSON object");
    const auto codes = root.find("codes");
    if (codes == root.end() || !codes->is_array()) return invalid("\"codes\" is missing or not an array");
    const auto text = root.find("text");
    if (text == root.end() || !text->is_string()) return invalid("\"text\" is missing or not a string");
    SpeakerReference reference;
    reference.codes.reserve(codes->size());
    for (std::size_t i = 0; i < codes->size(); ++i) {
        const Json& code = (*codes)[i];
        if (!code.is_number_integer()) return invalid("code " + std::to_string(i) + " is not an integer");
        // Out-of-range codes would otherwise become text or control tokens in the prompt.
        const bool inRange = code.is_number_unsigned()
            ? code.get<std::uint64_t>() < static_cast<std::uint64_t>(NeuTtsConstants::codebookSize)
            : code.get<std::int64_t>() >= 0 && code.get<std::int64_t>() < NeuTtsConstants::codebookSize;
        if (!inRange) return invalid("code " + std::to_string(i) + " (" + code.dump() + ") is outside 0…65535");
        reference.codes.push_back(code.get<std::int64_t>());
    }
    reference.text = text->get<std::string>();
    return reference;
}

std::string NeuTtsPrompt::SpeakerReference::encoded() const
{
    // Written by hand so that "codes" comes first whatever the JSON library orders keys by.
    return "{\"codes\":" + Json(codes).dump() + ",\"text\":" + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

std::string NeuTtsPrompt::normalizeText(std::string_view text)
{
    std::string straight = replaced(std::string(text), "\u2018", "'");
    straight = replaced(std::move(straight), "\u2019", "'");
    straight = replaced(std::move(straight), "\u201C", "\"");
    straight = replaced(std::move(straight), "\u201D", "\"");
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return straight;
    const icu::UnicodeString normalized = nfkc->normalize(icu::UnicodeString::fromUTF8(straight), status);
    if (U_FAILURE(status)) return straight;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::expected<std::vector<std::int64_t>, NeuTtsPromptError> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                                                                    const SpeakerReference& reference, std::string_view emotion)
{
    const auto& emotions = NeuTtsConstants::emotions;
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end())
        return std::unexpected(PromptFailure::unknownEmotion(std::string(emotion)));
    // A reference built in code rather than read from a file gets the same range check.
    for (std::size_t i = 0; i < reference.codes.size(); ++i) {
        if (reference.codes[i] < 0 || reference.codes[i] >= NeuTtsConstants::codebookSize)
            return std::unexpected(PromptFailure::invalidSpeakerReference(
                {}, "code " + std::to_string(i) + " (" + std::to_string(reference.codes[i]) + ") is outside 0…65535"));
    }

    const std::string referenceText = normalizeText(reference.text);
    const std::string inputText = normalizeText(text);
    std::vector<std::int64_t> textIds;
    if (emotion == "neutral") {
        textIds = tokenizer.encode(referenceText + " " + inputText);
    } else {
        std::string upper(emotion);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const auto emotionId = special(tokenizer, "<|" + upper + "|>");
        if (!emotionId) return std::unexpected(emotionId.error());
        textIds = tokenizer.encode(referenceText);
        textIds.push_back(*emotionId);
        const auto inputIds = tokenizer.encode(inputText);
        textIds.insert(textIds.end(), inputIds.begin(), inputIds.end());
    }

    const auto base = speechBase(tokenizer);
    if (!base) return std::unexpected(base.error());
    std::int64_t markers[3] = {};
    const std::string_view names[3] = {textStart, textEnd, speechStart};
    for (int i = 0; i < 3; ++i) {
        const auto id = special(tokenizer, names[i]);
        if (!id) return std::unexpected(id.error());
        markers[i] = *id;
    }

    std::vector<std::int64_t> ids;
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(markers[0]);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(markers[1]);
    ids.push_back(markers[2]);
    for (const std::int64_t code : reference.codes) ids.push_back(*base + code);
    if (static_cast<std::int64_t>(ids.size()) > NeuTtsConstants::prefillLength)
        return std::unexpected(PromptFailure::promptTooLong(static_cast<std::int64_t>(ids.size()), NeuTtsConstants::prefillLength));
    return ids;
}

std::expected<std::vector<std::int64_t>, NeuTtsPromptError> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                                                        std::span<const std::int64_t> ids)
{
    const auto base = speechBase(tokenizer);
    if (!base) return std::unexpected(base.error());
    std::vector<std::int64_t> codes;
    codes.reserve(ids.size());
    for (const std::int64_t id : ids) {
        const std::int64_t code = id - *base;
        if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(code);
    }
    return codes;
}

}  // namespace vocalbrook
