#include "Assistants/AssistantRegistration.h"

#include "Support/Text/UnicodeText.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

std::string_view toString(AssistantFamily family)
{
    switch (family) {
    case AssistantFamily::claude: return "claude";
    case AssistantFamily::codex: return "codex";
    }
    return "claude";
}

std::string_view toString(AssistantHost host)
{
    switch (host) {
    case AssistantHost::claudeDesktop: return "claudeDesktop";
    case AssistantHost::claudeCode: return "claudeCode";
    case AssistantHost::codex: return "codex";
    }
    return "codex";
}

std::optional<AssistantHost> assistantHostFromString(std::string_view text)
{
    for (const auto host : {AssistantHost::claudeDesktop, AssistantHost::claudeCode, AssistantHost::codex}) {
        if (toString(host) == text) {
            return host;
        }
    }
    return std::nullopt;
}

std::vector<AssistantHost> hostsOf(AssistantFamily family)
{
    if (family == AssistantFamily::claude) {
        return {AssistantHost::claudeDesktop, AssistantHost::claudeCode};
    }
    return {AssistantHost::codex};
}

std::string AssistantStep::displayed() const
{
    if (host == AssistantHost::claudeDesktop) {
        return AssistantRegistration::quoted(arguments.empty() ? std::string() : arguments.back());
    }
    return AssistantRegistration::displayed(executable, arguments);
}

