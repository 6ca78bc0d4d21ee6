#pragma once

#include "Protocol/CLI/ClaudeCodeProbe.h"
#include "Protocol/CLI/CodexProbe.h"
#include "Settings/LanguageModels/AssistantsSettingsWording.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One entry of the executable picker.
struct AssistantBinaryOption {
    std::string path;
    std::string label;
    friend bool operator==(const AssistantBinaryOption&, const AssistantBinaryOption&) = default;
};

// The Claude Code and Codex summary sections' decisions over a probe result. Pure.
namespace CommandLineSectionLogic {

// One entry of the "Model" picker: the value written to the setting and its label.
struct ModelOption {
    std::string value;
    std::string label;
    friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

// The "Reasoning" picker: (tag, label) pairs, "Default" first with the empty tag.
struct ReasoningRow {
    std::vector<std::pair<std::string, std::string>> entries;
    bool enabled = true;
    friend bool operator==(const ReasoningRow&, const ReasoningRow&) = default;
};

// What adoption writes: the identified path when it differs, and whether the level empties.
struct Adoption {
    std::optional<std::string> binary;
    bool clearsEffort = false;
    friend bool operator==(const Adoption&, const Adoption&) = default;
};

inline const std::vector<std::string> claudeEfforts {"low", "medium", "high", "xhigh", "max"};

// Each word's first letter in upper case, the rest in lower case.
std::string capitalised(std::string_view level);

SettingsStatus identifiedStatus(const ClaudeCodeInstallation& installation);
SettingsStatus identifiedStatus(const CodexInstallation& installation);
SettingsStatus status(const ClaudeCodeProbeResult& result);
SettingsStatus status(const CodexProbeResult& result);

std::vector<AssistantBinaryOption> binaryOptions(const ClaudeCodeProbeResult& result, const std::string& selected,
                                                 const std::filesystem::path& home);
std::vector<AssistantBinaryOption> binaryOptions(const CodexProbeResult& result, const std::string& selected,
                                                 const std::filesystem::path& home);

std::vector<ModelOption> modelOptions(const ClaudeCodeProbeResult& result, const std::string& selected);
std::vector<ModelOption> modelOptions(const CodexProbeResult& result, const std::string& selected);

ReasoningRow reasoning(const ClaudeCodeProbeResult& result);
ReasoningRow reasoning(const CodexProbeResult& result, const std::string& model);

Adoption adopt(const ClaudeCodeProbeOutcome& outcome, const std::string& binary, const std::string& effort);
Adoption adopt(const CodexProbeOutcome& outcome, const std::string& binary, const std::string& model, const std::string& effort);

}  // namespace CommandLineSectionLogic
