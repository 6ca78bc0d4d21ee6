#include "App/ActiveStages.h"

namespace ActiveStages {

namespace {

std::optional<MeetingStage> heldStageShown(JobState stage)
{
    switch (stage) {
    case JobState::storing:
        return MeetingStage::recording;
    case JobState::waiting:
        return MeetingStage::transcript;
    case JobState::transcribing:
    case JobState::speakerNamingPending:
        return MeetingStage::speakers;
    case JobState::diarizing:
    case JobState::generatingProtocol:
        return MeetingStage::protocolDoc;
    case JobState::done:
    case JobState::error:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<MeetingStage> stateShown(JobState state)
{
    switch (state) {
    case JobState::storing:
        return MeetingStage::recording;
    case JobState::waiting:
    case JobState::transcribing:
        return MeetingStage::transcript;
    case JobState::diarizing:
    case JobState::speakerNamingPending:
        return MeetingStage::speakers;
    case JobState::generatingProtocol:
        return MeetingStage::protocolDoc;
    case JobState::done:
    case JobState::error:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::map<std::string, MeetingLiveState> compute(const QueueView& queue)
{
    std::map<std::string, MeetingLiveState> stages;
    for (const PipelineJob& job : queue.jobs) {
        if (!job.namingSlug) {
            continue;
        }
        const bool parked = queue.heldJobID == job.id && queue.heldStage;
        const auto stage = parked ? heldStageShown(*queue.heldStage) : stateShown(job.state);
        if (!stage) {
            continue;
        }
        MeetingLiveState live;
        live.stage = *stage;
        live.hold = queue.isHeld && queue.isHeld(job.id) ? queue.hold : std::nullopt;
        live.awaitingNames = job.state == JobState::speakerNamingPending;
        stages[*job.namingSlug] = live;
    }
    return stages;
}

}  // namespace ActiveStages
