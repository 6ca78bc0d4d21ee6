#pragma once

#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaRuntime.h"
#include "Support/FileSystem.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One model the runtime serves: a chat model (no pooling) or an embedding model.
struct LlamaModelSlot {
    std::string id;  // served name and preset section
    std::filesystem::path path;
    std::optional<int> contextTokens;
    std::optional<LlamaModelCatalog::Pooling> pooling;
    friend bool operator==(const LlamaModelSlot&, const LlamaModelSlot&) = default;
};

// Everything one start of the runtime needs.
struct LlamaLaunchPlan {
    // The server reads its key from here; on the command line every user could read it.
    static constexpr const char* apiKeyVariable = "LLAMA_API_KEY";

    std::filesystem::path binaryURL;
    std::filesystem::path presetURL;
    LlamaEndpoint endpoint;
    std::vector<std::string> arguments;
    std::string preset;

    static const std::map<std::string, std::string>& chatDefaults();
    static std::string presetText(const std::vector<LlamaModelSlot>& slots,
                              const std::map<std::string, std::string>& chatExtras);
    static LlamaLaunchPlan make(std::filesystem::path binaryURL, std::filesystem::path presetURL,
                                LlamaEndpoint endpoint, const std::vector<LlamaModelSlot>& slots,
                                const LlamaSupervisorPolicy& policy);

    friend bool operator==(const LlamaLaunchPlan&, const LlamaLaunchPlan&) = default;
};

// Writes the plan's preset atomically and owner-only, creating its private folder.
std::expected<void, FileSystemError> writePreset(const LlamaLaunchPlan& plan);
