#pragma once

#include "Meetings/Database/ProcessingHold.h"
#include "Ops/JobState.h"

#include <optional>
#include <string>

// The wording of a processing hold, shared by the stage ladder, the queue and the meeting lists.
namespace ProcessingHoldPresentation {

// "Battery is at 12%", "Waiting for power", …
std::string statusTitle(const ProcessingHold& hold);
// The hold's line on the stage ladder: title, when it runs on its own, and whether now is offered.
std::string ladderDetail(const ProcessingHold& hold);
// One line for lists: "Battery is at 12% · writes up when plugged in".
std::string statusLine(const ProcessingHold& hold);
// The Home queue card's banner: "Writing up waits for power", …
std::string bannerTitle(const ProcessingHold& hold);
// "3 meetings are saved and will be written up when your computer is plugged in."
std::string bannerBody(const ProcessingHold& hold, int count);
// The held job under the panel's hold title: "Weekly sync · 2 more", "Meeting · paused after
// speakers". `othersHeld` is the number of held jobs less this one.
std::string detail(const std::string& jobTitle, int othersHeld, std::optional<JobState> heldStage);

}  // namespace ProcessingHoldPresentation
