#include "Support/A11yID.h"

#include <algorithm>
#include <cctype>

namespace A11yID {

std::string workspaceColorSwatch(std::string_view colorName)
{
    return "workspace-color-" + std::string(colorName);
}

std::string meetingsRunStage(std::string_view stageName)
{
    return "meetings-run-stage-" + std::string(stageName == "protocolDoc" ? std::string_view("protocol") : stageName);
}

std::string separateSamplePicker(std::string_view text, int number)
{
    return "separate-sample-picker-" + std::string(text) + "-" + std::to_string(number);
}

std::string remoteProcessingReviewButton(std::string_view role)
{
    return "remoteProcessingReview-" + std::string(role);
}

std::string remoteProcessingConfirmedNote(std::string_view role)
{
    return "remoteProcessingConfirmed-" + std::string(role);
}

std::string searchPaletteScope(std::string_view scopeTitle)
{
    std::string lowered(scopeTitle);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return "search-palette-scope-" + lowered;
}

}  // namespace A11yID
