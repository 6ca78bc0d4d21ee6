#include "Protocol/Generation/CodexProtocolGenerator.h"

#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/ChildProcess.h"
#include "Protocol/CLI/OwnThread.h"
#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"
#include "Protocol/Generation/GenerationText.h"
#include "Protocol/Generation/JsonScanner.h"
#include "Protocol/Generation/LineBuffer.h"
#include "Support/AppPaths.h"
#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

namespace {

TALLYHOLLOW_LOG(codexGeneratorLog, "CodexProtocolGenerator")

std::vector<std::string> codexProtocolGeneratorUserSearchPaths()
{
    const std::string home = PlatformFolders::fromSystem(AppPaths::processEnvironment()).home.string();
    return AssistantBinaryDiscovery::searchDirectories(home, AssistantBinaryDiscovery::installedNodeVersions(home));
}

// Standard error as text. What was kept of a long one may end inside a character: that tail
// is dropped rather than losing the whole text.
std::string errorText(std::string bytes)
{
    for (int cut = 0; cut < 4 && !bytes.empty() && !unicodetext::isValidUtf8(bytes); ++cut) {
        bytes.pop_back();
    }
    return unicodetext::isValidUtf8(bytes) ? unicodetext::trimmed(bytes) : std::string();
}

// Reads one event line in a single pass. An agent message's text goes straight to the end of
// the harvest's text and is taken back when the line turns out to be something else.
class CommonEventScanner {
public:
    CommonEventScanner(std::string_view line, std::string& text) : m_json(line), m_text(text), m_mark(text.size()) {}

    bool scan(std::optional<std::string>& errorMessage)
    {
        if (!topLevel() || !m_json.atEnd()) {
            m_text.resize(m_mark);
            return false;
        }
        bool keepText = false;
        if (m_type == Type::itemCompleted && m_itemIsObject) {
            if (m_itemType == ItemType::agentMessage) {
                keepText = m_itemHasText;
            } else if (m_itemType == ItemType::error && m_itemMessage) {
                errorMessage = std::move(m_itemMessage);
            }
        } else if (m_type == Type::error && m_message) {
            errorMessage = std::move(m_message);
        } else if (m_type == Type::turnFailed && m_errorIsObject && m_errorMessage) {
            errorMessage = std::move(m_errorMessage);
        }
        if (!keepText) {
            m_text.resize(m_mark);
        }
        return true;
    }

private:
    enum class Type { none, itemCompleted, error, turnFailed, other };
    enum class ItemType { none, agentMessage, error, other };

    // A member named again would need the general parser's last-one-wins reading.
    struct Seen {
        unsigned bits = 0;
        bool first(unsigned bit) { return !(std::exchange(bits, bits | bit) & bit); }
    };

    // A string value's meaning; any other value is `none`.
    template <class Word, class Meaning>
    bool word(Word& field, int depth, Meaning meaning)
    {
        if (!m_json.peek('"')) {
            field = Word::none;
            return m_json.skipValue(depth);
        }
        std::string_view value;
        if (!m_json.stringView(value)) {
            return false;
        }
        field = meaning(value);
        return true;
    }

    static Type typeOf(std::string_view value)
    {
        return JsonScanner::is(value, "item.completed") ? Type::itemCompleted
               : JsonScanner::is(value, "error")        ? Type::error
               : JsonScanner::is(value, "turn.failed")  ? Type::turnFailed
                                                        : Type::other;
    }

    static ItemType itemTypeOf(std::string_view value)
    {
        return JsonScanner::is(value, "agent_message") ? ItemType::agentMessage
               : JsonScanner::is(value, "error")       ? ItemType::error
                                                       : ItemType::other;
    }

