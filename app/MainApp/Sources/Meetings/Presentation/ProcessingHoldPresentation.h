#pragma once

#include "Meetings/Database/ProcessingHold.h"

#include <string>

// The wording of a processing hold, shared by the stage ladder, the queue and the meeting lists.
namespace ProcessingHoldPresentation {

// "Battery is at 12%", "Waiting for power", …
std::string statusTitle(const ProcessingHold& hold);
// The hold's line on the stage ladder: title, when it runs on its own, and whether now is offered.
std::string ladderDetail(const ProcessingHold& hold);
// One line for lists: the title, " · ", and when processing continues.
std::string statusLine(const ProcessingHold& hold);
// The Home queue card's banner: "Writing up waits for power", …
std::string bannerTitle(const ProcessingHold& hold);
// "3 meetings are saved and will be written up when your computer is plugged in."
std::string bannerBody(const ProcessingHold& hold, int count);

}  // namespace ProcessingHoldPresentation
