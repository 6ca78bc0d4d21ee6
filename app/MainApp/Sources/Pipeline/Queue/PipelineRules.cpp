#include "Pipeline/Queue/PipelineRules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace StageRecordPolicy {

std::optional<StageRecordWrite> write(JobState from, JobState to)
{
    using K = StageRecordWrite::Kind;
    switch (to) {
    case JobState::storing: return StageRecordWrite {K::running, MeetingStage::recording};
    case JobState::transcribing: return StageRecordWrite {K::running, MeetingStage::transcript};
    case JobState::diarizing: return StageRecordWrite {K::running, MeetingStage::speakers};
    case JobState::generatingProtocol: return StageRecordWrite {K::running, MeetingStage::protocolDoc};
    case JobState::waiting: return std::nullopt;
    case JobState::speakerNamingPending: return StageRecordWrite {K::waiting, MeetingStage::speakers};
    case JobState::done: return StageRecordWrite {K::clear, MeetingStage::recording};
    case JobState::error:
        switch (from) {
        case JobState::storing: return StageRecordWrite {K::failed, MeetingStage::recording};
        case JobState::transcribing: return StageRecordWrite {K::failed, MeetingStage::transcript};
        case JobState::diarizing:
        case JobState::speakerNamingPending: return StageRecordWrite {K::failed, MeetingStage::speakers};
        case JobState::generatingProtocol: return StageRecordWrite {K::failed, MeetingStage::protocolDoc};
        case JobState::waiting:
        case JobState::done:
        case JobState::error: return std::nullopt;
        }
    }
    return std::nullopt;
}

MeetingStageFailure failure(const std::optional<std::string>& errorText)
{
    if (!errorText) {
        return MeetingStageFailure::unknown;
    }
    if (*errorText == "Empty transcript") {
        return MeetingStageFailure::emptyTranscript;
    }
    if (*errorText == "Transcript unavailable. Transcribe this recording again."
        || *errorText == "Transcript unavailable. Reprocess this recording") {
        return MeetingStageFailure::inputUnavailable;
    }
    if (const auto model = ModelFailureText::parse(*errorText)) {
        return stageFailure(*model);
    }
    return MeetingStageFailure::unknown;
}

std::optional<StageKind> timedStage(JobState state)
{
    switch (state) {
    case JobState::transcribing: return StageKind::transcribing;
    case JobState::diarizing: return StageKind::diarizing;
    case JobState::generatingProtocol: return StageKind::generatingProtocol;
    default: return std::nullopt;
    }
}

}  // namespace StageRecordPolicy

namespace PipelineLaunchPolicy {

Decision decide(const PipelineLaunchState& state) noexcept
{
    // A locked vault stores and restores nothing: without its key and meetings the restore
    // would rewrite the saved queue against an empty stand-in.
    if (state.vaultLocked) {
        return Decision::buildOnFirstUse;
    }
    return state.unfinishedJobs > 0 || state.recordingsToRecover ? Decision::buildNow : Decision::buildOnFirstUse;
}

int unfinished(std::span<const JobState> savedStates) noexcept
{
    return static_cast<int>(std::ranges::count_if(savedStates, [](JobState state) { return !isTerminal(state); }));
}

std::string_view toString(Decision decision) noexcept
{
    switch (decision) {
    case Decision::buildNow: return "buildNow";
    case Decision::buildOnFirstUse: return "buildOnFirstUse";
    }
    return "buildOnFirstUse";
}

}  // namespace PipelineLaunchPolicy

std::optional<std::string> disabledNotice(PipelineStage stage, ProcessingDepth depth)
{
    const auto included = [&] {
        switch (stage) {
        case PipelineStage::transcription: return depth != ProcessingDepth::recordOnly;
        case PipelineStage::diarization:
            return depth == ProcessingDepth::speakers || depth == ProcessingDepth::protocolFull;
        case PipelineStage::protocolGen: return depth == ProcessingDepth::protocolFull;
        }
        return true;
    }();
    if (included) {
        return std::nullopt;
    }
    const char* depthName = "";
    switch (depth) {
    case ProcessingDepth::recordOnly: depthName = "Record only"; break;
    case ProcessingDepth::transcript: depthName = "Transcript"; break;
    case ProcessingDepth::speakers: depthName = "Transcript + speakers"; break;
    case ProcessingDepth::protocolFull: break;
    }
    const char* phrase = "";
    switch (stage) {
    case PipelineStage::transcription: phrase = "a transcript"; break;
    case PipelineStage::diarization: phrase = "speakers"; break;
    case PipelineStage::protocolGen: phrase = "a summary"; break;
    }
    return std::string("Not used while Processing is ") + depthName + ". These settings apply again once it includes "
        + phrase + ".";
}

std::optional<PipelineJob> menuBarJob(std::span<const PipelineJob> jobs)
{
    constexpr std::array preference {JobState::transcribing, JobState::diarizing, JobState::generatingProtocol,
                                     JobState::speakerNamingPending, JobState::error, JobState::waiting};
    for (const JobState state : preference) {
        for (const auto& job : jobs) {
            if (job.state == state) {
                return job;
            }
        }
    }
    return std::nullopt;
}

namespace PipelineUserCopy {

std::string warning(std::string_view stored)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> shown {{
        {"Mic track diarization failed. Speaker labels reflect remote audio only",
         "Couldn't tell the voices on your microphone apart"},
        {"App track diarization failed. Speaker labels reflect local mic only",
         "Couldn't tell the voices in the app audio apart"},
        {"Diarization failed. Speakers not identified", "Couldn't identify speakers."},
        {"Speaker diarization needs per-utterance timestamps, which the selected transcription engine doesn't "
         "produce. Speakers not labeled",
         "This transcription engine can't tell speakers apart."},
        {"Summary not generated: no local model", "The summary model isn't downloaded yet."},
        {"Summary generation failed, but the transcript is saved",
         "Couldn't generate the summary. The transcript is saved."},
        {"Speaker review could not be kept for later", "Couldn't save speaker review for later. Try again."},
    }};
    for (const auto& [from, to] : shown) {
        if (from == stored) {
            return std::string(to);
        }
    }
    return std::string(stored);
}

}  // namespace PipelineUserCopy
