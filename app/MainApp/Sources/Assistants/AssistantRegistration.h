#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Registering the companion with assistant hosts: the value types and the pure decisions
// (reading a host's registration, the steps of a change, a family's row status, quoting).
enum class AssistantFamily { claude, codex };
enum class AssistantHost { claudeDesktop, claudeCode, codex };
enum class AssistantAction { connect, remove, replace, manageInApp };

std::string_view toString(AssistantFamily family);
std::string_view toString(AssistantHost host);
std::optional<AssistantHost> assistantHostFromString(std::string_view text);
std::vector<AssistantHost> hostsOf(AssistantFamily family);

struct HostEntry {
    enum class Kind { other, absent, ours, turnedOff, unreadable };
    Kind kind = Kind::absent;
    std::string command;  // other: the registered command line as displayed

    static HostEntry other(std::string command) { return {Kind::other, std::move(command)}; }
    static HostEntry of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

struct AssistantStep {
    AssistantHost host = AssistantHost::claudeCode;
    std::string executable;
    std::vector<std::string> arguments;

    // Claude Desktop: the quoted companion path; otherwise the command line.
    std::string displayed() const;
    friend bool operator==(const AssistantStep&, const AssistantStep&) = default;
};

using HostEntries = std::map<AssistantHost, HostEntry>;
using HostExecutables = std::map<AssistantHost, std::string>;

struct AssistantPlan {
    AssistantFamily family = AssistantFamily::claude;
    AssistantAction action = AssistantAction::connect;
    std::vector<AssistantStep> steps;
    std::map<AssistantHost, std::string> replacing;  // the foreign command lines replaced
    HostEntries basedOn;

    // Connects the family's hosts that have no registration and replaces foreign ones.
    static std::optional<AssistantPlan> make(AssistantFamily family, const HostEntries& entries, const HostExecutables& executables,
                                             const std::string& bridgePath);
    // Removes this application's own registrations where the host has a removal command.
    static std::optional<AssistantPlan> removal(AssistantFamily family, const HostEntries& entries, const HostExecutables& executables);
    friend bool operator==(const AssistantPlan&, const AssistantPlan&) = default;
};

struct AssistantRowStatus {
    enum class Kind {
        connectedOnly,
        turnedOffInApp,
        conflict,
        working,
        failed,
        checking,
        notConnected,
        connected,
        restartPending,
        finishInApp,
        unreadable,
        notInApplications,
    };
    Kind kind = Kind::checking;
    std::optional<AssistantHost> host;  // connectedOnly, turnedOffInApp, conflict
    std::optional<AssistantAction> action;  // working, failed

    static AssistantRowStatus of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }
    static AssistantRowStatus forHost(Kind kind, AssistantHost host) { return {kind, host, std::nullopt}; }
    static AssistantRowStatus forAction(Kind kind, AssistantAction action) { return {kind, std::nullopt, action}; }
    static AssistantRowStatus aggregate(const HostEntries& entries, const std::vector<AssistantHost>& hosts);
    friend bool operator==(const AssistantRowStatus&, const AssistantRowStatus&) = default;
};

namespace AssistantRegistration {

inline constexpr const char* serverName = "tallyhollow";

std::string quoted(std::string_view word);
std::string displayed(const std::string& executable, const std::vector<std::string>& arguments);
// Ours when the command, run without arguments, is the companion: the same path once "." and
// ".." are resolved, or the same file (a packaged symlink to it is no conflict).
HostEntry entry(const std::string& command, const std::vector<std::string>& arguments, const std::string& bridgePath);
HostEntry claudeCodeEntry(const std::optional<std::string>& config, const std::string& bridgePath);
HostEntry codexEntry(int status, const std::string& stdoutText, const std::string& stderrText, const std::string& bridgePath);
std::vector<std::string> addArguments(AssistantHost host, const std::string& bridgePath);
std::vector<std::string> removeArguments(AssistantHost host);

}  // namespace AssistantRegistration
