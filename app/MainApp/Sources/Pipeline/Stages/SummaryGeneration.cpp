#include "Pipeline/Stages/PipelineStages.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/SummaryWarning.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "Pipeline/Stages/SummaryTemplateChoice.h"
#include "Protocol/Generation/ProtocolGenerating.h"
#include "Protocol/Generation/ProtocolPrompt.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(lcSummary, "PipelineQueue")

namespace {

jsonenc::Timestamp timestampNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

OutputProvenance generated(OutputContentKind kind, const OutputProvenanceDescriptor& descriptor,
                           const std::string& appVersion)
{
    OutputProvenance provenance;
    provenance.contentKind = kind;
    provenance.schemaVersion = 1;
    provenance.appVersion = appVersion;
    provenance.provider = descriptor.provider;
    provenance.model = descriptor.model;
    provenance.execution = descriptor.execution;
    provenance.generatedAt = timestampNow();
    if (kind == OutputContentKind::suggestedTitle) {
        provenance.titleSource = OutputTitleSource::aiSuggested;
        provenance.titleApplied = false;
    }
    return provenance;
}

}  // namespace

std::string PipelineStages::summaryFailureWarning(const ProtocolError& error, bool usesLocalRuntime)
{
    // Only the built-in runtime can be missing its model; another provider that cannot be
    // reached is a failed summary, and a download would not help it.
    const bool noLocalModel = error.kind == ProtocolError::Kind::connectionFailed && usesLocalRuntime;
    return std::string(noLocalModel ? SummaryWarning::noLocalModel : SummaryWarning::generationFailed);
}

