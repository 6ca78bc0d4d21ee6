#pragma once

#include "Meetings/Database/MeetingStageLadder.h"
#include "Meetings/Presentation/MeetingsListFormatting.h"
#include "Meetings/Presentation/ProcessingHoldPresentation.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// What the user sees of a meeting's stage ladder: titles, button titles, detail lines,
// symbols and the style of each step's segment. Fixed English wording.
namespace MeetingStagePresentation {

enum class SegmentStyle { complete, active, paused, attention, failure, pending, skipped, gone };
std::string_view toString(SegmentStyle style);
std::ostream& operator<<(std::ostream& os, SegmentStyle style);

std::string displayName(MeetingStage stage);
// "1 · Recording" … "4 · Summary".
std::string title(MeetingStage stage);
// The title of the button that runs the step; none when it offers no action.
std::optional<std::string> actionTitle(const MeetingStageLadder::Step& step);
// `blocksLaterSteps`: the step failed and a later step is waiting.
std::optional<std::string> detail(const MeetingStageLadder::Step& step, bool blocksLaterSteps);
// A symbol name (the view maps it to an icon); empty for none.
std::string symbol(const MeetingStageStatus& status);
SegmentStyle segmentStyle(const MeetingStageStatus& status);

}  // namespace MeetingStagePresentation
