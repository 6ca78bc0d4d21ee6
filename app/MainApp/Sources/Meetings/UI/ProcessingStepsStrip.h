#pragma once

#include "Meetings/Database/MeetingStageLadder.h"
#include "Meetings/Operations/MeetingStagePresentation.h"

#include <optional>
#include <string>
#include <vector>

// What the processing steps strip lists and draws of a meeting's stage ladder.
namespace ProcessingStepsStrip {

// Failed, held, expired, running, runnable, off and stale steps; done ones only when named
// from saved voices; waiting ones never.
std::vector<MeetingStageLadder::Step> visibleSteps(const MeetingStageLadder& ladder);
// A failed step with a waiting step somewhere after it.
bool blocksLaterSteps(const MeetingStageLadder& ladder, const MeetingStageLadder::Step& step);

// One entry of the unfolded list.
struct Row {
    MeetingStage stage = MeetingStage::recording;
    std::string title;
    std::optional<std::string> detail;
    std::string symbol;  // empty: a blank mark, or a spinner while running
    bool running = false;
    bool dimmed = false;  // off
    MeetingStagePresentation::SegmentStyle style = MeetingStagePresentation::SegmentStyle::pending;
    friend bool operator==(const Row&, const Row&) = default;
};
std::vector<Row> rows(const MeetingStageLadder& ladder);

}  // namespace ProcessingStepsStrip
