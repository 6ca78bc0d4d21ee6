#include "Ops/MeetingStage.h"

#include "Ops/RawValues.h"

#include <ostream>

namespace {

constexpr ops::RawValues<MeetingStage, 4> meetingStages{{{
    {MeetingStage::recording, "recording"},
    {MeetingStage::transcript, "transcript"},
    {MeetingStage::speakers, "speakers"},
    {MeetingStage::protocolDoc, "protocol"},
}}};

constexpr ops::RawValues<MeetingStageFailure, 5> meetingStageFailures{{{
    {MeetingStageFailure::interrupted, "interrupted"},
    {MeetingStageFailure::emptyTranscript, "emptyTranscript"},
    {MeetingStageFailure::inputUnavailable, "inputUnavailable"},
    {MeetingStageFailure::importIncomplete, "importIncomplete"},
    {MeetingStageFailure::unknown, "unknown"},
}}};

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

std::ostream& operator<<(std::ostream& os, const MeetingStageRuntime& runtime)
{
    if (runtime.kind() == MeetingStageRuntime::Kind::running) {
        return os << "running";
    }
    return os << "failed(" << runtime.failure() << ')';
}
