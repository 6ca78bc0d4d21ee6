#pragma once

#include <string>
#include <string_view>

// Accessibility identifiers formed from a value. Each takes the value's word as its owner names
// it (the case name, the scope's title), so this ground-floor helper needs none of their types.
namespace A11yID {

// "workspace-color-" + "blue", "teal", …
std::string workspaceColorSwatch(std::string_view colorName);
// "meetings-run-stage-" + "recording", "transcript", "speakers", or "protocol" for protocolDoc.
std::string meetingsRunStage(std::string_view stageName);
// "separate-sample-picker-a-3"
std::string separateSamplePicker(std::string_view text, int number);
// "remoteProcessingReview-" / "remoteProcessingConfirmed-" + the role's case name.
std::string remoteProcessingReviewButton(std::string_view role);
std::string remoteProcessingConfirmedNote(std::string_view role);
// "search-palette-scope-" + the scope's title in lower case ("Summaries" → "summaries").
std::string searchPaletteScope(std::string_view scopeTitle);

}  // namespace A11yID
