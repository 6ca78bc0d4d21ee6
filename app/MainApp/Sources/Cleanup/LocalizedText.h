#pragma once

#include <string_view>

// Case-insensitive comparisons in the user's current locale; accents and width count.
namespace localizedtext {

bool equalIgnoringCase(std::string_view a, std::string_view b);
// -1, 0 or 1, as the user's locale orders the two texts.
int compareIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view text, std::string_view query);
bool beginsWithIgnoringCase(std::string_view text, std::string_view query);

}  // namespace localizedtext