    bool topLevel()
    {
        Seen seen;
        m_json.skipSpace();
        return m_json.members(0, [&](std::string_view key) {
            if (JsonScanner::is(key, "type")) {
                return seen.first(1) && word(m_type, 1, typeOf);
            }
            if (JsonScanner::is(key, "item")) {
                m_itemIsObject = m_json.peek('{');
                return seen.first(2) && (m_itemIsObject ? item() : m_json.skipValue(1));
            }
            if (JsonScanner::is(key, "message")) {
                return seen.first(4) && m_json.optionalText(m_message, 1);
            }
            if (JsonScanner::is(key, "error")) {
                m_errorIsObject = m_json.peek('{');
                return seen.first(8) && (m_errorIsObject ? error() : m_json.skipValue(1));
            }
            return m_json.skipValue(1);
        });
    }

    bool item()
    {
        Seen seen;
        return m_json.members(1, [&](std::string_view key) {
            if (JsonScanner::is(key, "type")) {
                return seen.first(1) && word(m_itemType, 2, itemTypeOf);
            }
            if (JsonScanner::is(key, "text")) {
                if (!seen.first(2)) {
                    return false;
                }
                m_itemHasText = m_json.peek('"');
                return m_itemHasText ? m_json.string(&m_text) : m_json.skipValue(2);
            }
            if (JsonScanner::is(key, "message")) {
                return seen.first(4) && m_json.optionalText(m_itemMessage, 2);
            }
            return m_json.skipValue(2);
        });
    }

    bool error()
    {
        Seen seen;
        return m_json.members(1, [&](std::string_view key) {
            if (JsonScanner::is(key, "message")) {
                return seen.first(1) && m_json.optionalText(m_errorMessage, 2);
            }
            return m_json.skipValue(2);
        });
    }

    JsonScanner m_json;
    std::string& m_text;
    const std::size_t m_mark;
    Type m_type = Type::none;
    ItemType m_itemType = ItemType::none;
    std::optional<std::string> m_message, m_itemMessage, m_errorMessage;
    bool m_itemIsObject = false, m_itemHasText = false, m_errorIsObject = false;
};

}  // namespace

CodexProtocolGenerator::CodexProtocolGenerator(std::string codexBin, std::string language, std::string model, std::string effort)
    : m_codexBin(std::move(codexBin))
    , m_language(std::move(language))
    , m_model(std::move(model))
    , m_effort(std::move(effort))
{
}

OutputProvenanceDescriptor CodexProtocolGenerator::outputProvenanceDescriptor() const
{
    return {"codex", m_model, OutputExecution::external};
}

