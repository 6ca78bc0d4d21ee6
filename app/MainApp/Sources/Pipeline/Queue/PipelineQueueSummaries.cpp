#include "Pipeline/Queue/PipelineQueue.h"

#include <QPointer>

QCoro::Task<void> PipelineStageRunner::generateProtocol(PipelineQueue&, QUuid, std::string, std::string)
{
    co_return;
}

QCoro::Task<void> PipelineStageRunner::retryProtocolGeneration(PipelineQueue&, QUuid)
{
    co_return;
}

QCoro::Task<void> PipelineStageRunner::sweepLeftovers(std::set<QUuid>)
{
    co_return;
}

QCoro::Task<void> PipelineQueue::generateProtocol(QUuid jobID, std::string transcript, std::string title)
{
    if (m_config.runner) {
        co_await m_config.runner->generateProtocol(*this, jobID, std::move(transcript), std::move(title));
    }
}

QCoro::Task<void> PipelineQueue::retryProtocolGeneration(QUuid jobID)
{
    if (m_config.runner) {
        co_await m_config.runner->retryProtocolGeneration(*this, jobID);
    }
}
