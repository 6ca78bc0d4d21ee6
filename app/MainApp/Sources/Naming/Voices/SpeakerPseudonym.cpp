#include "Naming/Voices/SpeakerPseudonym.h"

std::string SpeakerPseudonym::nextAvailable(const std::set<std::string>& taken)
{
    for (long long number = 1;; ++number) {
        std::string label = "Speaker " + std::to_string(number);
        if (!taken.contains(label)) {
            return label;
        }
    }
}
