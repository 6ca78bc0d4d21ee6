#include "Meetings/UI/ProcessingStepsStrip.h"

#include <algorithm>

namespace ProcessingStepsStrip {

using Kind = MeetingStageStatus::Kind;

std::vector<MeetingStageLadder::Step> visibleSteps(const MeetingStageLadder& ladder)
{
    std::vector<MeetingStageLadder::Step> visible;
    for (const auto& step : ladder.steps) {
        switch (step.status.kind()) {
        case Kind::waiting:
            break;
        case Kind::done:
            if (step.fromSavedVoices) {
                visible.push_back(step);
            }
            break;
        case Kind::held:
        case Kind::expired:
        case Kind::failed:
        case Kind::running:
        case Kind::available:
        case Kind::off:
        case Kind::stale:
            visible.push_back(step);
            break;
        }
    }
    return visible;
}

bool blocksLaterSteps(const MeetingStageLadder& ladder, const MeetingStageLadder::Step& step)
{
    if (step.status.kind() != Kind::failed) {
        return false;
    }
    const auto first = std::ranges::find(ladder.steps, step.stage, &MeetingStageLadder::Step::stage);
    if (first == ladder.steps.end()) {
        return false;
    }
    return std::any_of(std::next(first), ladder.steps.end(),
                       [](const MeetingStageLadder::Step& later) { return later.status.kind() == Kind::waiting; });
}

std::vector<Row> rows(const MeetingStageLadder& ladder)
{
    std::vector<Row> result;
    for (const auto& step : visibleSteps(ladder)) {
        const Kind kind = step.status.kind();
        result.push_back(Row {
            .stage = step.stage,
            .title = MeetingStagePresentation::title(step.stage),
            .detail = MeetingStagePresentation::detail(step, blocksLaterSteps(ladder, step)),
            .symbol = kind == Kind::running ? std::string() : MeetingStagePresentation::symbol(step.status),
            .running = kind == Kind::running,
            .dimmed = kind == Kind::off,
            .style = MeetingStagePresentation::segmentStyle(step.status),
        });
    }
    return result;
}

}  // namespace ProcessingStepsStrip
