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
    // waiting: the stage is paused on the user (speaker names), not running in this process.
    enum class Kind { running, waiting, failed, clear };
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

// What a launch finds waiting for the processing queue.
struct PipelineLaunchState {
    int unfinishedJobs = 0;  // saved jobs neither done nor failed (waiting for names counts)
    bool recordingsToRecover = false;  // the capture folder holds recordings no job has taken
    bool vaultLocked = false;
    friend bool operator==(const PipelineLaunchState&, const PipelineLaunchState&) = default;
};

// Whether the launch builds the full queue at once, so interrupted work goes on by itself, or
// leaves it to the first use, so a launch with nothing to do loads nothing.
namespace PipelineLaunchPolicy {
enum class Decision { buildNow, buildOnFirstUse };
Decision decide(const PipelineLaunchState& state) noexcept;
// Saved jobs that still have work (or a wait) ahead of them.
int unfinished(std::span<const JobState> savedStates) noexcept;
std::string_view toString(Decision decision) noexcept;
}  // namespace PipelineLaunchPolicy

enum class PipelineStage { transcription, diarization, protocolGen };

// The settings notice for a stage that the processing depth skips; nothing when it is included.
std::optional<std::string> disabledNotice(PipelineStage stage, ProcessingDepth depth);

// The one job the menu bar talks about: running before naming, failed before queued.
std::optional<PipelineJob> menuBarJob(std::span<const PipelineJob> jobs);

namespace PipelineUserCopy {
// The sentence shown for a stored warning; any other text unchanged.
std::string warning(std::string_view stored);
}  // namespace PipelineUserCopy
