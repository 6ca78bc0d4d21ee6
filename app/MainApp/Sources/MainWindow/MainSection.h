#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pages of the main window. The sidebar lists all but `ask`; the choice survives a relaunch
// as the raw value in the `mainSelectedSection` setting.
enum class MainSection { home, meetings, people, dictionary, templates, ask };

namespace MainSections {

const std::vector<MainSection>& allCases();
// allCases without ask, order kept.
std::vector<MainSection> visible();

std::string_view rawValue(MainSection section);
// Exact, case-sensitive.
std::optional<MainSection> fromRawValue(std::string_view text);
std::string_view title(MainSection section);
std::string_view systemImage(MainSection section);
// The title; Ask is marked as a beta.
std::string windowTitle(MainSection section);
// "main-section-" and the raw value.
std::string accessibilityID(MainSection section);

// The section to show for a stored text: home for anything that is not a visible section.
MainSection restored(std::string_view stored);

}  // namespace MainSections
