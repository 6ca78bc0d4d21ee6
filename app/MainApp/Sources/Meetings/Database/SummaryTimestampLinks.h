#pragma once

#include <optional>
#include <string_view>

// The time stamps of a summary that become links into the recording.
namespace SummaryTimestampLinks {

// "m:ss", "mm:ss" or "h:mm:ss" (first piece one or two digits, the others two digits up to 59)
// as seconds; anything else gives none.
std::optional<int> seconds(std::string_view stamp);

}  // namespace SummaryTimestampLinks
