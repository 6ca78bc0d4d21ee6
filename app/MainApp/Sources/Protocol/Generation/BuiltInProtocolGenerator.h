#pragma once

#include "Inference/LlamaModelCatalog.h"
#include "Protocol/Generation/OpenAIWire.h"
#include "Protocol/Generation/ProtocolGenerating.h"

#include <functional>
#include <memory>

class LocalRuntimeGate;

// Summaries from the built-in runtime: each call borrows the running server, sized to the
// request, and talks to it as an OpenAI-compatible endpoint.
class BuiltInProtocolGenerator : public ProtocolGenerating {
public:
    BuiltInProtocolGenerator(std::string model, std::string language, std::shared_ptr<LocalRuntimeGate> gate,
                             std::function<void(const LLMCallUsage&)> onUsage = {},
                             std::vector<LlamaModelCatalog::Entry> catalog = LlamaModelCatalog::all());

    static constexpr int smallestContext = 8192;
    static constexpr int largestContext = 49152;

    // The context a request of `characters` asks for: characters ÷ 3 + 6000, up to the next
    // multiple of 2048, kept within 8192 to 49152 and never above `modelLimit`.
    static int contextTokens(std::size_t characters, std::optional<std::int64_t> modelLimit);
    // The "choice" of a structured answer, or the answer as it is.
    static std::string unwrapChoice(std::string_view answer);
    // The answer after a leading reasoning block, or as it is.
    static std::string withoutReasoning(std::string_view answer);

    const std::string& model() const noexcept { return m_model; }
    // The name the server serves the model under: the catalogue's slot, else the model id.
    std::string servedModel() const;

    OutputProvenanceDescriptor outputProvenanceDescriptor() const override;
    std::string language() const override { return m_language; }
    GeneratorCapabilities capabilities() const override;
    QCoro::Task<ProtocolResult> complete(std::string system, std::string user, std::optional<double> maxSeconds,
                                         CancellationToken cancel) override;
    QCoro::Task<ProtocolResult> completeChoice(std::string system, std::string user,
                                               std::vector<std::string> allowedValues,
                                               std::optional<double> maxSeconds, CancellationToken cancel) override;

private:
    QCoro::Task<ProtocolResult> run(std::string system, std::string user, std::optional<double> maxSeconds,
                                    std::vector<std::string> choices, CancellationToken cancel);

    std::string m_model;
    std::string m_language;
    std::shared_ptr<LocalRuntimeGate> m_gate;
    std::function<void(const LLMCallUsage&)> m_onUsage;
    std::optional<LlamaModelCatalog::Entry> m_entry;
};
