#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Pipeline/Queue/PipelineJob.h"

#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the meetings list shows of the queue: each written meeting's stage, hold and whether it
// waits for names. A held job shows the stage it is parked before.
namespace ActiveStages {

struct QueueView {
    std::vector<PipelineJob> jobs;
    std::optional<QUuid> heldJobID;
    std::optional<JobState> heldStage;
    std::optional<ProcessingHold> hold;
    std::function<bool(const QUuid&)> isHeld;
};

// Keyed by meeting slug; a later job of the same slug wins.
std::map<std::string, MeetingLiveState> compute(const QueueView& queue);

}  // namespace ActiveStages
