#include "Protocol/Generation/OpenAIWire.h"

#include "Protocol/Generation/GenerationText.h"
#include "Support/JsonEncoding.h"
#include "Support/Text/GraphemeText.h"

#include <cmath>
#include <limits>

namespace {

std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::optional(std::int64_t(value))
                                                                                : std::nullopt;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        // Truncated toward zero; a value outside the range or not finite counts as missing.
        const double value = it->get<double>();
        if (!std::isfinite(value) || value >= 9.2233720368547758e18 || value < -9.2233720368547758e18) {
            return std::nullopt;
        }
        return std::int64_t(value);
    }
    return std::nullopt;
}

std::optional<double> floating(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

const nlohmann::json* objectField(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

QUrl withPath(QUrl url, QString path)
{
    url.setPath(path);
    return url;
}

}  // namespace

std::optional<LLMCallUsage> LLMCallUsage::fromChunk(const nlohmann::json& chunk)
{
    const nlohmann::json* usage = objectField(chunk, "usage");
    const nlohmann::json* timings = objectField(chunk, "timings");
    if (!usage && !timings) {
        return std::nullopt;
    }
    const auto fromTimings = [timings](const char* key) { return timings ? integer(*timings, key) : std::nullopt; };
    const auto fromUsage = [usage](const char* key) { return usage ? integer(*usage, key) : std::nullopt; };
    LLMCallUsage result;
    result.promptTokens = fromTimings("prompt_n").or_else([&] { return fromUsage("prompt_tokens"); }).value_or(0);
    result.completionTokens =
        fromTimings("predicted_n").or_else([&] { return fromUsage("completion_tokens"); }).value_or(0);
    std::optional<std::int64_t> cached = fromTimings("cache_n");
    if (!cached && usage) {
        if (const nlohmann::json* details = objectField(*usage, "prompt_tokens_details")) {
            cached = integer(*details, "cached_tokens");
        }
    }
    result.cachedPromptTokens = cached.value_or(0);
    result.promptTokensPerSecond = timings ? floating(*timings, "prompt_per_second").value_or(0) : 0;
    result.completionTokensPerSecond = timings ? floating(*timings, "predicted_per_second").value_or(0) : 0;
    return result;
}

namespace OpenAIWire {

QUrl apiBaseURL(const QUrl& endpoint)
{
    const QString path = endpoint.path();
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.size() >= 2 && components.last() == QLatin1String("completions")
        && components.at(components.size() - 2) == QLatin1String("chat")) {
        components.removeLast();
        components.removeLast();
        return withPath(endpoint, components.isEmpty() ? QString() : QLatin1Char('/') + components.join(QLatin1Char('/')));
    }
    return endpoint;
}

namespace {

QUrl appending(const QUrl& endpoint, QLatin1String components)
{
    const QUrl base = apiBaseURL(endpoint);
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return withPath(base, path + components);
}

}  // namespace

QUrl chatCompletionsURL(const QUrl& endpoint)
{
    return appending(endpoint, QLatin1String("chat/completions"));
}

QUrl modelsURL(const QUrl& endpoint)
{
    return appending(endpoint, QLatin1String("models"));
}

std::string loggable(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString();
}

nlohmann::json choiceResponseFormat(const std::vector<std::string>& allowed)
{
    return {
        {"type", "json_schema"},
        {"json_schema",
         {{"name", "choice"},
          {"strict", true},
          {"schema",
           {{"type", "object"},
            {"properties", {{"choice", {{"type", "string"}, {"enum", allowed}}}}},
            {"required", {"choice"}},
            {"additionalProperties", false}}}}},
    };
}

std::optional<std::string> requestBody(std::string_view model, std::string_view system, std::string_view user,
                                       std::int64_t maxOutputTokens, bool includeUsage,
                                       const std::vector<std::string>& choices)
{
    nlohmann::json body = {
        {"model", std::string(model)},
        {"messages",
         nlohmann::json::array({{{"role", "system"}, {"content", std::string(system)}},
                                {{"role", "user"}, {"content", std::string(user)}}})},
        {"stream", true},
        {"max_tokens", maxOutputTokens},
    };
    if (includeUsage) {
        body["stream_options"] = {{"include_usage", true}};
    }
    if (!choices.empty()) {
        body["response_format"] = choiceResponseFormat(choices);
    }
    auto text = jsonenc::dumpCanonical(body);
    if (!text) {
        return std::nullopt;
    }
    return std::move(*text);
}

std::optional<SSEChunk> parseSSELine(std::string_view line)
{
    line = generationtext::trimScalars(line, U" \t");
    if (!line.starts_with("data:")) {
        return std::nullopt;
    }
    line.remove_prefix(5);
    // Server-sent events allow "data:" with or without one space before the value.
    if (line.starts_with(' ')) {
        line.remove_prefix(1);
    }
    if (line == "[DONE]") {
        return std::nullopt;
    }
    const auto parsed = jsonenc::parse(line);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    SSEChunk chunk;
    chunk.usage = LLMCallUsage::fromChunk(*parsed);
    const auto choices = parsed->find("choices");
    if (choices != parsed->end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
        const nlohmann::json& first = choices->front();
        if (const nlohmann::json* delta = objectField(first, "delta")) {
            chunk.content = textField(*delta, "content");
            chunk.reasoning = textField(*delta, "reasoning_content");
        }
        chunk.finishReason = textField(first, "finish_reason");
    }
    if (!chunk.content && !chunk.reasoning && !chunk.finishReason && !chunk.usage) {
        return std::nullopt;
    }
    return chunk;
}

ReasoningSplit splitReasoning(std::string_view content)
{
    const std::size_t close = content.find("</think>");
    if (close == std::string_view::npos) {
        return {content, 0};
    }
    const std::size_t before = generationtext::charactersBefore(content, close);
    if (before < 6000 || generationtext::trimWhitespace(content).starts_with("<think>")) {
        const std::string_view after = content.substr(close + 8);
        const std::string_view visible = generationtext::trimWhitespace(after);
        return {visible, graphemetext::count(content) - graphemetext::count(visible)};
    }
    return {content, 0};
}

}  // namespace OpenAIWire
