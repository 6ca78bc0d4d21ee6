#pragma once

#include "Protocol/Generation/OpenAIWire.h"
#include "Protocol/Generation/ProtocolGenerating.h"

#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// Summaries from any server that speaks the OpenAI chat-completions API, always streamed.
class OpenAIProtocolGenerator : public ProtocolGenerating {
public:
    struct Settings {
        QUrl endpoint;  // the API base (".../v1") or the full chat-completions address
        std::string model;
        std::optional<std::string> apiKey;  // none or empty: no Authorization header
        std::string language;
        double timeoutSeconds = 600.0;  // longest silence from the server
        double maxTotalSeconds = 1800.0;  // whole call, when the call gives no limit
        std::int64_t maxOutputTokens = 16000;
        std::function<void(const LLMCallUsage&)> onUsage;  // told once per stream read to its end
        QNetworkAccessManager* session = nullptr;  // not owned; outlives the generator's calls
    };

    explicit OpenAIProtocolGenerator(Settings settings) : m_settings(std::move(settings)) {}

    const Settings& settings() const noexcept { return m_settings; }

    OutputProvenanceDescriptor outputProvenanceDescriptor() const override;
    std::string language() const override { return m_settings.language; }
    GeneratorCapabilities capabilities() const override { return {}; }
    QCoro::Task<ProtocolResult> complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                         CancellationToken cancel) override;
    // The allowed values are not sent to a configured endpoint: the answer is free text.
    QCoro::Task<ProtocolResult> completeChoice(std::string system, std::string user,
                                               std::vector<std::string> allowedValues,
                                               std::optional<double> maxSeconds, CancellationToken cancel) override;

    // One streamed chat request. With `choices` the answer is constrained to them and a reply
    // cut at the token limit is returned as it is.
    QCoro::Task<ProtocolResult> send(std::string system, std::string user, std::optional<double> maxSeconds,
                                     std::vector<std::string> choices, CancellationToken cancel);

    // The endpoint's model ids, sorted; refuses plain HTTP to another machine without asking it.
    static QCoro::Task<std::expected<std::vector<std::string>, ProtocolError>> testConnection(
        std::string endpoint, std::optional<std::string> apiKey, QNetworkAccessManager* session);

private:
    Settings m_settings;
};
