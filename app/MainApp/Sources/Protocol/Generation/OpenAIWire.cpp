#include "Protocol/Generation/OpenAIWire.h"

#include "Protocol/Generation/GenerationText.h"
#include "Protocol/Generation/JsonScanner.h"
#include "Support/JsonEncoding.h"

#include <cmath>
#include <limits>
#include <utility>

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

namespace {

// Reads one event's JSON text in a single pass, keeping only the fields a chunk holds. The
// content text goes straight to the end of `content` and is taken back when the event turns out
// not to be understood.
class CommonEventScanner {
public:
    struct Read {
        bool hasContent = false;  // the appended text is the event's content
        std::optional<std::string> reasoning;
        std::optional<std::string> finishReason;
    };

    CommonEventScanner(std::string_view text, std::string& content) : m_json(text), m_content(content), m_mark(content.size()) {}

    std::optional<Read> scan()
    {
        if (!topLevel() || !m_json.atEnd()) {
            m_content.resize(m_mark);
            return std::nullopt;
        }
        return std::move(m_read);
    }

private:
    bool topLevel()
    {
        bool sawChoices = false;
        m_json.skipSpace();
        return m_json.members(0, [&](std::string_view key) {
            if (JsonScanner::is(key, "choices")) {
                if (std::exchange(sawChoices, true)) {
                    return false;  // the general parser keeps the last of repeated keys
                }
                return m_json.peek('[') ? choices() : m_json.skipValue(1);
            }
            if (JsonScanner::is(key, "usage") || JsonScanner::is(key, "timings")) {
                return !m_json.peek('{') && m_json.skipValue(1);  // usage is read by the general parser
            }
            return m_json.skipValue(1);
        });
    }

    bool choices()
    {
        return m_json.elements(1, [&](std::size_t index) {
            return index == 0 && m_json.peek('{') ? choice() : m_json.skipValue(2);
        });
    }

    bool choice()
    {
        bool sawDelta = false;
        bool sawFinish = false;
        return m_json.members(2, [&](std::string_view key) {
            if (JsonScanner::is(key, "delta")) {
                if (std::exchange(sawDelta, true)) {
                    return false;
                }
                return m_json.peek('{') ? delta() : m_json.skipValue(3);
            }
            if (JsonScanner::is(key, "finish_reason")) {
                if (std::exchange(sawFinish, true)) {
                    return false;
                }
                return m_json.optionalText(m_read.finishReason, 3);
            }
            return m_json.skipValue(3);
        });
    }

    bool delta()
    {
        bool sawContent = false;
        bool sawReasoning = false;
        return m_json.members(3, [&](std::string_view key) {
            if (JsonScanner::is(key, "content")) {
                if (std::exchange(sawContent, true)) {
                    return false;
                }
                m_read.hasContent = m_json.peek('"');
                return m_read.hasContent ? m_json.string(&m_content) : m_json.skipValue(4);
            }
            if (JsonScanner::is(key, "reasoning_content")) {
                return !std::exchange(sawReasoning, true) && m_json.optionalText(m_read.reasoning, 4);
            }
            return m_json.skipValue(4);
        });
    }

    JsonScanner m_json;
    std::string& m_content;
    const std::size_t m_mark;
    Read m_read;
};

// The JSON text of a "data:" line; none for other lines and "[DONE]".
std::optional<std::string_view> eventData(std::string_view line)
{
    // Spaces and tabs are single bytes that never occur inside a longer UTF-8 sequence.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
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
    return line;
}

}  // namespace

std::optional<SSEChunk> parseSSELine(std::string_view line)
{
    const auto data = eventData(line);
    if (!data) {
        return std::nullopt;
    }
    if (auto common = chunkFromCommonEvent(*data)) {
        return std::move(*common);
    }
    return chunkFromEvent(*data);
}

void readSSELine(std::string_view line, StreamReading& reading)
{
    const auto data = eventData(line);
    if (!data) {
        return;
    }
    // A long reply is a hundred thousand small events; building a document for each one cost
    // twenty times the reading of the stream, and a copy of each piece of text cost a third.
    if (auto read = CommonEventScanner(*data, reading.content).scan()) {
        if (read->reasoning) {
            reading.reasoningCharacters += generationtext::characterCount(*read->reasoning);
        }
        if (read->finishReason) {
            reading.finishReason = std::move(read->finishReason);
        }
        return;
    }
    auto chunk = chunkFromEvent(*data);
    if (!chunk) {
        return;
    }
    if (chunk->content) {
        reading.content += *chunk->content;
    }
    if (chunk->reasoning) {
        reading.reasoningCharacters += generationtext::characterCount(*chunk->reasoning);
    }
    if (chunk->finishReason) {
        reading.finishReason = std::move(chunk->finishReason);
    }
    if (chunk->usage) {
        reading.usage = std::move(chunk->usage);
    }
}

std::optional<SSEChunk> chunkFromEvent(std::string_view json)
{
    const auto parsed = jsonenc::parse(json);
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

std::optional<std::optional<SSEChunk>> chunkFromCommonEvent(std::string_view json)
{
    std::string content;
    auto read = CommonEventScanner(json, content).scan();
    if (!read) {
        return std::nullopt;
    }
    if (!read->hasContent && !read->reasoning && !read->finishReason) {
        return std::optional<SSEChunk>();
    }
    SSEChunk chunk;
    if (read->hasContent) {
        chunk.content = std::move(content);
    }
    chunk.reasoning = std::move(read->reasoning);
    chunk.finishReason = std::move(read->finishReason);
    return std::optional<SSEChunk>(std::move(chunk));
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
        return {visible, generationtext::characterCount(content) - generationtext::characterCount(visible)};
    }
    return {content, 0};
}

}  // namespace OpenAIWire
