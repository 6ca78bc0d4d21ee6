#include "MainWindow/Home/HomeAttention.h"

#include "Meetings/Presentation/MeetingsListFormatting.h"

#include <algorithm>

namespace HomeAttention {

int Reason::group() const
{
    if (const auto* step = std::get_if<MeetingStageLadder::Step>(&value)) {
        return step->status.kind() == MeetingStageStatus::Kind::failed ? 0 : 1;
    }
    return 2;
}

std::string Reason::label() const
{
    if (const auto* warning = std::get_if<std::string>(&value)) {
        return *warning;
    }
    const auto& step = std::get<MeetingStageLadder::Step>(value);
    using K = MeetingStageStatus::Kind;
    switch (step.status.kind()) {
    case K::failed: return MeetingsListFormatting::statusLabel(MeetingStatus::failed(step.stage, step.status.failure()));
    case K::held:
        return MeetingsListFormatting::statusLabel(
            MeetingStatus::held(step.stage, step.status.hold().value_or(ProcessingHold::onBattery())));
    case K::running: return MeetingsListFormatting::statusLabel(MeetingStatus::running(step.stage, false));
    case K::expired: return MeetingsListFormatting::statusLabel(MeetingStatus::of(MeetingStatus::Kind::recordingDeleted));
    // A stale step reads as missing here ("No summary yet"), not as out of date.
    case K::done:
    case K::available:
    case K::waiting:
    case K::off:
    case K::stale: return MeetingsListFormatting::statusLabel(MeetingStatus::needsAction(step.stage));
    }
    return {};
}

std::vector<Item> items(const std::vector<MeetingRecord>& meetings)
{
    std::vector<Item> out;
    for (const auto& meeting : meetings) {
        if (meeting.liveStage && !meeting.liveAwaitingNames) continue;
        const auto headline = meeting.ladder.headline();
        const bool busy = headline
            && (headline->status.kind() == MeetingStageStatus::Kind::held
                || headline->status.kind() == MeetingStageStatus::Kind::running);
        if (headline && !busy) {
            out.push_back({meeting, Reason {*headline}});
        } else if (!meeting.warnings.empty()) {
            out.push_back({meeting, Reason {meeting.warnings.front()}});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) {
        if (a.reason.group() != b.reason.group()) return a.reason.group() < b.reason.group();
        return a.record.startedAt > b.record.startedAt;
    });
    return out;
}

}  // namespace HomeAttention
