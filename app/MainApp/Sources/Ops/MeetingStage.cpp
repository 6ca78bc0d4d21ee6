#include "Ops/MeetingStage.h"

#include "Ops/RawValues.h"

#include <array>
#include <ostream>
#include <utility>

namespace {

constexpr ops::RawValues<MeetingStage, 4> meetingStages{{{
    {MeetingStage::recording, "recording"},
    {MeetingStage::transcript, "transcript"},
    {MeetingStage::speakers, "speakers"},
    {MeetingStage::protocolDoc, "protocol"},
}}};

constexpr ops::RawValues<MeetingStageFailure, 12> meetingStageFailures{{{
    {MeetingStageFailure::interrupted, "interrupted"},
    {MeetingStageFailure::emptyTranscript, "emptyTranscript"},
    {MeetingStageFailure::inputUnavailable, "inputUnavailable"},
    {MeetingStageFailure::importIncomplete, "importIncomplete"},
    {MeetingStageFailure::unknown, "unknown"},
    {MeetingStageFailure::modelServerUnreachable, "modelServerUnreachable"},
    {MeetingStageFailure::modelServerError, "modelServerError"},
    {MeetingStageFailure::modelDiskFull, "modelDiskFull"},
    {MeetingStageFailure::modelCorruptDownload, "modelCorruptDownload"},
    {MeetingStageFailure::modelDownloadFailed, "modelDownloadFailed"},
    {MeetingStageFailure::modelDamaged, "modelDamaged"},
    {MeetingStageFailure::modelLoadFailed, "modelLoadFailed"},
}}};

constexpr std::array<std::pair<ModelFailure, MeetingStageFailure>, 7> modelFailures{{
    {ModelFailure::serverUnreachable, MeetingStageFailure::modelServerUnreachable},
    {ModelFailure::serverError, MeetingStageFailure::modelServerError},
    {ModelFailure::diskFull, MeetingStageFailure::modelDiskFull},
    {ModelFailure::corruptDownload, MeetingStageFailure::modelCorruptDownload},
    {ModelFailure::downloadFailed, MeetingStageFailure::modelDownloadFailed},
    {ModelFailure::damagedFiles, MeetingStageFailure::modelDamaged},
    {ModelFailure::loadFailed, MeetingStageFailure::modelLoadFailed},
}};

}  // namespace

std::string_view toString(MeetingStage stage)
{
    return meetingStages.text(stage);
}

std::optional<MeetingStage> meetingStageFromRawValue(std::string_view text)
{
    return meetingStages.parse(text);
}

std::ostream& operator<<(std::ostream& os, MeetingStage stage)
{
    return os << toString(stage);
}

std::string_view toString(MeetingStageFailure failure)
{
    return meetingStageFailures.text(failure);
}

std::optional<MeetingStageFailure> meetingStageFailureFromRawValue(std::string_view text)
{
    return meetingStageFailures.parse(text);
}

std::ostream& operator<<(std::ostream& os, MeetingStageFailure failure)
{
    return os << toString(failure);
}

MeetingStageFailure stageFailure(ModelFailure failure) noexcept
{
    for (const auto& [model, stage] : modelFailures) {
        if (model == failure) {
            return stage;
        }
    }
    return MeetingStageFailure::modelLoadFailed;
}

std::optional<ModelFailure> modelFailure(MeetingStageFailure failure) noexcept
{
    for (const auto& [model, stage] : modelFailures) {
        if (stage == failure) {
            return model;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, const MeetingStageRuntime& runtime)
{
    if (runtime.kind() == MeetingStageRuntime::Kind::running) {
        return os << "running";
    }
    return os << "failed(" << runtime.failure() << ')';
}
