#include "Pipeline/Stages/PipelineStages.h"

#include "Naming/ConfirmedNames.h"
#include "Naming/SpeakerNamingRules.h"
#include "Support/Logging.h"

#include <algorithm>

TALLYHOLLOW_LOG(lcNaming, "SpeakerNamingSession")

QCoro::Task<std::map<std::string, std::string>> PipelineStages::resolveSpeakerNames(Queue queue,
                                                                                    DiarizationResult diarization,
                                                                                    JobContext context,
                                                                                    SpeakerNameResolution::Input input)
{
    if (!diarization.embeddings || !queue) {
        co_return diarization.autoNames;
    }
    const auto job = queue->job(context.jobID);
    if (!job || !job->workspaceID || !queue->speakerMatcherFactory()) {
        co_return diarization.autoNames;
    }
    const auto matcher = queue->speakerMatcherFactory()(*job->workspaceID);
    if (!matcher) {
        co_return diarization.autoNames;
    }
    SpeakerNamingData payload;
    std::vector<SpeakerMatcher::Span> spans;
    for (const auto& segment : diarization.segments) {
        payload.segments.push_back({segment.start, segment.end, segment.speaker});
        spans.push_back({segment.start, segment.end, segment.speaker});
    }
    std::map<std::string, std::string> names;
    std::map<std::string, std::vector<TopCandidate>> topCandidates;
    for (auto& [key, match] : matcher->matchVerbose(*diarization.embeddings, spans, 3)) {
        names[key] = match.assignedName;
        topCandidates[key] = std::move(match.topCandidates);
    }
    const long recognised = long(std::ranges::count_if(names, [](const auto& entry) { return entry.first != entry.second; }));
    qCInfo(lcNaming).noquote() << QString::asprintf("[recognition] %ld speakers, %ld auto, %ld unknown", long(names.size()),
                                                    recognised, long(names.size()) - recognised);

    payload.jobID = context.jobID;
    payload.meetingTitle = context.title;
    payload.mapping = names;
    payload.speakingTimes = diarization.speakingTimes;
    payload.embeddings = *diarization.embeddings;
    payload.transcriptSegments = std::move(input.transcriptSegments);
    payload.trackDiarization = std::move(input.trackDiarization);
    payload.chunkEmbeddings = diarization.chunkEmbeddings;
    payload.isDualSource = input.isDualSource;
    payload.singleSourceTrack = input.singleSourceTrack;
    payload.micDelay = context.micDelay;
    payload.revision = QUuid::createUuid();

    // Every diarizer the application makes runs the offline engine.
    queue->setNamingMetadata(context.jobID, context.slug, DiarizerMode::offline);
    queue->stopElapsedTimer();
    if (const auto current = queue->job(context.jobID); current && current->autoSkipNaming) {
        co_return names;
    }
    auto* naming = queue->naming();
    if (!SpeakerNamingRules::isFullyRecognized(payload, input.diarizeMicTrack)) {
        if (naming) {
            naming->saveNamingData(payload, context.slug);
            naming->holdForNaming(std::move(payload), names, std::move(topCandidates));
        }
        co_return names;
    }
    qCInfo(lcNaming).noquote() << QString::asprintf("[recognition] naming_auto_resolved speakers=%ld", long(names.size()));
    if (naming) {
        naming->recordRecognition(names, names, topCandidates, context.jobID, context.title,
                                  RecognitionAction::autoAccepted);
    }
    auto saving = queue->saveSpeakerReview(context.jobID, ConfirmedNames::speakerReview(payload, names));
    const auto saved = co_await std::move(saving);
    if (queue && !saved) {
        queue->addWarning(context.jobID, "Speaker review could not be saved");
    }
    co_return names;
}
