#include "Protocol/Generation/ProtocolGeneratorFactory.h"

#include "Protocol/Generation/BuiltInProtocolGenerator.h"
#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"
#include "Protocol/Generation/CodexProtocolGenerator.h"
#include "Protocol/Generation/OpenAIProtocolGenerator.h"

namespace ProtocolProviders {

std::vector<ProtocolProvider> generatingCases()
{
    return {ProtocolProvider::claudeCLI, ProtocolProvider::codex, ProtocolProvider::builtIn,
            ProtocolProvider::openAICompatible};
}

std::vector<PickerGroup> pickerGroups()
{
    const auto matching = [](auto keep) {
        std::vector<ProtocolProvider> providers;
        for (const auto provider : generatingCases()) {
            if (keep(provider)) {
                providers.push_back(provider);
            }
        }
        return providers;
    };
    std::vector<PickerGroup> groups {
        {"local", "On this computer", matching([](ProtocolProvider p) { return p == ProtocolProvider::builtIn; })},
        {"assistants", "Installed assistants", matching([](ProtocolProvider p) {
             return p == ProtocolProvider::claudeCLI || p == ProtocolProvider::codex;
         })},
        {"api", std::nullopt, matching([](ProtocolProvider p) { return p == ProtocolProvider::openAICompatible; })},
    };
    std::erase_if(groups, [](const PickerGroup& group) { return group.providers.empty(); });
    return groups;
}

}  // namespace ProtocolProviders

std::shared_ptr<ProtocolGenerating> ProtocolGeneratorFactory::make(const GeneratorSpec& spec, std::string language,
                                                                   QNetworkAccessManager* session)
{
    struct Make {
        std::string& language;
        QNetworkAccessManager* session;

        std::shared_ptr<ProtocolGenerating> operator()(const GeneratorSpec::ClaudeCLI& claude) const
        {
            return std::make_shared<ClaudeCLIProtocolGenerator>(claude.bin, std::move(language), claude.model, claude.effort);
        }
        std::shared_ptr<ProtocolGenerating> operator()(const GeneratorSpec::Codex& codex) const
        {
            return std::make_shared<CodexProtocolGenerator>(codex.bin, std::move(language), codex.model, codex.effort);
        }
        std::shared_ptr<ProtocolGenerating> operator()(const GeneratorSpec::Local& local) const
        {
            return std::make_shared<BuiltInProtocolGenerator>(local.model, std::move(language), local.gate);
        }
        std::shared_ptr<ProtocolGenerating> operator()(const GeneratorSpec::OpenAICompatible& remote) const
        {
            return std::make_shared<OpenAIProtocolGenerator>(OpenAIProtocolGenerator::Settings {
                .endpoint = remote.endpoint,
                .model = remote.model,
                .apiKey = remote.apiKey,
                .language = std::move(language),
                .timeoutSeconds = requestTimeoutSeconds,
                .maxTotalSeconds = totalTimeoutSeconds,
                .maxOutputTokens = maxOutputTokens,
                .onUsage = {},
                .session = session,
            });
        }
    };
    return std::visit(Make {language, session}, spec.value);
}
