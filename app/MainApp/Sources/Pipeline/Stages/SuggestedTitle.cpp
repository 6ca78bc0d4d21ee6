#include "Pipeline/Stages/PipelineMeetingRows.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Stages/PipelineStageTypes.h"
#include "Support/Logging.h"

#include <QString>

TALLYHOLLOW_LOG(lcTitle, "PipelineQueue")

namespace {

bool suggestedTitleSameText(const std::string& a, const std::string& b) { return sameUnicodeText(a, b); }

}  // namespace

void PipelineMeetingRows::applySuggestedTitle(PipelineQueue& queue, const std::string& slug, const QUuid& jobID,
                                              MeetingsDatabase& database)
{
    const auto* results = queue.results(jobID);
    if (!results || !results->suggestedTitle) {
        return;
    }
    const std::string suggestion = *results->suggestedTitle;
    const auto provenance = results->suggestedTitleProvenance;
    const auto failed = [] { qCCritical(lcTitle) << "Failed to apply the suggested meeting title"; };
    const auto meeting = database.meetingBySlug(slug);
    if (!meeting) {
        failed();
        return;
    }
    if (!*meeting || suggestedTitleSameText((*meeting)->title, suggestion)) {
        return;
    }
    auto previousSource = OutputTitleSource::initial;
    if (const auto stored = database.outputProvenance((*meeting)->id)) {
        if (const auto title = stored->find(OutputContentKind::suggestedTitle);
            title != stored->end() && title->second.titleSource) {
            previousSource = *title->second.titleSource;
        }
    }
    const auto applied = database.applySuggestedTitle(
        slug, suggestion, (*meeting)->title, std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()),
        provenance);
    if (!applied) {
        failed();
        return;
    }
    if (*applied && provenance) {
        queue.updateResults(jobID, [&](PipelineJobResults& r) {
            if (r.suggestedTitleProvenance) {
                r.suggestedTitleProvenance->titleSource = OutputTitleSource::aiSuggested;
                r.suggestedTitleProvenance->titleApplied = true;
                r.suggestedTitleProvenance->previousTitleSource = previousSource;
            }
        });
    }
    qCInfo(lcTitle).noquote() << QString::asprintf("[%s] title_applied=%d", JobContext::shortIDOf(jobID).c_str(),
                                                   int(*applied));
}

bool PipelineMeetingRows::titleWasChosenByAPerson(const PipelineQueue& queue, const QUuid& jobID)
{
    const auto& database = queue.meetingsDatabase();
    const auto job = queue.job(jobID);
    if (!database || !job) {
        return false;
    }
    const auto meeting = database->meetingBySlug(targetSlug(*job));
    if (!meeting || !*meeting) {
        return false;
    }
    const auto provenance = database->outputProvenance((*meeting)->id);
    if (!provenance) {
        return false;
    }
    const auto title = provenance->find(OutputContentKind::suggestedTitle);
    return title != provenance->end() && title->second.titleSource == OutputTitleSource::manual;
}
