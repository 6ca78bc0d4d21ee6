#include "Protocol/Generation/OpenAIWire.h"

#include "Protocol/Generation/GenerationText.h"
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

// Reads one event's JSON text in a single pass, keeping only the fields a chunk holds. It checks
// the whole text as strictly as the general parser does (grammar, UTF-8, escapes, surrogate
// pairs); anything it does not fully understand makes it give up, never guess.
class CommonEventScanner {
public:
    explicit CommonEventScanner(std::string_view text) : m_text(text) {}

    std::optional<std::optional<SSEChunk>> scan()
    {
        SSEChunk chunk;
        skipSpace();
        if (!topLevel(chunk)) {
            return std::nullopt;
        }
        skipSpace();
        if (m_at != m_text.size()) {
            return std::nullopt;
        }
        if (!chunk.content && !chunk.reasoning && !chunk.finishReason) {
            return std::optional<SSEChunk>();
        }
        return std::optional<SSEChunk>(std::move(chunk));
    }

private:
    // Deeper than any event, far below the general parser's limit.
    static constexpr int maxDepth = 32;

    bool topLevel(SSEChunk& chunk)
    {
        bool sawChoices = false;
        return members(0, [&](std::string_view key) {
            if (key == "choices") {
                if (std::exchange(sawChoices, true)) {
                    return false;  // the general parser keeps the last of repeated keys
                }
                return peek('[') ? choices(chunk) : skipValue(1);
            }
            if (key == "usage" || key == "timings") {
                return !peek('{') && skipValue(1);  // usage is read by the general parser
            }
            return skipValue(1);
        });
    }

    bool choices(SSEChunk& chunk)
    {
        ++m_at;  // '['
        skipSpace();
        if (take(']')) {
            return true;
        }
        if (!(peek('{') ? choice(chunk) : skipValue(2))) {
            return false;
        }
        for (;;) {
            skipSpace();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            skipSpace();
            if (!skipValue(2)) {
                return false;
            }
        }
    }

    bool choice(SSEChunk& chunk)
    {
        bool sawDelta = false;
        bool sawFinish = false;
        return members(2, [&](std::string_view key) {
            if (key == "delta") {
                if (std::exchange(sawDelta, true)) {
                    return false;
                }
                return peek('{') ? delta(chunk) : skipValue(3);
            }
            if (key == "finish_reason") {
                if (std::exchange(sawFinish, true)) {
                    return false;
                }
                return optionalText(chunk.finishReason, 3);
            }
            return skipValue(3);
        });
    }

    bool delta(SSEChunk& chunk)
    {
        bool sawContent = false;
        bool sawReasoning = false;
        return members(3, [&](std::string_view key) {
            if (key == "content") {
                return !std::exchange(sawContent, true) && optionalText(chunk.content, 4);
            }
            if (key == "reasoning_content") {
                return !std::exchange(sawReasoning, true) && optionalText(chunk.reasoning, 4);
            }
            return skipValue(4);
        });
    }

    // A string value is kept; any other value means the field is missing.
    bool optionalText(std::optional<std::string>& field, int depth)
    {
        if (!peek('"')) {
            return skipValue(depth);
        }
        field.emplace();
        return string(&*field);
    }

    // The members of the object at m_at; `onMember` reads the value after the key and colon.
    template <class OnMember>
    bool members(int depth, OnMember onMember)
    {
        if (depth >= maxDepth || !take('{')) {
            return false;
        }
        skipSpace();
        if (take('}')) {
            return true;
        }
        for (;;) {
            m_key.clear();
            if (!peek('"') || !string(&m_key)) {
                return false;
            }
            skipSpace();
            if (!take(':')) {
                return false;
            }
            skipSpace();
            // The key is compared before the value is read: a value's own keys overwrite it.
            if (!onMember(std::string_view(m_key))) {
                return false;
            }
            skipSpace();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            skipSpace();
        }
    }

