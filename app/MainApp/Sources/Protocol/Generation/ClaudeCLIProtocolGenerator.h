#pragma once

#include "Protocol/CLI/ClaudeCodeCapabilityCache.h"
#include "Protocol/Generation/ProtocolGenerating.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Summaries from the Claude Code command-line tool: one non-interactive `claude` child per
// request, the prompt on its standard input, its stream-json events on standard output.
class ClaudeCLIProtocolGenerator : public ProtocolGenerating {
public:
    static constexpr const char* toolName = "Claude Code";
    static constexpr double defaultLimitSeconds = 600.0;

    ClaudeCLIProtocolGenerator(std::string claudeBin, std::string language, std::string model, std::string effort);

    OutputProvenanceDescriptor outputProvenanceDescriptor() const override;
    std::string language() const override { return m_language; }
    GeneratorCapabilities capabilities() const override { return {}; }
    // Cancelling ends the child: SIGTERM, then SIGKILL when it is ignored.
    QCoro::Task<ProtocolResult> complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                         CancellationToken cancel) override;
    // The allowed values are not passed to the tool; the caller checks the answer.
    QCoro::Task<ProtocolResult> completeChoice(std::string system, std::string user, std::vector<std::string> allowedValues,
                                               std::optional<double> maxSeconds, CancellationToken cancel) override;

    // "claude-workdir" in the runtime folder, created; none when it cannot be.
    static std::optional<std::filesystem::path> isolatedWorkingDirectory(const std::filesystem::path& runtimeDir);
    // An absolute path unchanged; a bare name from the search folders, else /usr/bin/env.
    static std::string resolveClaudePath(const std::string& claudeBin, const std::vector<std::string>& searchPaths);
    // The arguments after the program.
    std::vector<std::string> arguments(const std::string& resolvedPath, const ClaudeCodeCapabilities& flags) const;
    static std::optional<std::string> parseStreamJSONLine(const std::string& line);
    static ProtocolResult validateGeneratedText(const std::string& text);

    // One request, blocking; `searchPaths` and `runtimeDir` come from the user's home and the
    // application's paths when the caller runs `complete`.
    ProtocolResult run(const std::string& prompt, double limitSeconds, const std::vector<std::string>& searchPaths,
                       const std::filesystem::path& runtimeDir, const CancellationToken& cancel) const;

private:
    std::string m_claudeBin;
    std::string m_language;
    std::string m_model;
    std::string m_effort;
};
