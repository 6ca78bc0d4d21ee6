#pragma once

#include <optional>
#include <string>
#include <string_view>

// A short meeting title from the summary: what the model is shown, and how its reply is
// cleaned into a title or turned down. The call is ProtocolGenerating::suggestTitle.
namespace MeetingTitleSuggestion {

inline constexpr std::size_t inputLimit = 1200;
inline constexpr double timeLimitSeconds = 45.0;
inline constexpr std::size_t longestReply = 100;
inline constexpr std::size_t titleLength = 60;
inline constexpr std::size_t shortestWordCut = 21;

// The summary from its first line of prose, at most 1200 characters; empty when it has none.
std::string input(std::string_view protocol);
// The system text for a title in `language`.
std::string systemText(std::string_view language);
// The title in the reply, or none.
std::optional<std::string> sanitize(std::string_view reply);

}  // namespace MeetingTitleSuggestion
