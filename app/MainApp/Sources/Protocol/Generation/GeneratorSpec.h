#pragma once

#include "Settings/Store/SettingsValueTypes.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class LocalRuntimeGate;

// One concrete summary back end and everything it needs.
struct GeneratorSpec {
    struct ClaudeCLI {
        std::string bin;
        std::string model;
        std::string effort;
        friend bool operator==(const ClaudeCLI&, const ClaudeCLI&) = default;
    };
    struct Codex {
        std::string bin;
        std::string model;
        std::string effort;
        friend bool operator==(const Codex&, const Codex&) = default;
    };
    struct Local {
        std::string model;
        std::shared_ptr<LocalRuntimeGate> gate;  // the application's runtime, shared
        friend bool operator==(const Local&, const Local&) = default;
    };
    struct OpenAICompatible {
        QUrl endpoint;
        std::string model;
        std::optional<std::string> apiKey;
        friend bool operator==(const OpenAICompatible&, const OpenAICompatible&) = default;
    };

    std::variant<ClaudeCLI, Codex, Local, OpenAICompatible> value;

    friend bool operator==(const GeneratorSpec&, const GeneratorSpec&) = default;
};

// How the settings group the summary providers.
namespace ProtocolProviders {

struct PickerGroup {
    std::string id;  // "local", "assistants", "api"
    std::optional<std::string> heading;
    std::vector<ProtocolProvider> providers;
    friend bool operator==(const PickerGroup&, const PickerGroup&) = default;
};

// Every provider that writes text: all but none.
std::vector<ProtocolProvider> generatingCases();
std::vector<PickerGroup> pickerGroups();

}  // namespace ProtocolProviders
