#pragma once

#include <string>
#include <string_view>

// Splits grouped stamps in a summary, "[12:31, 14:02]" → "[12:31], [14:02]", so each can be a
// link; every other bracket group is left as it is.
namespace SummaryTimestampNormalizer {

std::string normalize(std::string_view text);

}  // namespace SummaryTimestampNormalizer
