#pragma once

#include <set>
#include <string>

// The neutral labels that stand for an unnamed speaker: "Speaker 1", "Speaker 2", …
struct SpeakerPseudonym {
    // "Speaker " and the smallest number from 1 whose label is not taken.
    static std::string nextAvailable(const std::set<std::string>& taken);
};
