#include "Protocol/Generation/CodexProtocolGenerator.h"

#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/ChildProcess.h"
#include "Protocol/CLI/OwnThread.h"
#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"
#include "Support/AppPaths.h"
#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace {

TALLYHOLLOW_LOG(codexGeneratorLog, "CodexProtocolGenerator")

std::vector<std::string> userSearchPaths()
{
    const std::string home = PlatformFolders::fromSystem(AppPaths::processEnvironment()).home.string();
    return AssistantBinaryDiscovery::searchDirectories(home, AssistantBinaryDiscovery::installedNodeVersions(home));
}

std::optional<std::string> stringAt(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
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
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) {
        return {};
    }
    const auto type = stringAt(event, "type");
    if (type == "item.completed") {
        const auto item = event.find("item");
        if (item == event.end() || !item->is_object()) {
            return {};
        }
        const auto kind = stringAt(*item, "type");
        if (kind == "agent_message") {
            if (auto text = stringAt(*item, "text")) {
                return {std::move(*text), std::nullopt};
            }
        } else if (kind == "error") {
            return {{}, stringAt(*item, "message")};
        }
        return {};
    }
    if (type == "error") {
        return {{}, stringAt(event, "message")};
    }
    if (type == "turn.failed") {
        const auto error = event.find("error");
        if (error != event.end() && error->is_object()) {
            return {{}, stringAt(*error, "message")};
        }
    }
    return {};
}

ProtocolResult CodexProtocolGenerator::validateGeneratedText(const std::string& text)
{
    std::string trimmed = unicodetext::trimmed(text);
    if (trimmed.empty()) {
        return std::unexpected(ProtocolError::emptyProtocol());
    }
    return trimmed;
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
    std::string buffer;
    ChildProcess::Options options;
    options.timeout = std::chrono::duration<double>(limitSeconds);
    options.cancel = cancel;
    options.keepStdout = false;  // harvested line by line below
    options.onStdout = [&](std::string_view chunk) {
        buffer.append(chunk);
        std::size_t start = 0;
        for (auto end = buffer.find('\n', start); end != std::string::npos; end = buffer.find('\n', start)) {
            const std::string_view line(buffer.data() + start, end - start);
            start = end + 1;
            if (!unicodetext::isValidUtf8(line)) {
                continue;
            }
            const std::string trimmed = unicodetext::trimmed(line);
            if (trimmed.empty()) {
                continue;
            }
            auto found = parseEventLine(trimmed);
            harvest.text += found.text;
            if (found.errorMessage) {
                harvest.errorMessage = std::move(found.errorMessage);
            }
        }
        buffer.erase(0, start);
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
    return validateGeneratedText(harvest.text);
}

QCoro::Task<ProtocolResult> CodexProtocolGenerator::complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                                             CancellationToken cancel)
{
    // Copies: the generator may be released while the child runs.
    return onOwnThread([self = *this, prompt = system + user, limit = maxSeconds.value_or(defaultLimitSeconds), cancel]() mutable {
        return self.run(std::move(prompt), limit, userSearchPaths(), AppPaths::current().runtimeDir, cancel);
    });
}

QCoro::Task<ProtocolResult> CodexProtocolGenerator::completeChoice(std::string system, std::string user, std::vector<std::string>,
                                                                   std::optional<double> maxSeconds, CancellationToken cancel)
{
    return complete(std::move(system), std::move(user), maxSeconds, std::move(cancel));
}
