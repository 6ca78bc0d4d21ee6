#include "Pipeline/Stages/PipelineStages.h"

#include "Diarization/DiarizationProcess.h"
#include "Support/Logging.h"

#include <algorithm>

TALLYHOLLOW_LOG(lcNaming, "SpeakerNamingSession")

namespace {

TranscriptSourceTrack trackOfKey(const std::string& key)
{
    if (key.starts_with("R_")) {
        return TranscriptSourceTrack::app;
    }
    if (key.starts_with("M_")) {
        return TranscriptSourceTrack::mic;
    }
    return TranscriptSourceTrack::single;
}

}  // namespace

bool SpeakerNameResolution::isFullyRecognized(const SpeakerNamingData& data, bool diarizeMicTrack, bool voicesTooAlike)
{
    std::vector<std::string> speakers;
    for (const auto& [key, name] : data.mapping) {
        speakers.push_back(key);
    }
    for (const auto& [key, seconds] : data.speakingTimes) {
        speakers.push_back(key);
    }
    if (speakers.empty() || voicesTooAlike) {
        return false;
    }
    return std::ranges::all_of(speakers, [&](const std::string& key) {
        // An undiarized microphone track is one person, the user: no name is asked for it.
        if (data.isDualSource && !diarizeMicTrack && key.starts_with("M_")) {
            return true;
        }
        const auto named = data.mapping.find(key);
        return named != data.mapping.end() && !named->second.empty() && named->second != key
            && !DiarizationProcess::isPseudonym(named->second);
    });
}

std::vector<SpeakerReviewRecord> SpeakerNameResolution::speakerReview(const SpeakerNamingData& data,
                                                                      const std::map<std::string, std::string>& confirmed)
{
    std::vector<SpeakerReviewRecord> records;
    for (const auto& [key, name] : confirmed) {
        SpeakerReviewRecord record;
        record.label = key;
        record.sourceTrack = trackOfKey(key);
        record.confirmedName = name;
        if (const auto suggested = data.mapping.find(key); suggested != data.mapping.end()) {
            record.suggestedName = suggested->second;
        }
        for (const auto& segment : data.segments) {
            if (segment.speaker == key) {
                record.samples.emplace_back(segment.start, segment.end);
            }
        }
        record.micDelay = data.micDelay;
        records.push_back(std::move(record));
    }
    return records;
}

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
    for (const auto& segment : diarization.segments) {
        payload.segments.push_back({segment.start, segment.end, segment.speaker});
    }
    std::map<std::string, std::string> names;
    std::map<std::string, std::vector<VoiceCandidate>> topCandidates;
    for (auto& [key, match] : matcher->matchVerbose(*diarization.embeddings, payload.segments, 3)) {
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
    payload.embeddings = diarization.embeddings;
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
    const bool tooAlike = !matcher->similarVoicePairs(*diarization.embeddings).empty();
    if (!SpeakerNameResolution::isFullyRecognized(payload, input.diarizeMicTrack, tooAlike)) {
        if (naming) {
            naming->saveNamingData(payload, context.slug);
            naming->holdForNaming(std::move(payload), names, std::move(topCandidates));
        }
        co_return names;
    }
    qCInfo(lcNaming).noquote() << QString::asprintf("[recognition] naming_auto_resolved speakers=%ld", long(names.size()));
    if (naming) {
        naming->recordRecognition(names, names, topCandidates, context.jobID, context.title,
                                  SpeakerNamingCoordinator::RecognitionAction::autoAccepted);
    }
    auto saving = queue->saveSpeakerReview(context.jobID, SpeakerNameResolution::speakerReview(payload, names));
    const auto saved = co_await std::move(saving);
    if (queue && !saved) {
        queue->addWarning(context.jobID, "Speaker review could not be saved");
    }
    co_return names;
}