QCoro::Task<void> PipelineStages::generateProtocol(PipelineQueue& live, QUuid jobID, std::string transcript,
                                                   std::string title)
{
    const Queue queue(&live);
    const std::string shortID = JobContext::shortIDOf(jobID);
    // Jobs may leave the queue while the generator works: their records go with them.
    const auto record = [&](const std::function<void(PipelineJobResults&)>& change) {
        if (queue->job(jobID)) {
            queue->updateResults(jobID, change);
        }
    };
    const auto unsaved = [&] {
        const auto* results = queue->results(jobID);
        return results && results->unsavedTranscript;
    };
    if (unsaved() && queue->rowWriter()) {
        queue->rowWriter()->persistRetainedTranscript(*queue, jobID);
    }

    std::optional<std::string> language;
    std::string text = std::move(transcript);
    const auto& database = queue->meetingsDatabase();
    if (const auto job = queue->job(jobID); database && job) {
        const auto meeting = database->meetingBySlug(targetSlug(*job));
        if (meeting && *meeting) {
            const MeetingRow& row = **meeting;
            record([&](PipelineJobResults& r) { r.protocolSourceRevision = row.transcriptRevision; });
            language = row.protocolLanguage ? row.protocolLanguage : row.protocolLanguageApplied;
            // The summary follows the stored transcript, with the corrections a person made.
            if (!unsaved() && row.transcriptMD) {
                text = *row.transcriptMD;
                record([&](PipelineJobResults& r) { r.finalTranscript = text; });
            }
        }
    }
    if (queue->results(jobID)) {
        queue->updateResults(jobID, [](PipelineJobResults& r) {
            r.generatedProtocol.reset();
            r.generatedProtocolProvenance.reset();
            r.suggestedTitle.reset();
            r.suggestedTitleProvenance.reset();
            r.protocolTemplate.reset();
            r.protocolLanguage.reset();
        });
    }

    const auto& factory = queue->protocolGeneratorFactory();
    const std::shared_ptr<ProtocolGenerating> generator = factory ? factory(language) : nullptr;
    if (!generator) {
        co_return;
    }
    const auto descriptor = generator->outputProvenanceDescriptor();
    queue->setSummaryProvider(jobID, descriptor.provider);
    queue->updateJobState(jobID, JobState::generatingProtocol);
    queue->startElapsedTimer();

    const auto speakers = ProtocolSpeakerRoster::speakers(text);
    const auto job = queue->job(jobID);
    const jsonenc::Timestamp meetingDate = job && job->meetingStartTime ? *job->meetingStartTime : timestampNow();

    auto chosen = SummaryTemplateChoice::manuallyChosen(*queue, jobID);
    if (!chosen) {
        const auto pool = SummaryTemplateChoice::autoDetectPool(*queue, jobID);
        auto classifying = generator->classifyTemplate(text, pool);
        const auto answer = co_await std::move(classifying);
        if (!queue) {
            co_return;
        }
        chosen = SummaryTemplateChoice::classified(pool, answer);
    }
    record([&](PipelineJobResults& r) {
        r.protocolTemplate = chosen->id;
        r.protocolLanguage = generator->language();
    });

    auto generating = generator->generate(text, speakers, meetingDate, chosen->promptFragment);
    const auto summary = co_await std::move(generating);
    if (!queue) {
        co_return;
    }
    if (!summary) {
        const std::string description = summary.error().userMessage();
        qCCritical(lcSummary).noquote() << QString::asprintf("[%s] protocol_generation_failed error=%s",
                                                             shortID.c_str(), description.c_str());
        const std::string warning = summaryFailureWarning(summary.error(), generator->capabilities().usesLocalRuntime);
        queue->addWarning(jobID, warning);
        if (warning == SummaryWarning::noLocalModel && queue->onLocalModelUnavailable()) {
            queue->onLocalModelUnavailable()(jobID, title);
        }
        queue->stopElapsedTimer();
        co_return;
    }

    record([&](PipelineJobResults& r) {
        r.generatedProtocol = *summary;
        r.generatedProtocolProvenance = generated(OutputContentKind::summary, descriptor, m_config.appVersion);
    });
    queue->removeWarnings(jobID, {std::string(SummaryWarning::noLocalModel), std::string(SummaryWarning::generationFailed)});
    qCInfo(lcSummary).noquote() << QString::asprintf("[%s] protocol_generated", shortID.c_str());
    if (PipelineMeetingRows::titleWasChosenByAPerson(*queue, jobID)) {
        queue->stopElapsedTimer();
        co_return;
    }

    auto suggesting = generator->suggestTitle(*summary);
    const auto suggested = co_await std::move(suggesting);
    if (!queue) {
        co_return;
    }
    if (suggested) {
        record([&](PipelineJobResults& r) {
            r.suggestedTitle = *suggested;
            r.suggestedTitleProvenance = generated(OutputContentKind::suggestedTitle, descriptor, m_config.appVersion);
        });
        qCInfo(lcSummary).noquote() << QString::asprintf("[%s] title_suggested", shortID.c_str());
        if (const auto current = queue->job(jobID); current && database) {
            PipelineMeetingRows::applySuggestedTitle(*queue, targetSlug(*current), jobID, *database);
        }
    }
    queue->stopElapsedTimer();
}

QCoro::Task<void> PipelineStages::retryProtocolGeneration(PipelineQueue& live, QUuid jobID)
{
    const Queue queue(&live);
    const auto job = queue->job(jobID);
    if (!job) {
        co_return;
    }
    std::optional<std::string> text;
    if (const auto* results = queue->results(jobID); results && results->finalTranscript) {
        text = results->finalTranscript;
    } else {
        auto reading = queue->persistedMeetingRow(jobID);
        const auto row = co_await std::move(reading);
        if (!queue) {
            co_return;
        }
        if (row) {
            text = row->transcriptMD;
        }
    }
    if (!text) {
        co_return;
    }
    auto running = generateProtocol(*queue, jobID, *text, job->meetingTitle);
    co_await std::move(running);
    if (!queue) {
        co_return;
    }
    if (const auto after = queue->job(jobID); after && after->state == JobState::generatingProtocol) {
        queue->updateJobState(jobID, JobState::done);
    }
}
