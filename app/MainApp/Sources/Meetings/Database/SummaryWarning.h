#pragma once

#include <array>
#include <string_view>

// The two warnings a meeting carries while it has no summary; they are shown with the
// summary, and storing a summary removes them.
namespace SummaryWarning {

inline constexpr std::string_view noLocalModel = "Summary not generated: no local model";
inline constexpr std::string_view generationFailed = "Summary generation failed, but the transcript is saved";
inline constexpr std::array<std::string_view, 2> all = {noLocalModel, generationFailed};

constexpr bool contains(std::string_view text)
{
    return text == noLocalModel || text == generationFailed;
}

}  // namespace SummaryWarning