    bool skipValue(int depth)
    {
        if (m_at >= m_text.size() || depth >= maxDepth) {
            return false;
        }
        switch (m_text[m_at]) {
        case '{':
            return members(depth, [&](std::string_view) { return skipValue(depth + 1); });
        case '[':
            return skipArray(depth);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool skipArray(int depth)
    {
        ++m_at;  // '['
        skipSpace();
        if (take(']')) {
            return true;
        }
        for (;;) {
            if (!skipValue(depth + 1)) {
                return false;
            }
            skipSpace();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            skipSpace();
        }
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    // Integers and decimals short enough that no reading of them can overflow; an exponent or a
    // long run of digits is left to the general parser.
    bool number()
    {
        const auto digits = [&] {
            const std::size_t start = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                ++m_at;
            }
            return m_at - start;
        };
        take('-');
        const std::size_t start = m_at;
        const std::size_t whole = digits();
        if (whole == 0 || whole > 18 || (whole > 1 && m_text[start] == '0')) {
            return false;
        }
        if (take('.') && digits() == 0) {
            return false;
        }
        return !(peek('e') || peek('E'));
    }

    // A string at m_at, its value appended to `out` when one is given.
    bool string(std::string* out)
    {
        ++m_at;  // '"'
        for (;;) {
            const std::size_t runStart = m_at;
            while (m_at < m_text.size() && plain(m_text[m_at])) {
                ++m_at;
            }
            if (out) {
                out->append(m_text.substr(runStart, m_at - runStart));
            }
            if (m_at >= m_text.size()) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte == '"') {
                ++m_at;
                return true;
            }
            if (byte == '\\') {
                if (!escape(out)) {
                    return false;
                }
            } else if (byte >= 0x80) {
                const std::size_t length = utf8SequenceLength();
                if (length == 0) {
                    return false;
                }
                if (out) {
                    out->append(m_text.substr(m_at, length));
                }
                m_at += length;
            } else {
                return false;  // a control character must be escaped
            }
        }
    }

    static bool plain(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    }

    bool escape(std::string* out)
    {
        if (m_at + 1 >= m_text.size()) {
            return false;
        }
        const char kind = m_text[m_at + 1];
        m_at += 2;
        char single = 0;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            single = kind;
            break;
        case 'b':
            single = '\b';
            break;
        case 'f':
            single = '\f';
            break;
        case 'n':
            single = '\n';
            break;
        case 'r':
            single = '\r';
            break;
        case 't':
            single = '\t';
            break;
        case 'u':
            return unicodeEscape(out);
        default:
            return false;
        }
        if (out) {
            out->push_back(single);
        }
        return true;
    }

    // "\uXXXX", or two of them for a character beyond the Basic Multilingual Plane; a surrogate
    // without its partner is refused, as the general parser refuses it.
    bool unicodeEscape(std::string* out)
    {
        const auto first = hex4();
        if (!first) {
            return false;
        }
        char32_t scalar = *first;
        if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
            return false;
        }
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (m_text.substr(m_at, 2) != "\\u") {
                return false;
            }
            m_at += 2;
            const auto second = hex4();
            if (!second || *second < 0xDC00 || *second > 0xDFFF) {
                return false;
            }
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*second - 0xDC00);
        }
        if (out) {
            appendUtf8(*out, scalar);
        }
        return true;
    }

    std::optional<char32_t> hex4()
    {
        if (m_at + 4 > m_text.size()) {
            return std::nullopt;
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= char32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= char32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= char32_t(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    static void appendUtf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence at m_at (Unicode's table 3-7), or 0.
    std::size_t utf8SequenceLength() const
    {
        const auto at = [&](std::size_t i) -> unsigned {
            return m_at + i < m_text.size() ? static_cast<unsigned char>(m_text[m_at + i]) : 0u;
        };
        const auto within = [](unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; };
        const unsigned lead = at(0);
        if (within(lead, 0xC2, 0xDF)) {
            return within(at(1), 0x80, 0xBF) ? 2 : 0;
        }
        if (within(lead, 0xE0, 0xEF)) {
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            return within(at(1), low, high) && within(at(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (within(lead, 0xF0, 0xF4)) {
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            return within(at(1), low, high) && within(at(2), 0x80, 0xBF) && within(at(3), 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    void skipSpace()
    {
        while (m_at < m_text.size()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }

    bool peek(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }

    bool take(char c)
    {
        if (!peek(c)) {
            return false;
        }
        ++m_at;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_key;
};

}  // namespace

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
    // A long reply is thousands of small events; building a document for each one cost twenty
    // times the reading of the stream.
    if (auto common = chunkFromCommonEvent(line)) {
        return std::move(*common);
    }
    return chunkFromEvent(line);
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
    return CommonEventScanner(json).scan();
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
