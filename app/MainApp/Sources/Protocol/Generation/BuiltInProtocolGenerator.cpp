#include "Protocol/Generation/BuiltInProtocolGenerator.h"

#include "Inference/LocalRuntimeGate.h"
#include "Protocol/Generation/GenerationText.h"
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Support/Text/GraphemeText.h"

#include <algorithm>

namespace {

// One request to the leased server; its parameters are copies, as the lease may outlive the caller's.
QCoro::Task<ProtocolResult> ask(OpenAIProtocolGenerator::Settings settings, std::string system, std::string user,
                                std::optional<double> maxSeconds, std::vector<std::string> choices,
                                CancellationToken cancel)
{
    OpenAIProtocolGenerator client(std::move(settings));
    auto awaited = client.send(std::move(system), std::move(user), maxSeconds, std::move(choices),
                                       std::move(cancel));
    auto answer = co_await std::move(awaited);
    if (!answer) {
        co_return answer;
    }
    co_return BuiltInProtocolGenerator::withoutReasoning(*answer);
}

}  // namespace

BuiltInProtocolGenerator::BuiltInProtocolGenerator(std::string model, std::string language,
                                                   std::shared_ptr<LocalRuntimeGate> gate,
                                                   std::function<void(const LLMCallUsage&)> onUsage,
                                                   std::vector<LlamaModelCatalog::Entry> catalog)
    : m_model(std::move(model))
    , m_language(std::move(language))
    , m_gate(std::move(gate))
    , m_onUsage(std::move(onUsage))
    , m_entry(LlamaModelCatalog::entry(m_model, catalog))
{
}

int BuiltInProtocolGenerator::contextTokens(std::size_t characters, std::optional<std::int64_t> modelLimit)
{
    const std::size_t estimate = characters / 3 + 6000;
    const std::size_t rounded = (estimate + 2047) / 2048 * 2048;
    int tokens = int(std::clamp<std::size_t>(rounded, smallestContext, largestContext));
    // Never more than the model takes: an over-long prompt then meets the server's own error
    // instead of a restart that cannot succeed.
    if (modelLimit && *modelLimit > 0 && *modelLimit < tokens) {
        tokens = int(*modelLimit);
    }
    return tokens;
}

std::string BuiltInProtocolGenerator::unwrapChoice(std::string_view answer)
{
    const auto parsed = jsonenc::parse(answer);
    if (parsed && parsed->is_object()) {
        const auto choice = parsed->find("choice");
        if (choice != parsed->end() && choice->is_string()) {
            return choice->get<std::string>();
        }
    }
    return std::string(answer);
}

std::string BuiltInProtocolGenerator::withoutReasoning(std::string_view answer)
{
    const auto split = OpenAIWire::splitReasoning(answer);
    return std::string(split.visible);
}

std::string BuiltInProtocolGenerator::servedModel() const
{
    return m_entry ? m_entry->slot : m_model;
}

OutputProvenanceDescriptor BuiltInProtocolGenerator::outputProvenanceDescriptor() const
{
    return {"local_ollama", m_model, OutputExecution::local};
}

GeneratorCapabilities BuiltInProtocolGenerator::capabilities() const
{
    return {m_entry ? m_entry->maxContextTokens : std::nullopt, true, true};
}

QCoro::Task<ProtocolResult> BuiltInProtocolGenerator::complete(std::string system, std::string user,
                                                               std::optional<double> maxSeconds,
                                                               CancellationToken cancel)
{
    return run(std::move(system), std::move(user), maxSeconds, {}, std::move(cancel));
}

QCoro::Task<ProtocolResult> BuiltInProtocolGenerator::completeChoice(std::string system, std::string user,
                                                                     std::vector<std::string> allowedValues,
                                                                     std::optional<double> maxSeconds,
                                                                     CancellationToken cancel)
{
    auto awaited2 = run(std::move(system), std::move(user), maxSeconds, std::move(allowedValues), std::move(cancel));
    auto answer = co_await std::move(awaited2);
    if (!answer) {
        co_return answer;
    }
    co_return unwrapChoice(*answer);
}

QCoro::Task<ProtocolResult> BuiltInProtocolGenerator::run(std::string system, std::string user,
                                                          std::optional<double> maxSeconds,
                                                          std::vector<std::string> choices, CancellationToken cancel)
{
    const std::shared_ptr<LocalRuntimeGate> gate = m_gate;
    if (!gate) {
        co_return std::unexpected(ProtocolError::runtime(LlamaRuntimeError::notReady("The built-in runtime is unavailable.")));
    }
    const int context = contextTokens(graphemetext::count(system) + graphemetext::count(user),
                                      m_entry ? m_entry->maxContextTokens : std::nullopt);
    const std::string served = servedModel();
    const std::string language = m_language;
    const auto onUsage = m_onUsage;
    std::function<QCoro::Task<ProtocolResult>(LocalRuntimeAccess)> request =
        [=, system = std::move(system), user = std::move(user), choices = std::move(choices)](
            LocalRuntimeAccess access) -> QCoro::Task<ProtocolResult> {
        return ask(OpenAIProtocolGenerator::Settings {
                       .endpoint = QUrl(QString::fromStdString(access.endpoint.baseURL)),
                       .model = served,
                       .apiKey = access.endpoint.apiKey,
                       .language = language,
                       .timeoutSeconds = 600.0,
                       .maxTotalSeconds = 1800.0,
                       .maxOutputTokens = 16000,
                       .onUsage = onUsage,
                       .session = access.session,
                   },
                   system, user, maxSeconds, choices, cancel);
    };
    auto awaited3 = gate->withRunningServer<ProtocolResult>(context, std::move(request));
    auto leased = co_await std::move(awaited3);
    if (!leased) {
        co_return std::unexpected(ProtocolError::runtime(std::move(leased.error())));
    }
    co_return std::move(*leased);
}
