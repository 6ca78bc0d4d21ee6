#include "Meetings/Database/MeetingStageLadder.h"

#include <algorithm>
#include <ostream>

MeetingStageStatus MeetingStageStatus::held(ProcessingHold hold)
{
    MeetingStageStatus status(Kind::held);
    status.m_hold = hold;
    return status;
}

MeetingStageStatus MeetingStageStatus::expired(std::optional<jsonenc::Timestamp> deletedAt)
{
    MeetingStageStatus status(Kind::expired);
    status.m_expiredAt = deletedAt;
    return status;
}

MeetingStageStatus MeetingStageStatus::failed(MeetingStageFailure failure)
{
    MeetingStageStatus status(Kind::failed);
    status.m_failure = failure;
    return status;
}

std::string_view toString(MeetingStageStatus::Kind kind)
{
    using Kind = MeetingStageStatus::Kind;
    switch (kind) {
    case Kind::done:
        return "done";
    case Kind::running:
        return "running";
    case Kind::available:
        return "available";
    case Kind::waiting:
        return "waiting";
    case Kind::off:
        return "off";
    case Kind::held:
        return "held";
    case Kind::stale:
        return "stale";
    case Kind::expired:
        return "expired";
    case Kind::failed:
        return "failed";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const MeetingStageStatus& status)
{
    os << toString(status.kind());
    switch (status.kind()) {
    case MeetingStageStatus::Kind::held:
        return os << '(' << *status.hold() << ')';
    case MeetingStageStatus::Kind::failed:
        return os << '(' << status.failure() << ')';
    case MeetingStageStatus::Kind::expired:
        return os << '(' << (status.expiredAt() ? jsonenc::formatDatabaseDate(*status.expiredAt()).value_or("?") : "-")
                  << ')';
    default:
        return os;
    }
}

std::optional<MeetingStageStatus> MeetingStageLadder::status(MeetingStage stage) const
{
    const auto it = std::ranges::find(steps, stage, &Step::stage);
    return it == steps.end() ? std::nullopt : std::optional(it->status);
}

std::optional<MeetingStageLadder::Step> MeetingStageLadder::headline() const
{
    const auto it = std::ranges::find_if(steps, [](const Step& step) { return !step.status.isSettled(); });
    return it == steps.end() ? std::nullopt : std::optional(*it);
}

std::optional<MeetingStage> MeetingStageLadder::deepestCompleted() const
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const auto kind = it->status.kind();
        if (kind == MeetingStageStatus::Kind::done || kind == MeetingStageStatus::Kind::stale) {
            return it->stage;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, const MeetingStageLadder& ladder)
{
    os << '[';
    for (const auto& step : ladder.steps) {
        os << ' ' << step.stage << '=' << step.status;
        if (step.fromSavedVoices) {
            os << " fromSavedVoices";
        }
        if (step.summaryStaleReasons.rawValue != 0) {
            os << " reasons=" << step.summaryStaleReasons.rawValue;
        }
    }
    return os << " ]";
}

namespace {

int order(MeetingStage stage)
{
    return int(std::ranges::find(allMeetingStages, stage) - allMeetingStages.begin());
}

bool depthCovers(ProcessingDepth depth, MeetingStage stage)
{
    switch (stage) {
    case MeetingStage::recording:
        return true;
    case MeetingStage::transcript:
        return depth != ProcessingDepth::recordOnly;
    case MeetingStage::speakers:
        return depth == ProcessingDepth::speakers || depth == ProcessingDepth::protocolFull;
    case MeetingStage::protocolDoc:
        return depth == ProcessingDepth::protocolFull;
    }
    return false;
}

std::optional<MeetingStageStatus> storedResult(MeetingStage stage, const MeetingStageInputs& in)
{
    switch (stage) {
    case MeetingStage::recording:
        return in.hasAudio ? std::optional(MeetingStageStatus::done()) : std::nullopt;
    case MeetingStage::transcript:
        return in.hasTranscript ? std::optional(MeetingStageStatus::done()) : std::nullopt;
    case MeetingStage::speakers:
        if (!in.hasSpeakers || in.awaitingSpeakerNames) {
            return std::nullopt;
        }
        return in.speakersReviewedElsewhere ? MeetingStageStatus::stale() : MeetingStageStatus::done();
    case MeetingStage::protocolDoc:
        if (!in.hasProtocol) {
            return std::nullopt;
        }
        return in.protocolIsStale || in.protocolTemplateChanged || in.protocolLanguageChanged
                   ? MeetingStageStatus::stale()
                   : MeetingStageStatus::done();
    }
    return std::nullopt;
}

std::optional<MeetingStageRuntime> runtimeOf(const MeetingStageRuntimes& runtime, MeetingStage stage)
{
    const auto it = runtime.find(stage);
    return it == runtime.end() ? std::nullopt : std::optional(it->second);
}

MeetingStageStatus recordingStatus(const MeetingStageInputs& in, const MeetingStageRuntimes& runtime)
{
    const auto state = runtimeOf(runtime, MeetingStage::recording);
    if (in.liveStage == MeetingStage::recording) {
        return MeetingStageStatus::running();
    }
    if (state && state->kind() == MeetingStageRuntime::Kind::running) {
        return MeetingStageStatus::running();
    }
    if (in.importIncomplete) {
        return MeetingStageStatus::failed(MeetingStageFailure::importIncomplete);
    }
    if (in.hasAudio) {
        return MeetingStageStatus::done();
    }
    if (state && state->kind() == MeetingStageRuntime::Kind::failed) {
        return MeetingStageStatus::failed(state->failure());
    }
    return MeetingStageStatus::expired(in.audioPurgedAt);
}

// The first rule that applies decides.
MeetingStageStatus laterStageStatus(MeetingStage stage, const MeetingStageInputs& in, ProcessingDepth depth,
                                    const MeetingStageRuntimes& runtime, const MeetingStageStatus& previous)
{
    const auto state = runtimeOf(runtime, stage);
    const bool runs = state && state->kind() == MeetingStageRuntime::Kind::running;
    const auto stored = storedResult(stage, in);

    if (!depthCovers(depth, stage)) {
        if (runs) {
            return MeetingStageStatus::running();
        }
        return stored ? MeetingStageStatus::done() : MeetingStageStatus::off();  // stale counts as done here
    }
    if (stage == MeetingStage::speakers && in.awaitingSpeakerNames && (!in.liveStage || in.liveAwaitingNames)
        && previous.isSettled()) {
        return MeetingStageStatus::available();
    }
    if (in.liveStage) {
        const int here = order(stage);
        const int live = order(*in.liveStage);
        if (here < live) {
            return MeetingStageStatus::done();
        }
        if (here == live) {
            return in.liveHold ? MeetingStageStatus::held(*in.liveHold) : MeetingStageStatus::running();
        }
        return MeetingStageStatus::waiting();
    }
    if (runs) {
        return MeetingStageStatus::running();
    }
    if (in.importIncomplete) {
        return MeetingStageStatus::waiting();
    }
    if (stored) {
        return *stored;
    }
    if (state && state->kind() == MeetingStageRuntime::Kind::failed) {
        return MeetingStageStatus::failed(state->failure());
    }
    switch (previous.kind()) {
    case MeetingStageStatus::Kind::expired:
        return MeetingStageStatus::expired(std::nullopt);
    case MeetingStageStatus::Kind::done:
    case MeetingStageStatus::Kind::off:
        return MeetingStageStatus::available();
    default:
        return MeetingStageStatus::waiting();
    }
}

}  // namespace

MeetingStageLadder MeetingStageState::ladder(const MeetingStageInputs& inputs, ProcessingDepth depth,
                                             const MeetingStageRuntimes& runtime)
{
    MeetingStageLadder ladder;
    for (const MeetingStage stage : allMeetingStages) {
        MeetingStageLadder::Step step;
        step.stage = stage;
        step.status = ladder.steps.empty() ? recordingStatus(inputs, runtime)
                                           : laterStageStatus(stage, inputs, depth, runtime, ladder.steps.back().status);
        step.fromSavedVoices = stage == MeetingStage::speakers
                               && step.status.kind() == MeetingStageStatus::Kind::done
                               && inputs.speakersNamedFromSavedVoices;
        if (stage == MeetingStage::protocolDoc && step.status.kind() == MeetingStageStatus::Kind::stale) {
            step.summaryStaleReasons.rawValue = (inputs.protocolIsStale ? SummaryStaleReasons::olderTranscript : 0)
                                                | (inputs.protocolTemplateChanged ? SummaryStaleReasons::otherTemplate : 0)
                                                | (inputs.protocolLanguageChanged ? SummaryStaleReasons::otherLanguage : 0);
        }
        ladder.steps.push_back(std::move(step));
    }
    return ladder;
}
