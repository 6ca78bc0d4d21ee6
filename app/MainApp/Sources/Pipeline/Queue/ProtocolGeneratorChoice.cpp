#include "Pipeline/Queue/ProtocolGeneratorChoice.h"

#include "Protocol/Generation/ProtocolGenerating.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(generatorChoiceLog, "PipelineController")

std::optional<GeneratorSpec> ProtocolGeneratorChoice::spec() const
{
    switch (m_settings.protocolProvider()) {
    case ProtocolProvider::claudeCLI:
        return GeneratorSpec {GeneratorSpec::ClaudeCLI {m_settings.claudeBin().toStdString(),
                                                        m_settings.claudeModel().toStdString(),
                                                        m_settings.claudeEffort().toStdString()}};
    case ProtocolProvider::codex:
        return GeneratorSpec {GeneratorSpec::Codex {m_settings.codexBin().toStdString(),
                                                    m_settings.codexModel().toStdString(),
                                                    m_settings.codexEffort().toStdString()}};
    case ProtocolProvider::builtIn: {
        auto gate = m_localRuntime.lock();
        if (!gate) {
            return std::nullopt;
        }
        return GeneratorSpec {GeneratorSpec::Local {m_settings.localModel().toStdString(), std::move(gate)}};
    }
    case ProtocolProvider::openAICompatible: {
        const QUrl endpoint(m_settings.openAIEndpoint(), QUrl::StrictMode);
        if (m_settings.openAIEndpoint().isEmpty() || !endpoint.isValid()) {
            return std::nullopt;
        }
        const QString key = m_settings.openAIAPIKey();
        return GeneratorSpec {GeneratorSpec::OpenAICompatible {
            endpoint, m_settings.openAIModel().toStdString(),
            key.isEmpty() ? std::nullopt : std::optional(key.toStdString())}};
    }
    case ProtocolProvider::none:
        return std::nullopt;
    }
    return std::nullopt;
}

std::shared_ptr<ProtocolGenerating> ProtocolGeneratorChoice::make(std::optional<std::string> language) const
{
    if (m_settings.summaryRemoteVerdict() != RemoteProcessingGate::Verdict::allowed) {
        qCInfo(generatorChoiceLog, "summary generation skipped: this endpoint is not confirmed for remote processing");
        return nullptr;
    }
    const auto chosen = spec();
    if (!chosen || !m_factory) {
        return nullptr;
    }
    return m_factory(*chosen, language.value_or(m_settings.protocolLanguage().toStdString()));
}
