#include "Pipeline/Queue/PipelineController.h"

#include "Protocol/Generation/ProtocolGenerating.h"

void PipelineController::setProtocolGeneratorFactory(ProtocolGeneratorChoice::Factory factory,
                                                     std::weak_ptr<LocalRuntimeGate> localRuntime)
{
    m_protocolGenerators.emplace(m_settings, std::move(factory), std::move(localRuntime));
}

void PipelineController::setLocalRuntimeGate(std::weak_ptr<LocalRuntimeGate> localRuntime)
{
    if (m_protocolGenerators) {
        m_protocolGenerators->setLocalRuntime(std::move(localRuntime));
    }
}

std::shared_ptr<ProtocolGenerating> PipelineController::makeProtocolGenerator(std::optional<std::string> language) const
{
    return m_protocolGenerators ? m_protocolGenerators->make(std::move(language)) : nullptr;
}
