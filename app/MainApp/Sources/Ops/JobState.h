#pragma once

// The pipeline's job and stage vocabulary as the operations database stores it. The pipeline
// queue owns these values; they live here because the journal is their first user.

#include "Support/JsonEncoding.h"

#include <QUuid>

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

enum class JobState {
    storing,
    waiting,
    transcribing,
    diarizing,
    generatingProtocol,
    speakerNamingPending,
    done,
    error,
};

// The stored raw text, which is also how the state prints.
std::string_view toString(JobState state);
std::optional<JobState> jobStateFromRawValue(std::string_view text);
std::ostream& operator<<(std::ostream& os, JobState state);

// A stage whose duration the pipeline times.
enum class StageKind {
    transcribing,
    diarizing,
    generatingProtocol,
};

std::string_view toString(StageKind stage);
std::optional<StageKind> stageKindFromRawValue(std::string_view text);
std::ostream& operator<<(std::ostream& os, StageKind stage);

// One finished stage: how long it took against how much audio it processed.
struct StageTimingEvent {
    jsonenc::Timestamp ts{};  // when the stage finished
    QUuid jobID{};
    StageKind stage = StageKind::transcribing;
    double wallClockSeconds = 0;
    double audioSeconds = 0;
    std::optional<std::string> engine{};
    std::optional<std::string> diarizerMode{};

    friend bool operator==(const StageTimingEvent&, const StageTimingEvent&) = default;
};
