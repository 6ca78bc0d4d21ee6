#pragma once

// A meeting's processing stages and what the journal knows about them at run time. Meeting
// operations own these values; the stage-state table stores and reads them.

#include "Support/ModelFailure.h"

#include <iosfwd>
#include <optional>
#include <string_view>

enum class MeetingStage {
    recording,
    transcript,
    speakers,
    protocolDoc,  // stored as "protocol"
};

std::string_view toString(MeetingStage stage);
std::optional<MeetingStage> meetingStageFromRawValue(std::string_view text);
std::ostream& operator<<(std::ostream& os, MeetingStage stage);

enum class MeetingStageFailure {
    interrupted,
    emptyTranscript,
    inputUnavailable,
    importIncomplete,
    unknown,
    // The transcription model was not ready, for the model failure of the same name.
    modelServerUnreachable,
    modelServerError,
    modelDiskFull,
    modelCorruptDownload,
    modelDownloadFailed,
    modelDamaged,
    modelLoadFailed,
};

std::string_view toString(MeetingStageFailure failure);
std::optional<MeetingStageFailure> meetingStageFailureFromRawValue(std::string_view text);
std::ostream& operator<<(std::ostream& os, MeetingStageFailure failure);
MeetingStageFailure stageFailure(ModelFailure failure) noexcept;
// None for a failure that is not the model's.
std::optional<ModelFailure> modelFailure(MeetingStageFailure failure) noexcept;

// A stage either runs now or failed last, for a reason.
class MeetingStageRuntime {
public:
    enum class Kind { running, failed };

    static constexpr MeetingStageRuntime running()
    {
        return MeetingStageRuntime(Kind::running, MeetingStageFailure::unknown);
    }
    static constexpr MeetingStageRuntime failed(MeetingStageFailure failure)
    {
        return MeetingStageRuntime(Kind::failed, failure);
    }

    constexpr Kind kind() const noexcept { return m_kind; }
    // Only meaningful when failed.
    constexpr MeetingStageFailure failure() const noexcept { return m_failure; }

    friend constexpr bool operator==(const MeetingStageRuntime& a, const MeetingStageRuntime& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind == Kind::running || a.m_failure == b.m_failure);
    }

private:
    constexpr MeetingStageRuntime(Kind kind, MeetingStageFailure failure)
        : m_kind(kind)
        , m_failure(failure)
    {
    }

    Kind m_kind;
    MeetingStageFailure m_failure;
};

// "running" or "failed(interrupted)".
std::ostream& operator<<(std::ostream& os, const MeetingStageRuntime& runtime);
