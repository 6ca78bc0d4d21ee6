#pragma once

#include <nlohmann/json.hpp>

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Token usage and speed of one model call, as the server reports it, with the character
// counts of the answer's reasoning and visible text.
struct LLMCallUsage {
    std::int64_t promptTokens = 0;
    std::int64_t cachedPromptTokens = 0;
    std::int64_t completionTokens = 0;
    double promptTokensPerSecond = 0;
    double completionTokensPerSecond = 0;
    std::int64_t reasoningChars = 0;
    std::int64_t contentChars = 0;
    std::optional<std::string> finishReason;

    // From one stream event's "usage" and llama.cpp's "timings" objects; none without either.
    static std::optional<LLMCallUsage> fromChunk(const nlohmann::json& chunk);

    friend bool operator==(const LLMCallUsage&, const LLMCallUsage&) = default;
};

// The chat-completions wire format: request body, stream lines, base address.
namespace OpenAIWire {

// What one stream event adds.
struct SSEChunk {
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    std::optional<std::string> finishReason;
    std::optional<LLMCallUsage> usage;

    friend bool operator==(const SSEChunk&, const SSEChunk&) = default;
};

// An endpoint ending in ".../chat/completions" loses those two components; any other is the base.
QUrl apiBaseURL(const QUrl& endpoint);
// base + "/chat/completions"
QUrl chatCompletionsURL(const QUrl& endpoint);
// base + "/models"
QUrl modelsURL(const QUrl& endpoint);
// The address as logs show it: no user information, query or fragment.
std::string loggable(const QUrl& url);

// A JSON-schema answer format whose one field "choice" is one of `allowed`.
nlohmann::json choiceResponseFormat(const std::vector<std::string>& allowed);
// The request body; none when a text is not UTF-8.
std::optional<std::string> requestBody(std::string_view model, std::string_view system, std::string_view user,
                                       std::int64_t maxOutputTokens, bool includeUsage,
                                       const std::vector<std::string>& choices);

// One line of the event stream: "data:" (with or without a space) and a JSON object; comments,
// other fields, "[DONE]" and events that add nothing give none.
std::optional<SSEChunk> parseSSELine(std::string_view line);

// What a stream's events add up to.
struct StreamReading {
    std::string content;
    std::size_t reasoningCharacters = 0;
    std::optional<std::string> finishReason;  // the last one sent
    std::optional<LLMCallUsage> usage;  // the last one sent

    friend bool operator==(const StreamReading&, const StreamReading&) = default;
};
// Adds what one line of the event stream adds (parseSSELine's chunk) to `reading`, without a
// copy of its text for the common shapes.
void readSSELine(std::string_view line, StreamReading& reading);

// What one event's JSON text adds, read by the general JSON parser.
std::optional<SSEChunk> chunkFromEvent(std::string_view json);
// The same read without building a document, for the shapes servers send on nearly every event.
// The outer none means "not such a shape" (malformed text, a usage object, a repeated key that
// matters, an exponent, deep nesting): chunkFromEvent reads those. Any answer it does give is
// chunkFromEvent's answer.
std::optional<std::optional<SSEChunk>> chunkFromCommonEvent(std::string_view json);

// The visible answer once a leading reasoning block ("<think>…</think>") is set aside, and how
// many characters were set aside.
struct ReasoningSplit {
    std::string_view visible;
    std::size_t removedCharacters = 0;
};
ReasoningSplit splitReasoning(std::string_view content);

}  // namespace OpenAIWire
