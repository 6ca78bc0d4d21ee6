#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"

#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/ChildProcess.h"
#include "Protocol/CLI/OwnThread.h"
#include "Protocol/Generation/LineBuffer.h"
#include "Support/AppPaths.h"
#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

TALLYHOLLOW_LOG(claudeGeneratorLog, "ClaudeCLIProtocolGenerator")

std::vector<std::string> userSearchPaths()
{
    const std::string home = PlatformFolders::fromSystem(AppPaths::processEnvironment()).home.string();
    return AssistantBinaryDiscovery::searchDirectories(home, AssistantBinaryDiscovery::installedNodeVersions(home));
}

}  // namespace

ClaudeCLIProtocolGenerator::ClaudeCLIProtocolGenerator(std::string claudeBin, std::string language, std::string model, std::string effort)
    : m_claudeBin(std::move(claudeBin))
    , m_language(std::move(language))
    , m_model(std::move(model))
    , m_effort(std::move(effort))
{
}

OutputProvenanceDescriptor ClaudeCLIProtocolGenerator::outputProvenanceDescriptor() const
{
    return {"claudeCLI", m_model, OutputExecution::external};
}

std::optional<std::filesystem::path> ClaudeCLIProtocolGenerator::isolatedWorkingDirectory(const std::filesystem::path& runtimeDir)
{
    const auto folder = runtimeDir / "claude-workdir";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        qCCritical(claudeGeneratorLog).noquote() << logging::Line("claude_workdir_failed").field("error", error.message());
        return std::nullopt;
    }
    return folder;
}

std::string ClaudeCLIProtocolGenerator::resolveClaudePath(const std::string& claudeBin, const std::vector<std::string>& searchPaths)
{
    if (claudeBin.starts_with("/")) {
        return claudeBin;
    }
    for (const auto& folder : searchPaths) {
        const std::string candidate = folder + "/" + claudeBin;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return "/usr/bin/env";  // finds the name through the child's PATH
}

std::vector<std::string> ClaudeCLIProtocolGenerator::arguments(const std::string& resolvedPath, const ClaudeCodeCapabilities& flags) const
{
    std::vector<std::string> arguments;
    if (resolvedPath == "/usr/bin/env") {
        arguments.push_back(m_claudeBin);
    }
    for (const char* fixed : {"-p", "-", "--output-format", "stream-json", "--verbose", "--model"}) {
        arguments.emplace_back(fixed);
    }
    arguments.push_back(m_model);
    if (flags.supportsEffort && !m_effort.empty()) {
        arguments.emplace_back("--effort");
        arguments.push_back(m_effort);
    }
    if (flags.supportsStrictMCPConfig) {
        arguments.emplace_back("--strict-mcp-config");
    }
    if (flags.supportsNoSessionPersistence) {
        arguments.emplace_back("--no-session-persistence");
    }
    return arguments;
}

std::optional<std::string> ClaudeCLIProtocolGenerator::parseStreamJSONLine(const std::string& line)
{
    const auto event = vocalbrook::parseJson(line);
    if (!event.is_object()) {
        return std::nullopt;
    }
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) {
        return std::nullopt;
    }
    if (*type == "content_block_delta") {
        const auto delta = event.find("delta");
        if (delta != event.end() && delta->is_object() && delta->value("type", nlohmann::json()) == "text_delta"
            && delta->contains("text") && (*delta)["text"].is_string()) {
            return (*delta)["text"].get<std::string>();
        }
        return std::nullopt;
    }
    if (*type == "assistant") {
        const auto message = event.find("message");
        if (message == event.end() || !message->is_object() || !message->contains("content") || !(*message)["content"].is_array()) {
            return std::nullopt;
        }
        const auto& content = (*message)["content"];
        if (!std::all_of(content.begin(), content.end(), [](const nlohmann::json& item) { return item.is_object(); })) {
            return std::nullopt;
        }
        for (const auto& item : content) {
            if (item.value("type", nlohmann::json()) == "text" && item.contains("text") && item["text"].is_string()) {
                return item["text"].get<std::string>();  // later text elements of the message are not used
            }
        }
    }
    return std::nullopt;
}

