#pragma once

#include <set>
#include <string>
#include <string_view>

// The neutral labels that stand for an unnamed speaker: "Speaker 1", "Speaker 2", …, and the
// "Unidentified speaker 3" a confirmed mapping gives a speaker left blank
struct SpeakerPseudonym {
    // "Speaker " or "Unidentified speaker " (exact case) followed by numbers only, of any script.
    static bool isPseudonym(std::string_view name);
    // "Speaker " and the smallest number from 1 whose label is not taken.
    static std::string nextAvailable(const std::set<std::string>& taken);
};
