#include "Ops/JobState.h"

#include "Ops/RawValues.h"

#include <ostream>

namespace {

constexpr ops::RawValues<JobState, 8> jobStates{{{
    {JobState::storing, "storing"},
    {JobState::waiting, "waiting"},
    {JobState::transcribing, "transcribing"},
    {JobState::diarizing, "diarizing"},
    {JobState::generatingProtocol, "generatingProtocol"},
    {JobState::speakerNamingPending, "speakerNamingPending"},
    {JobState::done, "done"},
    {JobState::error, "error"},
}}};

constexpr ops::RawValues<StageKind, 3> stageKinds{{{
    {StageKind::transcribing, "transcribing"},
    {StageKind::diarizing, "diarizing"},
    {StageKind::generatingProtocol, "generatingProtocol"},
}}};

}  // namespace

std::string_view toString(JobState state)
{
    return jobStates.text(state);
}

std::optional<JobState> jobStateFromRawValue(std::string_view text)
{
    return jobStates.parse(text);
}

std::ostream& operator<<(std::ostream& os, JobState state)
{
    return os << toString(state);
}

std::string_view toString(StageKind stage)
{
    return stageKinds.text(stage);
}

std::optional<StageKind> stageKindFromRawValue(std::string_view text)
{
    return stageKinds.parse(text);
}

std::ostream& operator<<(std::ostream& os, StageKind stage)
{
    return os << toString(stage);
}
