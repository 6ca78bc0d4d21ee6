#pragma once

// The queue's small fixed rules: what each state change writes to the stage journal, how a
// failure text is classified, which job the menu bar talks about, and the texts users read.

#include "Ops/MeetingStage.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The stage-journal write a state change asks for.
struct StageRecordWrite {
    enum class Kind { running, failed, clear };
    Kind kind = Kind::running;
    MeetingStage stage = MeetingStage::recording;  // not used by clear
    friend bool operator==(const StageRecordWrite&, const StageRecordWrite&) = default;
};

namespace StageRecordPolicy {
// Nothing where the key's earlier row stays as it is.
std::optional<StageRecordWrite> write(JobState from, JobState to);
// The whole text decides; an absent text is "unknown".
MeetingStageFailure failure(const std::optional<std::string>& errorText);
// The timed stage of a running state.
std::optional<StageKind> timedStage(JobState state);
}  // namespace StageRecordPolicy

enum class PipelineStage { transcription, diarization, protocolGen };

// The settings notice for a stage that the processing depth skips; nothing when it is included.
std::optional<std::string> disabledNotice(PipelineStage stage, ProcessingDepth depth);

// The one job the menu bar talks about: running before naming, failed before queued.
std::optional<PipelineJob> menuBarJob(std::span<const PipelineJob> jobs);

namespace PipelineUserCopy {
// The sentence shown for a stored warning; any other text unchanged.
std::string warning(std::string_view stored);
}  // namespace PipelineUserCopy
