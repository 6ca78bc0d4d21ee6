#pragma once

#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/ClaudeCodeCapabilityCache.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Inspecting the Claude Code tool for the settings: every installation (the search folders and
// Claude Desktop's own copies), the one the back end will use, its version, sign-in state,
// flags and the models its aliases resolve to. Runs that would touch Claude Code's own
// configuration get a throw-away configuration folder.

enum class ClaudeCodeSignIn { signedIn, signedOut, unknown };

struct ClaudeCodeModel {
    std::string alias;  // what "--model" is given
    std::string resolvedID;
    friend bool operator==(const ClaudeCodeModel&, const ClaudeCodeModel&) = default;
};

struct ClaudeCodeInstallation {
    std::string path;
    std::string version;
    ClaudeCodeCapabilities capabilities;
    ClaudeCodeSignIn signIn = ClaudeCodeSignIn::unknown;
    std::vector<ClaudeCodeModel> models;
    bool isDesktopManaged = false;
    friend bool operator==(const ClaudeCodeInstallation&, const ClaudeCodeInstallation&) = default;
};

struct ClaudeCodeCandidate {
    AssistantBinaryDiscovery::Discovered binary;
    ClaudeCodeSignIn signIn = ClaudeCodeSignIn::unknown;
    bool isDesktopManaged = false;
    friend bool operator==(const ClaudeCodeCandidate&, const ClaudeCodeCandidate&) = default;
};

struct ClaudeCodeProbeOutcome {
    enum class Kind { probing, notFound, notClaudeCode, identified };
    Kind kind = Kind::notFound;
    std::string path;  // notClaudeCode
    std::optional<ClaudeCodeInstallation> installation;  // identified
    friend bool operator==(const ClaudeCodeProbeOutcome&, const ClaudeCodeProbeOutcome&) = default;
};

struct ClaudeCodeProbeResult {
    ClaudeCodeProbeOutcome outcome;
    std::vector<AssistantBinaryDiscovery::Discovered> discovered;
    std::vector<ClaudeCodeCandidate> candidates;

    static ClaudeCodeProbeResult probing() { return {{ClaudeCodeProbeOutcome::Kind::probing, {}, std::nullopt}, {}, {}}; }
    friend bool operator==(const ClaudeCodeProbeResult&, const ClaudeCodeProbeResult&) = default;
};

namespace ClaudeCodeProbe {

inline constexpr std::chrono::seconds versionTimeout {2};
inline constexpr std::chrono::seconds authTimeout {10};
inline constexpr std::chrono::seconds streamTimeout {20};
inline constexpr std::chrono::seconds loginShellTimeout {5};
inline const std::vector<std::string> aliases {"sonnet", "opus", "haiku", "fable"};

// How long each child run may take: the limits above unless a caller that knows its machine is
// slow (a test beside a full build) gives the real tool longer.
struct Limits {
    std::chrono::seconds version = versionTimeout;
    std::chrono::seconds auth = authTimeout;
    std::chrono::seconds stream = streamTimeout;
    std::chrono::seconds loginShell = loginShellTimeout;
};

// The first stream-json event of a run.
struct InitEvent {
    std::string model;  // never empty
    std::optional<std::string> version;
    std::optional<std::string> apiKeySource;
    friend bool operator==(const InitEvent&, const InitEvent&) = default;
};

// `runtimeDir` holds the throw-away configuration folders ("claude-probe"). Never fails.
QCoro::Task<ClaudeCodeProbeResult> run(std::string selected, std::vector<std::string> searchPaths, std::filesystem::path runtimeDir,
                                       Limits limits = {});
ClaudeCodeProbeResult runBlocking(const std::string& selected, const std::vector<std::string>& searchPaths,
                                  const std::filesystem::path& runtimeDir, const Limits& limits = {});

// Claude Desktop keeps copies of the tool in its own folder: $XDG_CONFIG_HOME (or ~/.config)
// "/Claude/claude-code/<version>/claude". Sorted.
std::filesystem::path desktopFolder(const std::string& home, const Environment& environment);
std::vector<std::string> desktopExecutables(const std::string& home, const Environment& environment);
bool isDesktopManaged(const std::string& path);

ClaudeCodeSignIn parseAuthStatus(const std::string& output);
std::optional<InitEvent> parseInitEvent(const std::string& line);
std::optional<ClaudeCodeCandidate> choose(const std::string& selected, const std::vector<ClaudeCodeCandidate>& candidates,
                                          const std::optional<std::string>& loginShellPath);

}  // namespace ClaudeCodeProbe
