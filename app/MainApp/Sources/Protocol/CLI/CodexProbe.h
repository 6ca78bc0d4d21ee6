#pragma once

#include "Protocol/CLI/AssistantBinaryDiscovery.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Finding the Codex command-line tool and reading, for the chosen executable, its version,
// sign-in state and models. It only reads; the tool's state is never changed.

struct CodexSignIn {
    enum class Kind { signedIn, signedOut, unknown };
    Kind kind = Kind::unknown;
    std::string method;  // signedIn: how, possibly empty

    static CodexSignIn signedIn(std::string method) { return {Kind::signedIn, std::move(method)}; }
    static CodexSignIn of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const CodexSignIn&, const CodexSignIn&) = default;
};

struct CodexModel {
    std::string slug;  // what the tool is given
    std::string displayName;
    std::vector<std::string> efforts;  // reasoning-effort levels, in the tool's order
    friend bool operator==(const CodexModel&, const CodexModel&) = default;
};

struct CodexInstallation {
    std::string path;
    std::string version;
    CodexSignIn signIn;
    std::vector<CodexModel> models;
    friend bool operator==(const CodexInstallation&, const CodexInstallation&) = default;
};

struct CodexCandidate {
    AssistantBinaryDiscovery::Discovered binary;
    CodexSignIn signIn;
    friend bool operator==(const CodexCandidate&, const CodexCandidate&) = default;
};

struct CodexProbeOutcome {
    enum class Kind { notCodex, identified, probing, notFound };
    Kind kind = Kind::notFound;
    std::string path;  // notCodex: the selected path
    std::optional<CodexInstallation> installation;  // identified

    static CodexProbeOutcome notCodex(std::string path) { return {Kind::notCodex, std::move(path), std::nullopt}; }
    static CodexProbeOutcome identified(CodexInstallation installation) { return {Kind::identified, {}, std::move(installation)}; }
    static CodexProbeOutcome of(Kind kind) { return {kind, {}, std::nullopt}; }
    friend bool operator==(const CodexProbeOutcome&, const CodexProbeOutcome&) = default;
};

struct CodexProbeResult {
    CodexProbeOutcome outcome;
    std::vector<AssistantBinaryDiscovery::Discovered> discovered;  // every Codex in the search folders
    std::vector<CodexCandidate> candidates;  // sorted by path; a selected path outside them last

    // What the settings show while a probe runs.
    static CodexProbeResult probing() { return {CodexProbeOutcome::of(CodexProbeOutcome::Kind::probing), {}, {}}; }
    friend bool operator==(const CodexProbeResult&, const CodexProbeResult&) = default;
};

namespace CodexProbe {

inline constexpr std::chrono::seconds versionTimeout {5};
inline constexpr std::chrono::seconds loginTimeout {10};
inline constexpr std::chrono::seconds modelsTimeout {20};
inline constexpr std::chrono::seconds loginShellTimeout {5};

// `selected` is the configured executable: an absolute path is probed as given, anything else
// lets the probe choose. Never fails.
QCoro::Task<CodexProbeResult> run(std::string selected, std::vector<std::string> searchPaths);
CodexProbeResult runBlocking(const std::string& selected, const std::vector<std::string>& searchPaths);

std::vector<std::string> efforts(const std::string& slug, const std::vector<CodexModel>& models);
// The version from "codex-cli <version>" (trimmed output of "--version").
std::optional<std::string> parseVersion(const std::string& output);
CodexSignIn parseLoginStatus(const std::string& output);
std::vector<CodexModel> parseModels(const std::string& document);
std::string loginOutput(const std::string& stdoutText, const std::string& stderrText);
std::optional<CodexCandidate> choose(const std::string& selected, const std::vector<CodexCandidate>& candidates,
                                     const std::optional<std::string>& loginShellPath);

}  // namespace CodexProbe
