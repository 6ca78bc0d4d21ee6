#pragma once

#include "Meetings/Database/ProtocolTemplate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which meeting type a transcript is: the question asked of the summary model and how its
// answer is read. The call itself is ProtocolGenerating::classifyTemplate.
namespace ProtocolTemplateClassifier {

inline constexpr double timeLimitSeconds = 45.0;

// The stamp a line begins with ("[05:30] …" → 330, "[01:02:03] …" → 3723); none when the line
// has no readable stamp or its value does not fit.
std::optional<std::int64_t> seconds(std::string_view line);
// The turns of the first eight minutes, leaving out the first minute of a meeting of three
// minutes or more.
std::string input(std::string_view transcript);
// The system text listing the candidates by id and description.
std::string prompt(const std::vector<ProtocolTemplate>& candidates);
// The allowed id the answer names, or none.
std::optional<std::string> templateID(std::string_view response, const std::vector<std::string>& allowed);

}  // namespace ProtocolTemplateClassifier