namespace AssistantRegistration {

std::string quoted(std::string_view word)
{
    if (unicodetext::isWordOf(word, "/._-")) {
        return std::string(word);
    }
    std::string text = "'";
    for (const char c : word) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

std::string displayed(const std::string& executable, const std::vector<std::string>& arguments)
{
    std::string line = AssistantRegistration::quoted(executable);  // qualified: ADL would find std::quoted
    for (const auto& argument : arguments) {
        line += " " + AssistantRegistration::quoted(argument);
    }
    return line;
}

HostEntry entry(const std::string& command, const std::vector<std::string>& arguments, const std::string& bridgePath)
{
    if (arguments.empty() && !command.empty()) {
        const auto normal = [](const std::string& path) { return std::filesystem::path(path).lexically_normal(); };
        std::error_code error;
        if (normal(command) == normal(bridgePath) || std::filesystem::equivalent(command, bridgePath, error)) {
            return HostEntry::of(HostEntry::Kind::ours);
        }
    }
    return HostEntry::other(displayed(command, arguments));
}

namespace {

// The command ("command", else "url", else empty) and the arguments of a server object.
HostEntry serverEntry(const nlohmann::json& server, const std::string& bridgePath)
{
    std::string command;
    if (server.contains("command") && server["command"].is_string()) {
        command = server["command"];
    } else if (server.contains("url") && server["url"].is_string()) {
        command = server["url"];
    }
    std::vector<std::string> arguments;
    if (server.contains("args") && server["args"].is_array()
        && std::all_of(server["args"].begin(), server["args"].end(), [](const nlohmann::json& a) { return a.is_string(); })) {
        arguments = server["args"].get<std::vector<std::string>>();
    }
    return entry(command, arguments, bridgePath);
}

}  // namespace

HostEntry claudeCodeEntry(const std::optional<std::string>& config, const std::string& bridgePath)
{
    if (!config) {
        return HostEntry::of(HostEntry::Kind::absent);
    }
    const auto document = vocalbrook::parseJson(*config);
    if (!document.is_object()) {
        return HostEntry::of(HostEntry::Kind::unreadable);
    }
    const auto servers = document.find("mcpServers");
    if (servers == document.end() || !servers->is_object() || !servers->contains(serverName)) {
        return HostEntry::of(HostEntry::Kind::absent);
    }
    const auto& server = (*servers)[serverName];
    if (!server.is_object()) {
        return HostEntry::other("");
    }
    return serverEntry(server, bridgePath);
}

HostEntry codexEntry(int status, const std::string& stdoutText, const std::string& stderrText, const std::string& bridgePath)
{
    if (status != 0) {
        return (stdoutText + stderrText).find("No MCP server named") != std::string::npos ? HostEntry::of(HostEntry::Kind::absent)
                                                                                        : HostEntry::of(HostEntry::Kind::unreadable);
    }
    const auto document = vocalbrook::parseJson(stdoutText);
    if (!document.is_object() || !document.contains("transport") || !document["transport"].is_object()) {
        return HostEntry::of(HostEntry::Kind::unreadable);
    }
    return serverEntry(document["transport"], bridgePath);
}

std::vector<std::string> addArguments(AssistantHost host, const std::string& bridgePath)
{
    switch (host) {
    case AssistantHost::claudeDesktop: return {"install", bridgePath};
    case AssistantHost::claudeCode: return {"mcp", "add", "--transport", "stdio", "--scope", "user", serverName, "--", bridgePath};
    case AssistantHost::codex: return {"mcp", "add", serverName, "--", bridgePath};
    }
    return {};
}

std::vector<std::string> removeArguments(AssistantHost host)
{
    switch (host) {
    case AssistantHost::claudeDesktop: return {};  // Claude Desktop has no removal step
    case AssistantHost::claudeCode: return {"mcp", "remove", "--scope", "user", serverName};
    case AssistantHost::codex: return {"mcp", "remove", serverName};
    }
    return {};
}

}  // namespace AssistantRegistration

std::optional<AssistantPlan> AssistantPlan::make(AssistantFamily family, const HostEntries& entries, const HostExecutables& executables,
                                                 const std::string& bridgePath)
{
    AssistantPlan plan {family, AssistantAction::connect, {}, {}, entries};
    for (const auto host : hostsOf(family)) {
        const auto executable = executables.find(host);
        const auto found = entries.find(host);
        if (executable == executables.end() || found == entries.end()) {
            continue;
        }
        switch (found->second.kind) {
        case HostEntry::Kind::absent:
            plan.steps.push_back({host, executable->second, AssistantRegistration::addArguments(host, bridgePath)});
            break;
        case HostEntry::Kind::other:
            plan.replacing[host] = found->second.command;
            if (auto removal = AssistantRegistration::removeArguments(host); !removal.empty()) {
                plan.steps.push_back({host, executable->second, std::move(removal)});
            }
            plan.steps.push_back({host, executable->second, AssistantRegistration::addArguments(host, bridgePath)});
            plan.action = AssistantAction::replace;
            break;
        case HostEntry::Kind::ours:
        case HostEntry::Kind::turnedOff:
        case HostEntry::Kind::unreadable:
            break;
        }
    }
    if (plan.steps.empty()) {
        return std::nullopt;
    }
    return plan;
}

std::optional<AssistantPlan> AssistantPlan::removal(AssistantFamily family, const HostEntries& entries, const HostExecutables& executables)
{
    AssistantPlan plan {family, AssistantAction::remove, {}, {}, entries};
    for (const auto host : hostsOf(family)) {
        const auto executable = executables.find(host);
        const auto found = entries.find(host);
        auto arguments = AssistantRegistration::removeArguments(host);
        if (found != entries.end() && found->second.kind == HostEntry::Kind::ours && executable != executables.end() && !arguments.empty()) {
            plan.steps.push_back({host, executable->second, std::move(arguments)});
        }
    }
    if (plan.steps.empty()) {
        return std::nullopt;
    }
    return plan;
}

AssistantRowStatus AssistantRowStatus::aggregate(const HostEntries& entries, const std::vector<AssistantHost>& hosts)
{
    std::vector<std::pair<AssistantHost, HostEntry::Kind>> known;
    for (const auto host : hosts) {
        if (const auto found = entries.find(host); found != entries.end()) {
            known.emplace_back(host, found->second.kind);
        }
    }
    const auto first = [&](HostEntry::Kind kind) -> std::optional<AssistantHost> {
        for (const auto& [host, entryKind] : known) {
            if (entryKind == kind) {
                return host;
            }
        }
        return std::nullopt;
    };
    if (known.empty()) {
        return of(Kind::checking);
    }
    if (first(HostEntry::Kind::unreadable)) {
        return of(Kind::unreadable);
    }
    if (const auto host = first(HostEntry::Kind::other)) {
        return forHost(Kind::conflict, *host);
    }
    if (const auto host = first(HostEntry::Kind::turnedOff)) {
        return forHost(Kind::turnedOffInApp, *host);
    }
    if (std::all_of(known.begin(), known.end(), [](const auto& item) { return item.second == HostEntry::Kind::ours; })) {
        return of(Kind::connected);
    }
    if (const auto host = first(HostEntry::Kind::ours)) {
        return forHost(Kind::connectedOnly, *host);
    }
    return of(Kind::notConnected);
}