std::string CodexProtocolGenerator::resolveCodexPath(const std::string& codexBin, const std::vector<std::string>& searchPaths)
{
    if (codexBin.starts_with("/")) {
        return codexBin;
    }
    for (const auto& folder : searchPaths) {
        const std::string candidate = folder + "/" + codexBin;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return "/usr/bin/env";  // finds the name through the child's PATH
}

std::vector<std::string> CodexProtocolGenerator::buildSubprocessArgs(const std::string& codexBin, const std::string& resolved,
                                                                     const std::string& model, const std::string& effort)
{
    std::vector<std::string> arguments;
    if (resolved == "/usr/bin/env") {
        arguments.push_back(codexBin);
    }
    for (const char* fixed : {"exec", "-", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "--ephemeral",
                              "--ignore-user-config", "--ignore-rules"}) {
        arguments.emplace_back(fixed);
    }
    if (!model.empty()) {
        arguments.emplace_back("-m");
        arguments.push_back(model);
    }
    if (!effort.empty()) {
        arguments.emplace_back("-c");
        arguments.push_back("model_reasoning_effort=" + effort);
    }
    return arguments;
}

CodexProtocolGenerator::Harvest CodexProtocolGenerator::parseEventLine(const std::string& line)
{
    // Read as events, without building a document: a reply is tens of thousands of lines.
    struct Fields : nlohmann::json_sax<nlohmann::json> {
        int depth = 0;
        bool rootIsObject = false;
        std::string nested;  // the member of the top object being read ("item", "error")
        std::string member;
        std::optional<std::string> type, message, itemType, itemText, itemMessage, errorMessage;
        bool itemIsObject = false, errorIsObject = false;

        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool string(string_t& value) override
        {
            if (depth == 1) {
                if (member == "type") {
                    type = value;
                } else if (member == "message") {
                    message = value;
                }
            } else if (depth == 2 && nested == "item") {
                if (member == "type") {
                    itemType = value;
                } else if (member == "text") {
                    itemText = value;
                } else if (member == "message") {
                    itemMessage = value;
                }
            } else if (depth == 2 && nested == "error" && member == "message") {
                errorMessage = value;
            }
            return true;
        }
        bool start_object(std::size_t) override
        {
            if (depth == 0) {
                rootIsObject = true;
            } else if (depth == 1) {
                nested = member;
                if (member == "item") {  // a repeated member counts as its last value
                    itemIsObject = true;
                    itemType.reset(), itemText.reset(), itemMessage.reset();
                } else if (member == "error") {
                    errorIsObject = true;
                    errorMessage.reset();
                }
            }
            ++depth;
            return true;
        }
        bool end_object() override
        {
            if (--depth == 1) {
                nested.clear();
            }
            return true;
        }
        bool start_array(std::size_t) override
        {
            if (depth == 1) {
                nested = member;
                itemIsObject = itemIsObject && member != "item";
                errorIsObject = errorIsObject && member != "error";
            }
            ++depth;
            return true;
        }
        bool end_array() override
        {
            if (--depth == 1) {
                nested.clear();
            }
            return true;
        }
        bool key(string_t& name) override
        {
            member = name;
            if (depth == 1) {
                // A later scalar value replaces an earlier object under the same name.
                itemIsObject = itemIsObject && name != "item";
                errorIsObject = errorIsObject && name != "error";
                if (name == "type") {
                    type.reset();
                } else if (name == "message") {
                    message.reset();
                }
            }
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    };
    Fields fields;
    if (!nlohmann::json::sax_parse(line, &fields) || !fields.rootIsObject) {
        return {};
    }
    if (fields.type == "item.completed" && fields.itemIsObject) {
        if (fields.itemType == "agent_message" && fields.itemText) {
            return {std::move(*fields.itemText), std::nullopt};
        }
        if (fields.itemType == "error") {
            return {{}, std::move(fields.itemMessage)};
        }
        return {};
    }
    if (fields.type == "error") {
        return {{}, std::move(fields.message)};
    }
    if (fields.type == "turn.failed" && fields.errorIsObject) {
        return {{}, std::move(fields.errorMessage)};
    }
    return {};
}

bool CodexProtocolGenerator::readCommonEventLine(std::string_view line, Harvest& into)
{
    std::optional<std::string> errorMessage;
    if (!CommonEventScanner(line, into.text).scan(errorMessage)) {
        return false;
    }
    if (errorMessage) {
        into.errorMessage = std::move(errorMessage);
    }
    return true;
}

ProtocolResult CodexProtocolGenerator::validateGeneratedText(std::string text)
{
    // Trimmed in place, from the ends only: the answer can be megabytes.
    const std::string_view kept = generationtext::trimWhitespace(text);
    if (kept.empty()) {
        return std::unexpected(ProtocolError::emptyProtocol());
    }
    const auto start = std::size_t(kept.data() - text.data());
    text.resize(start + kept.size());
    text.erase(0, start);
    return text;
}

ProtocolResult CodexProtocolGenerator::run(std::string prompt, double limitSeconds, const std::vector<std::string>& searchPaths,
                                           const std::filesystem::path& runtimeDir, const CancellationToken& cancel) const
{
    const std::string path = resolveCodexPath(m_codexBin, searchPaths);
    const std::size_t promptBytes = prompt.size();

    ChildProcess::Spec spec;
    spec.executable = path;
    spec.arguments = buildSubprocessArgs(m_codexBin, path, m_model, m_effort);
    spec.environment = AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
    spec.currentDirectory = ClaudeCLIProtocolGenerator::isolatedWorkingDirectory(runtimeDir);
    spec.input = ChildProcess::Input::feed;
    spec.feed = std::move(prompt);

    // Lines are read as they arrive; a last line without a line feed never counts.
    Harvest harvest;
    LineBuffer lines;
    const auto onLine = [&harvest](std::string_view line) {
        // Nearly every line is an event in a shape the one-pass reader knows: nothing to trim,
        // no UTF-8 check of its own (the reader checks every byte it accepts).
        if (line.size() >= 2 && line.front() == '{' && line.back() == '}' && readCommonEventLine(line, harvest)) {
            return true;
        }
        if (!unicodetext::isValidUtf8(line)) {
            return true;
        }
        // An event line starts and ends with a printable ASCII character: nothing to trim.
        const auto plain = [](char c) { return c > ' ' && c < 0x7f; };
        const std::string trimmed = !line.empty() && plain(line.front()) && plain(line.back()) ? std::string(line) : unicodetext::trimmed(line);
        if (trimmed.empty()) {
            return true;
        }
        auto found = parseEventLine(trimmed);
        harvest.text += found.text;
        if (found.errorMessage) {
            harvest.errorMessage = std::move(found.errorMessage);
        }
        return true;
    };
    ChildProcess::Options options;
    options.timeout = std::chrono::duration<double>(limitSeconds);
    options.cancel = cancel;
    options.keepStdout = false;  // harvested line by line below
    options.onStdout = [&](std::string_view chunk) {
        lines.append(chunk, onLine);
        return ChildProcess::Next::more;
    };

    qCInfo(codexGeneratorLog).noquote() << logging::Line("codex_subprocess_start").field("prompt_bytes", promptBytes);
    auto finished = ChildProcess::run(spec, options);
    if (!finished) {
        qCCritical(codexGeneratorLog).noquote() << logging::Line("codex_not_found").field("bin", m_codexBin);
        return std::unexpected(ProtocolError::cliNotFound(toolName, m_codexBin));
    }
    if (finished->inputError != 0) {
        qCDebug(codexGeneratorLog).noquote() << logging::Line("codex_stdin_write_failed").field("error", std::strerror(finished->inputError));
    }
    if (finished->cancelled) {
        return std::unexpected(ProtocolError::cancelled());
    }
    if (finished->timedOut) {
        qCCritical(codexGeneratorLog).noquote() << logging::Line("codex_timeout");
        return std::unexpected(ProtocolError::timeout(toolName));
    }
    if (finished->status != 0) {
        std::string detail = errorText(std::move(finished->stderrBytes));
        if (detail.empty()) {
            detail = harvest.errorMessage.value_or(std::string());
        }
        qCCritical(codexGeneratorLog).noquote() << logging::Line("codex_failed").field("exit", finished->status);
        return std::unexpected(ProtocolError::cliFailed(toolName, finished->status, detail));
    }
    if (harvest.text.empty() && harvest.errorMessage) {
        return std::unexpected(ProtocolError::cliFailed(toolName, 0, *harvest.errorMessage));
    }
    return validateGeneratedText(std::move(harvest.text));
}

QCoro::Task<ProtocolResult> CodexProtocolGenerator::complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                                             CancellationToken cancel)
{
    // Copies: the generator may be released while the child runs.
    return onOwnThread([self = *this, prompt = system + user, limit = maxSeconds.value_or(defaultLimitSeconds), cancel]() mutable {
        return self.run(std::move(prompt), limit, codexProtocolGeneratorUserSearchPaths(), AppPaths::current().runtimeDir, cancel);
    });
}

QCoro::Task<ProtocolResult> CodexProtocolGenerator::completeChoice(std::string system, std::string user, std::vector<std::string>,
                                                                   std::optional<double> maxSeconds, CancellationToken cancel)
{
    return complete(std::move(system), std::move(user), maxSeconds, std::move(cancel));
}