ProtocolResult ClaudeCLIProtocolGenerator::validateGeneratedText(const std::string& text)
{
    std::string trimmed = unicodetext::trimmed(text);
    if (trimmed.empty()) {
        return std::unexpected(ProtocolError::emptyProtocol());
    }
    return trimmed;
}

ProtocolResult ClaudeCLIProtocolGenerator::run(const std::string& prompt, double limitSeconds, const std::vector<std::string>& searchPaths,
                                               const std::filesystem::path& runtimeDir, const CancellationToken& cancel) const
{
    const std::string path = resolveClaudePath(m_claudeBin, searchPaths);
    const auto flags = ClaudeCodeCapabilityCache::shared().capabilitiesBlocking(path, searchPaths);

    ChildProcess::Spec spec;
    spec.executable = path;
    spec.arguments = arguments(path, flags);
    spec.environment = AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
    spec.currentDirectory = isolatedWorkingDirectory(runtimeDir);
    spec.input = ChildProcess::Input::feed;
    spec.feed = prompt;

    // Lines are read as they arrive; a last line without a line feed never counts.
    std::vector<std::string> parts;
    LineBuffer lines;
    const auto onLine = [&parts](std::string_view line) {
        if (!unicodetext::isValidUtf8(line)) {
            return true;
        }
        const std::string trimmed = unicodetext::trimmed(line);
        if (trimmed.empty()) {
            return true;
        }
        if (auto part = parseStreamJSONLine(trimmed)) {
            parts.push_back(std::move(*part));
        }
        return true;
    };
    ChildProcess::Options options;
    options.timeout = std::chrono::duration<double>(limitSeconds);
    options.cancel = cancel;
    options.keepStdout = false;  // read line by line below
    options.onStdout = [&](std::string_view chunk) {
        lines.append(chunk, onLine);
        return ChildProcess::Next::more;
    };
    qCInfo(claudeGeneratorLog).noquote() << logging::Line("claude_cli_subprocess_start").field("prompt_bytes", prompt.size());
    const auto started = std::chrono::steady_clock::now();
    auto finished = ChildProcess::run(spec, options);
    if (!finished) {
        qCCritical(claudeGeneratorLog).noquote() << logging::Line("claude_cli_not_found")
                                                        .field("bin", m_claudeBin)
                                                        .field("resolvedPath", path)
                                                        .field("error", "launch failed");
        return std::unexpected(ProtocolError::cliNotFound(toolName, m_claudeBin));
    }
    if (finished->cancelled) {
        return std::unexpected(ProtocolError::cancelled());
    }
    if (finished->timedOut) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1fs",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        qCCritical(claudeGeneratorLog).noquote() << logging::Line("claude_cli_timeout")
                                                        .field("elapsed", elapsed)
                                                        .field("parts_received", parts.size());
        return std::unexpected(ProtocolError::timeout(toolName));
    }
    if (finished->status != 0) {
        const std::string errorText =
            unicodetext::isValidUtf8(finished->stderrBytes) ? unicodetext::trimmed(finished->stderrBytes) : std::string();
        qCCritical(claudeGeneratorLog).noquote() << logging::Line("claude_cli_failed")
                                                        .field("exit", finished->status)
                                                        .field("stderr", logging::Private {errorText});
        return std::unexpected(ProtocolError::cliFailed(toolName, finished->status, errorText));
    }
    std::string text;
    for (const auto& part : parts) {
        text += part;
    }
    return validateGeneratedText(text);
}

QCoro::Task<ProtocolResult> ClaudeCLIProtocolGenerator::complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                                                 CancellationToken cancel)
{
    // Copies: the generator may be released while the child runs.
    return onOwnThread([self = *this, prompt = system + user, limit = maxSeconds.value_or(defaultLimitSeconds), cancel] {
        return self.run(prompt, limit, userSearchPaths(), AppPaths::current().runtimeDir, cancel);
    });
}

QCoro::Task<ProtocolResult> ClaudeCLIProtocolGenerator::completeChoice(std::string system, std::string user, std::vector<std::string>,
                                                                       std::optional<double> maxSeconds, CancellationToken cancel)
{
    return complete(std::move(system), std::move(user), maxSeconds, std::move(cancel));
}
