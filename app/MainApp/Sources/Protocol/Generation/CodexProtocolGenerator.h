#pragma once

#include "Protocol/Generation/ProtocolGenerating.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Summaries from the Codex command-line tool: one read-only, ephemeral `codex exec` child per
// request, the prompt on its standard input, its JSON events on standard output.
class CodexProtocolGenerator : public ProtocolGenerating {
public:
    static constexpr const char* toolName = "Codex";
    static constexpr double defaultLimitSeconds = 600.0;

    // What the event stream yields.
    struct Harvest {
        std::string text;  // every agent message, in arrival order, nothing between them
        std::optional<std::string> errorMessage;  // the last error event's
        friend bool operator==(const Harvest&, const Harvest&) = default;
    };

    // Empty `model` or `effort`: the tool's own default.
    CodexProtocolGenerator(std::string codexBin, std::string language, std::string model, std::string effort);

    OutputProvenanceDescriptor outputProvenanceDescriptor() const override;
    std::string language() const override { return m_language; }
    GeneratorCapabilities capabilities() const override { return {}; }
    // The limit holds for the whole call: a child that stays silent with its output open is
    // ended too. Cancelling ends the child (SIGTERM, then SIGKILL when it is ignored).
    QCoro::Task<ProtocolResult> complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                         CancellationToken cancel) override;
    // The allowed values are not passed to the tool; the caller checks the answer.
    QCoro::Task<ProtocolResult> completeChoice(std::string system, std::string user, std::vector<std::string> allowedValues,
                                               std::optional<double> maxSeconds, CancellationToken cancel) override;

    // An absolute path unchanged; a bare name from the search folders, else /usr/bin/env.
    static std::string resolveCodexPath(const std::string& codexBin, const std::vector<std::string>& searchPaths);
    // The arguments after the program.
    static std::vector<std::string> buildSubprocessArgs(const std::string& codexBin, const std::string& resolved, const std::string& model,
                                                        const std::string& effort);
    // One trimmed output line; empty when it carries nothing of interest.
    static Harvest parseEventLine(const std::string& line);
    // The same read in one pass without the general parser, for the shapes the tool repeats on
    // nearly every line: adds what the line yields to `into` (its text appended, its error
    // message, if any, replacing the last) and says true. A line it does not fully understand
    // (malformed text, a repeated member that matters, an exponent, deep nesting) leaves `into`
    // as it was and says false: parseEventLine reads those.
    static bool readCommonEventLine(std::string_view line, Harvest& into);
    static ProtocolResult validateGeneratedText(std::string text);

    // One request, blocking; `complete` passes the user's search folders and the runtime folder.
    ProtocolResult run(std::string prompt, double limitSeconds, const std::vector<std::string>& searchPaths,
                       const std::filesystem::path& runtimeDir, const CancellationToken& cancel) const;

private:
    std::string m_codexBin;
    std::string m_language;
    std::string m_model;
    std::string m_effort;
};
