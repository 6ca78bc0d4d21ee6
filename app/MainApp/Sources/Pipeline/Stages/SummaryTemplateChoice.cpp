#include "Pipeline/Stages/SummaryTemplateChoice.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"

#include <algorithm>

namespace SummaryTemplateChoice {

std::optional<ProtocolTemplate> manuallyChosen(const PipelineQueue& queue, const QUuid& jobID)
{
    const auto& database = queue.meetingsDatabase();
    const auto job = queue.job(jobID);
    if (!database || !job || !job->namingSlug) {
        return std::nullopt;
    }
    const auto meeting = database->meetingBySlug(*job->namingSlug);
    if (!meeting || !*meeting) {
        return std::nullopt;
    }
    if ((*meeting)->protocolTemplateSource != "manual" || !(*meeting)->protocolTemplateID) {
        return std::nullopt;
    }
    auto picked = database->protocolTemplate(*(*meeting)->protocolTemplateID);
    if (!picked) {
        return std::nullopt;
    }
    return std::move(*picked);
}

std::vector<ProtocolTemplate> autoDetectPool(const PipelineQueue& queue, const QUuid& jobID)
{
    const auto job = queue.job(jobID);
    const WorkspaceID workspace = job && job->workspaceID ? *job->workspaceID : WorkspaceID::personal();
    if (const auto& database = queue.meetingsDatabase()) {
        if (auto pool = database->autoDetectProtocolTemplates(workspace.rawValue); pool && !pool->empty()) {
            return std::move(*pool);
        }
    }
    return {ProtocolTemplateCatalog::general()};
}

ProtocolTemplate general(const std::vector<ProtocolTemplate>& pool)
{
    const auto found = std::ranges::find(pool, std::string("general"), &ProtocolTemplate::id);
    return found != pool.end() ? *found : ProtocolTemplateCatalog::general();
}

ProtocolTemplate classified(const std::vector<ProtocolTemplate>& pool, const std::optional<std::string>& answer)
{
    if (answer) {
        if (const auto found = std::ranges::find(pool, *answer, &ProtocolTemplate::id); found != pool.end()) {
            return *found;
        }
    }
    return general(pool);
}

}  // namespace SummaryTemplateChoice
