#include "Naming/Voices/SpeakerPseudonym.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

std::string SpeakerPseudonym::nextAvailable(const std::set<std::string>& taken)
{
    for (long long number = 1;; ++number) {
        std::string label = "Speaker " + std::to_string(number);
        if (!taken.contains(label)) {
            return label;
        }
    }
}

namespace {

// Every character is a number of any script (decimal digits, letter and other numbers).
bool numbersOnly(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 character = 0;
        U8_NEXT(bytes, at, length, character);
        if (character < 0) {
            return false;
        }
        const auto type = u_charType(character);
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool SpeakerPseudonym::isPseudonym(std::string_view name)
{
    for (const std::string_view prefix : {std::string_view("Speaker "), std::string_view("Unidentified speaker ")}) {
        if (name.starts_with(prefix)) {
            const auto rest = name.substr(prefix.size());
            return !rest.empty() && numbersOnly(rest);
        }
    }
    return false;
}
