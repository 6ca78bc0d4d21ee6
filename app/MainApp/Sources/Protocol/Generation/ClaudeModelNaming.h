#pragma once

#include <string>

// Short picker names for Claude model identifiers: "claude-sonnet-4-5-20250929" reads
// "Sonnet 4.5". Identifiers of another shape are shown unchanged.
namespace ClaudeModelNaming {

std::string pretty(const std::string& identifier);

}  // namespace ClaudeModelNaming
