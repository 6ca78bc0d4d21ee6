#include "Naming/Voices/SpeakerPseudonym.h"

#include <algorithm>

std::string SpeakerPseudonym::nextAvailable(const std::set<std::string>& taken)
{
    for (long long number = 1;; ++number) {
        std::string label = "Speaker " + std::to_string(number);
        if (!taken.contains(label)) {
            return label;
        }
    }
}

bool SpeakerPseudonym::isPseudonym(std::string_view name)
{
    for (const std::string_view prefix : {std::string_view("Speaker "), std::string_view("Unidentified speaker ")}) {
        if (name.starts_with(prefix)) {
            const auto rest = name.substr(prefix.size());
            return !rest.empty() && std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; });
        }
    }
    return false;
}
