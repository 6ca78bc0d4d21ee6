#include "Pipeline/Stages/PipelineStages.h"

#include "Cleanup/TerminologyTranscriptProcessor.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Logging.h"

#include <QString>

TALLYHOLLOW_LOG(lcTerminology, "PipelineQueue")

std::string PipelineStages::applyTranscriptTerminology(PipelineQueue& queue, const std::string& transcript,
                                                       const JobContext& context)
{
    const auto forget = [&] {
        if (queue.results(context.jobID)) {
            queue.updateResults(context.jobID, [](PipelineJobResults& r) { r.terminologyTranscript.reset(); });
        }
    };
    const auto& database = queue.meetingsDatabase();
    if (!database) {
        forget();
        return transcript;
    }
    const auto entries = database->enabledTerminologyEntries(context.workspace);
    if (!entries) {
        qCCritical(lcTerminology).noquote()
            << QStringLiteral("Terminology lookup failed: %1").arg(QString::fromStdString(entries.error().userMessage()));
        forget();
        return transcript;
    }
    auto processed = std::make_shared<const TerminologyProcessedTranscript>(
        TerminologyTranscriptProcessor::apply(transcript, *entries));
    queue.updateResults(context.jobID, [&](PipelineJobResults& r) { r.terminologyTranscript = processed; });
    return processed->transcript;
}
